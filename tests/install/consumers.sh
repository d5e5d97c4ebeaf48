#!/usr/bin/env bash
# consumers.sh CMAKE BUILD FOLDER SYSTEM LIBDIR VERSION CXX FLAGS PKG_CONFIG EXAMPLE [RUN...]
# Installs BUILD into FOLDER/installed and builds two hosts against that tree as C++17, through find_package and
# through pkg-config as the guide shows: the consumer, and the guide's EXAMPLE. Runs the four, through RUN if
# given, as each must find the module in the tree. On Linux it checks the shared library's names first. For
# Windows the hosts are linked with the compiler's runtime in them, and run with only the tree's bin/ on the path.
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
    # Windows looks for DLLs along the path, where a host finds the module and nothing of the compiler's.
    export WINEPATH=$tree/bin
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

echo "== the versions that find_package accepts"
# The same major version, no older than the request in any of the four numbers.
IFS=. read -r major minor patch tweak <<<"$version"
probe=$folder/versions
mkdir -p "$probe"
echo 'cmake_minimum_required(VERSION 3.25)
project(versions NONE)
find_package(Talvo ${REQUEST} REQUIRED)' >"$probe/CMakeLists.txt"
accepts() { "$cmake" -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$tree" -DREQUEST="$1" >/dev/null 2>&1; }
for request in "$major" "$major.$minor" "$version"; do
  accepts "$request" || { echo "find_package refuses $version for $request" >&2; exit 1; }
done
for request in "$major.$minor.$patch.$((tweak + 1))" "$major.$((minor + 1))" "$((major - 1))" "$((major + 1))"; do
  ! accepts "$request" || { echo "find_package takes $version for $request" >&2; exit 1; }
done

echo "== through pkg-config"
export PKG_CONFIG_PATH=$tree/$libdir/pkgconfig
[[ $("$pkg_config" --modversion talvo) == "$version" ]]
found_libdir=$("$pkg_config" --variable=libdir talvo)
if [[ $system == Windows ]]; then
  # Beside -static the linker would look for a static library for -ltalvo, so the import library is named.
  read -ra talvo <<<"$("$pkg_config" --cflags talvo)"
  talvo=(-static "${talvo[@]}" "$found_libdir/libtalvo.dll.a" -luuid)
else
  read -ra talvo <<<"$("$pkg_config" --cflags --libs talvo)"
  talvo+=("-Wl,-rpath,$found_libdir")
fi
"$cxx" "${flags[@]}" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cpp" "${talvo[@]}" \
  -o "$folder/consumer$exe"
"$cxx" "${flags[@]}" -std=c++17 "$example" "${talvo[@]}" -o "$folder/example$exe"
for host in "${hosts[@]}"; do start "$folder/$host$exe"; done
