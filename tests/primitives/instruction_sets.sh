#!/usr/bin/env bash
# instruction_sets.sh OBJDUMP LIBRARY
# Fails if code that needs AVX or FMA could reach a processor without it. A function with such instructions
# must lie in a file of that build, and be local or bear the build's name, so that the linker has no reason to
# hand it to another build. And a file of the AVX2 build must not hold a routine of the AVX build.
set -euo pipefail

"$1" --disassemble --demangle --no-show-raw-insn "$2" | awk '
  function fail(why) { if (!seen[file, name]++) print file ": " name ": " why; failed = 1 }
  /file format/ { file = $1; build = file ~ /^avx2\./ ? "avx2" : file ~ /^avx\./ ? "avx" : "" }
  /^[0-9a-f]+ <.*>:$/ { name = $0; own = name ~ /anonymous namespace/ || index(name, "talvo::" build "_") }
  $1 !~ /^[0-9a-f]+:$/ { next }
  $2 ~ /^v/ { found[build]++; if (build == "" || !own) fail("AVX instruction " $2) }
  $2 ~ /^vfn?m/ { fused++; if (build != "avx2") fail("fused instruction " $2) }
  END {
    print found["avx"] + 0, "instructions in AVX,", found["avx2"] + 0, "in AVX2, of which", fused + 0, "fused"
    exit failed || !found["avx"] || !fused
  }'
