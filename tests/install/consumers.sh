#!/usr/bin/env bash
# consumers.sh CMAKE BUILD FOLDER LIBDIR VERSION CXX FLAGS
# Installs BUILD into FOLDER/installed, checks the shared library's names there, and builds and runs the
# consumer against that tree as C++17: through find_package, then through pkg-config.
set -euo pipefail
cmake=$1 build=$2 folder=$3 libdir=$4 version=$5 cxx=$6
read -ra flags <<<"$7"
consumer=$(realpath "$(dirname "$0")")/consumer
tree=$folder/installed

rm -rf "$folder"
"$cmake" --install "$build" --prefix "$tree" >/dev/null

# The file has the whole version, the SONAME the major one, and the link that the linker looks for leads there.
library=$tree/$libdir/libtalvo.so.$version
soname=libtalvo.so.${version%%.*}
readelf --dynamic "$library" | grep --fixed-strings "Library soname: [$soname]"
[[ $(readlink "$tree/$libdir/$soname") == "${library##*/}" && $(readlink "$tree/$libdir/libtalvo.so") == "$soname" ]]

echo "== through find_package"
"$cmake" -S "$consumer" -B "$folder/find_package" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${flags[*]}" \
  -DCMAKE_PREFIX_PATH="$tree" -DEXPECTED_VERSION="$version" --log-level=WARNING
"$cmake" --build "$folder/find_package"
"$folder/find_package/consumer"

echo "== through pkg-config"
export PKG_CONFIG_PATH=$tree/$libdir/pkgconfig
[[ $(pkg-config --modversion talvo) == "$version" ]]
read -ra talvo <<<"$(pkg-config --cflags --libs talvo)"
"$cxx" "${flags[@]}" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cpp" "${talvo[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir talvo)" -o "$folder/pkg-config"
"$folder/pkg-config"
