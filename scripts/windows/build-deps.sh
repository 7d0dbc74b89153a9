#!/usr/bin/env bash
# Builds the Windows libraries the program needs and Debian does not ship for Windows
# (Qt 5 qtbase, QCustomPlot, curl with Schannel, GoogleTest) from Debian's own source
# packages, with Debian's mingw-w64, into a cache outside the checkout:
#   ${ZB_WIN_CACHE:-~/.cache/vidadiz-win}/<recipe key>/
# The key is a hash of the recipe (the part of this file between its recipe marks),
# so a changed recipe builds anew and an unchanged one is reused. Each library is
# marked complete only after it installed without error, with the version of Debian's
# source package it was built from; an unmarked one is wiped and built again (Qt's make
# goes on where a stopped run left it), and so is one whose source package Debian has
# updated since (a security fix). $prefix/versions.txt lists what was built.
# SQLite is built the same way in a section of its own after the recipe (see there).
# Prints the prefix on its last line. Options: --prefix prints it and builds nothing;
# --engine builds only what the libraries without Qt need (curl, GoogleTest, headers);
# --status says which libraries are complete (and which are out of date).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=${ZB_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
cache_root=${ZB_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vidadiz-win}
key=$(sed -n '/^# ---- recipe/,/^# ---- end of recipe/p' "$here/build-deps.sh" | sha256sum | cut -c1-16)
# SQLite came after the recipe and lives in a section of its own, so that adding it left
# the key (and the long Qt build) alone; its completion mark carries its own hash.
sqlite_key=$(sed -n '/^# ---- sqlite/,/^# ---- end of sqlite/p' "$here/build-deps.sh" | sha256sum | cut -c1-16)
prefix=$cache_root/$key
work=$cache_root/work-$key

# Debian's source package of each library.
declare -A source_package=([headers]=cpp-httplib [gtest]=googletest [curl]=curl [sqlite]=sqlite3
  [qt]=qtbase-opensource-src [qcustomplot]=qcustomplot)

# The version of PKG that apt-get source fetches now; empty when the index cannot tell.
candidate_version() {
  (cd /tmp && apt-get source --print-uris -qq "$1" 2>/dev/null) | sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -1
}

# The version a library's completion mark names (older marks: the source unpacked in
# the work folder, which is what it was built from).
built_version() {
  local name=$1 mark=$2 v
  v=$(sed -n 's/^version: //p' "$prefix/.done-$mark" 2>/dev/null)
  [ -n "$v" ] || v=$(ls "$work/src/${source_package[$name]}"/*.dsc 2>/dev/null |
    sed -n "s|.*/${source_package[$name]}_\(.*\)\.dsc\$|\1|p" | head -1)
  echo "$v"
}

# Whether library NAME (completion mark MARK) is built from the source Debian has now.
up_to_date() {
  local name=$1 mark=$2 want
  [ -f "$prefix/.done-$mark" ] || return 1
  want=$(candidate_version "${source_package[$name]}")
  [ -z "$want" ] || [ "$want" = "$(built_version "$name" "$mark")" ]
}

case "${1:-}" in
  --prefix)
    echo "$prefix"
    exit 0
    ;;
  --status)
    for name in headers gtest curl qt qcustomplot sqlite; do
      mark=$name
      [ "$name" = sqlite ] && mark=sqlite-$sqlite_key
      if up_to_date "$name" "$mark"; then
        echo "$name: complete"
      elif [ -f "$prefix/.done-$mark" ]; then
        echo "$name: out of date (built from $(built_version "$name" "$mark"), Debian has" \
          "$(candidate_version "${source_package[$name]}"))"
      else
        echo "$name: missing"
      fi
    done
    exit 0
    ;;
esac
mkdir -p "$prefix" "$work"

log_dir=$work/logs
mkdir -p "$log_dir"

# Runs one step with its output in a log; on failure shows the log's last lines.
step() {
  local name=$1
  shift
  echo "  [$name] $*" | cut -c1-160 >&2
  if ! "$@" >>"$log_dir/$name.log" 2>&1; then
    echo "FAILED: $name (log: $log_dir/$name.log); its last lines:" >&2
    tail -n 40 "$log_dir/$name.log" >&2
    return 1
  fi
}

# Runs stage NAME (a function) unless it completed before; removes what a failed
# attempt left. MARK (default NAME) names its completion mark.
stage() {
  local name=$1 mark=${2:-$1}
  if up_to_date "$name" "$mark"; then
    return 0
  fi
  if [ -f "$prefix/.done-$mark" ]; then
    echo "Debian updated the source of $name since it was built: building it again"
    rm -rf "${work:?}/src/${source_package[$name]}" "$prefix/.done-$mark"
  fi
  echo "Building $name for Windows (log: $log_dir/$name.log)"
  rm -rf "${prefix:?}/$name" "$log_dir/$name.log"
  # A compiler killed with the run leaves empty objects that make would take as built.
  find -H "$work" -name '*.o' -size 0 -delete 2>/dev/null || true
  local start=$SECONDS
  if ! "stage_$name"; then
    rm -rf "${prefix:?}/$name"
    echo "Windows dependency '$name' failed to build; nothing of it is kept." >&2
    exit 1
  fi
  rm -f "$prefix/.done-$name"-*
  printf '%s: %d s\nversion: %s\n' "$name" $((SECONDS - start)) "$(built_version "$name" "$mark")" \
    >"$prefix/.done-$mark"
  echo "  $name done in $((SECONDS - start)) s"
}

# Unpacks Debian's source package PKG (patches applied) into $work/src/PKG.
debian_source() {
  local pkg=$1 name=$2
  local dir=$work/src/$pkg
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && step "$name" apt-get source -qq "$pkg")
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# ---- recipe (the cache key is a hash of everything from here to its end mark)
stage_qt() {
  local src build
  src=$(debian_source qtbase-opensource-src qt) || return 1
  build=$work/build-qt
  # A configured build that a stopped run left behind goes on where it was.
  if [ ! -f "$build/.configured" ]; then
    rm -rf "$build"
    mkdir -p "$build"
  fi
  # Trimmed to what the program and its tests use: Core, Gui, Widgets, PrintSupport,
  # Test, the windows and offscreen platforms, the Windows style and the ico/png image
  # formats. Debian's source lacks the Wacom tablet header, hence no tablet events.
  [ -f "$build/.configured" ] || (cd "$build" && step qt "$src/configure" -xplatform win32-g++ \
    -device-option CROSS_COMPILE=$triple- -platform linux-g++ \
    -prefix "$prefix/qt" -opensource -confirm-license -release -shared \
    -nomake examples -nomake tests -no-pkg-config \
    -no-opengl -no-dbus -no-icu -no-fontconfig -no-openssl -no-direct2d \
    -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent \
    -no-feature-tabletevent -no-feature-vulkan -no-feature-gif -no-libjpeg \
    -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion) || return 1
  touch "$build/.configured"
  (cd "$build" && step qt make -j"$jobs") || return 1
  (cd "$build" && step qt make install) || return 1
}

stage_qcustomplot() {
  local src build
  src=$(debian_source qcustomplot qcustomplot) || return 1
  build=$work/build-qcustomplot
  rm -rf "$build"
  mkdir -p "$build"
  cat > "$build/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(qcustomplot CXX)
set(CMAKE_AUTOMOC ON)
find_package(Qt5 REQUIRED COMPONENTS Widgets PrintSupport)
add_library(qcustomplot SHARED $src/qcustomplot.cpp $src/qcustomplot.h)
target_compile_definitions(qcustomplot PRIVATE QCUSTOMPLOT_COMPILE_LIBRARY)
target_link_libraries(qcustomplot PUBLIC Qt5::Widgets Qt5::PrintSupport)
install(TARGETS qcustomplot RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(FILES $src/qcustomplot.h DESTINATION include)
CMAKE
  step qcustomplot cmake -S "$build" -B "$build/out" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZB_WIN_PREFIX="$prefix/qt" \
    -DCMAKE_PREFIX_PATH="$prefix/qt" -DCMAKE_INSTALL_PREFIX="$prefix/qcustomplot" || return 1
  step qcustomplot cmake --build "$build/out" -j"$jobs" || return 1
  step qcustomplot cmake --install "$build/out" || return 1
  mkdir -p "$prefix/qcustomplot/lib/cmake/QCustomPlot"
  cat > "$prefix/qcustomplot/lib/cmake/QCustomPlot/QCustomPlotConfig.cmake" <<'CMAKE'
# QCustomPlot as a DLL built from Debian's source.
get_filename_component(_qcp_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET QCustomPlot::QCustomPlot)
  add_library(QCustomPlot::QCustomPlot SHARED IMPORTED)
  set_target_properties(QCustomPlot::QCustomPlot PROPERTIES
    IMPORTED_LOCATION "${_qcp_prefix}/bin/libqcustomplot.dll"
    IMPORTED_IMPLIB "${_qcp_prefix}/lib/libqcustomplot.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_qcp_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS QCUSTOMPLOT_USE_LIBRARY)
endif()
set(QCustomPlot_FOUND TRUE)
CMAKE
}

stage_curl() {
  local src
  src=$(debian_source curl curl) || return 1
  rm -rf "$work/build-curl"
  cp -a "$src" "$work/build-curl"
  # Schannel: TLS through Windows' own certificate store, no CA bundle to ship.
  (cd "$work/build-curl" && step curl ./configure --host=$triple --prefix="$prefix/curl" \
    --with-schannel --without-openssl --without-gnutls --disable-static --enable-shared \
    --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
    --without-nghttp2 --without-libssh2 --without-librtmp --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual) || return 1
  (cd "$work/build-curl" && step curl make -j"$jobs" -C lib) || return 1
  (cd "$work/build-curl" && step curl make -C lib install && step curl make -C include install) || return 1
}

stage_gtest() {
  local src
  src=$(debian_source googletest gtest) || return 1
  step gtest cmake -S "$src" -B "$work/build-gtest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix/gtest" || return 1
  step gtest cmake --build "$work/build-gtest" -j"$jobs" || return 1
  step gtest cmake --install "$work/build-gtest" || return 1
}

# Header-only libraries: nlohmann-json as Debian ships it; cpp-httplib from Debian's
# source package, whose httplib.h is the whole library (Debian's binary package splits
# it into a header and a Linux shared library).
stage_headers() {
  local src
  src=$(debian_source cpp-httplib headers) || return 1
  mkdir -p "$prefix/headers/include" "$prefix/headers/share/cmake"
  cp -a /usr/include/nlohmann "$prefix/headers/include/"
  cp -a "$src/httplib.h" "$prefix/headers/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/headers/share/cmake/"
}

# ---- end of recipe

# ---- sqlite (its own completion mark holds a hash of this section)
# The amalgamation sqlite3.c is generated from Debian's source tree (with tclsh on this
# machine) and built as a static library: the program carries no sqlite DLL.
stage_sqlite() {
  local src build
  src=$(debian_source sqlite3 sqlite) || return 1
  build=$work/build-sqlite
  rm -rf "$build"
  mkdir -p "$build" "$prefix/sqlite/include" "$prefix/sqlite/lib"
  (cd "$build" && step sqlite "$src/configure" --disable-tcl --disable-readline &&
    step sqlite make sqlite3.c) || return 1
  step sqlite $triple-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -DSQLITE_DEFAULT_FOREIGN_KEYS=1 -DSQLITE_DQS=0 -c "$build/sqlite3.c" -o "$build/sqlite3.o" || return 1
  step sqlite $triple-ar rcs "$prefix/sqlite/lib/libsqlite3.a" "$build/sqlite3.o" || return 1
  cp "$build/sqlite3.h" "$prefix/sqlite/include/"
}
# ---- end of sqlite

stage headers
stage gtest
stage curl
stage sqlite "sqlite-$sqlite_key"
names="headers gtest curl sqlite"
if [ "${1:-}" != "--engine" ]; then
  stage qt
  stage qcustomplot
  names="$names qt qcustomplot"
fi
# What the package ships was built from these sources (scripts/windows-build puts this
# file beside the program).
for name in $names; do
  mark=$name
  [ "$name" = sqlite ] && mark=sqlite-$sqlite_key
  echo "${source_package[$name]} $(built_version "$name" "$mark") (Debian source package)"
done >"$prefix/versions.txt"
echo "$prefix"
