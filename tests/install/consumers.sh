#!/usr/bin/env bash
# consumers.sh CMAKE BUILD FOLDER SYSTEM LIBDIR VERSION CXX FLAGS PKG_CONFIG EXAMPLE [RUN...]
# Installs BUILD into FOLDER/installed and builds two hosts against that tree as C++17, through find_package and
# through pkg-config as the guide shows: the consumer, and the guide's EXAMPLE. Runs the four, through RUN if
# given, as each must find the module in the tree. On Linux it checks the shared library's names first.
set -euo pipefail
cmake=$1 build=$2 folder=$3 system=$4 libdir=$5 version=$6 cxx=$7
read -ra flags <<<"$8"
pkg_config=$9 example=$(realpath "${10}")
run=("${@:11}")
consumer=$(realpath "$(dirname "$0")")/consumer
tree=$folder/installed
hosts=(consumer example)

# The hosts say what went wrong, but not a program that did not load.
start() { "${run[@]}" "$1" || { echo "$1 failed with $?" >&2; return 1; }; }

rm -rf "$folder"
"$cmake" --install "$build" --prefix "$tree" >/dev/null

cross=() exe=
case $system in
  Windows)
    cross=(-DCMAKE_SYSTEM_NAME=Windows) exe=.exe
    # Windows looks for DLLs along the path: the module only in the tree's bin/, and the compiler's
    # runtime where the compiler keeps it.
    runtime=
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
      runtime+=";$(dirname "$("$cxx" -print-file-name=$dll)")"
    done
    export WINEPATH=$tree/bin$runtime
    ;;
  *)
    # The file has the whole version, the SONAME the major one, and the link that the linker looks for leads
    # there.
    library=$tree/$libdir/libtalvo.so.$version
    soname=libtalvo.so.${version%%.*}
    readelf --dynamic "$library" | grep --fixed-strings "Library soname: [$soname]"
    [[ $(readlink "$tree/$libdir/$soname") == "${library##*/}" && $(readlink "$tree/$libdir/libtalvo.so") == "$soname" ]]
    ;;
esac

echo "== through find_package"
# With no libraries of CMake's own choosing, whatever the headers need must come from the target.
"$cmake" -S "$consumer" -B "$folder/find_package" "${cross[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_CXX_STANDARD_LIBRARIES= -DCMAKE_PREFIX_PATH="$tree" \
  -DEXPECTED_VERSION="$version" -DEXAMPLE="$example" --log-level=WARNING
"$cmake" --build "$folder/find_package"
for host in "${hosts[@]}"; do start "$folder/find_package/$host$exe"; done

echo "== through pkg-config"
export PKG_CONFIG_PATH=$tree/$libdir/pkgconfig
[[ $("$pkg_config" --modversion talvo) == "$version" ]]
read -ra talvo <<<"$("$pkg_config" --cflags --libs talvo)"
rpath=-Wl,-rpath,$("$pkg_config" --variable=libdir talvo) # which the linker for Windows ignores
"$cxx" "${flags[@]}" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cpp" "${talvo[@]}" \
  "$rpath" -o "$folder/consumer$exe"
"$cxx" "${flags[@]}" -std=c++17 "$example" "${talvo[@]}" "$rpath" -o "$folder/example$exe"
for host in "${hosts[@]}"; do start "$folder/$host$exe"; done
