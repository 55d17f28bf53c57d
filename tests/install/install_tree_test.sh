#!/usr/bin/env bash
# cmake --install into a temporary prefix; examples/c-host is built against that tree
# through pkg-config and through find_package(mx_video), and each build plays a live
# channel from the installed mxsim under Xvfb. The installed library must find the
# installed player library beside itself.
#   install_tree_test.sh BUILD_DIR SOURCE_DIR
BUILD=$(readlink -f "$1")
SRC=$(readlink -f "$2")
. "$SRC/tests/install/common.sh"
PREFIX=$TMP/prefix

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install"
for f in lib/libmx_video.so lib/libmx_video.so.1 lib/VXA_Player/VXA_Player.so lib/VXA_Player/VXA_Player.ini.example \
  include/mx_video.h include/vxa_player.h lib/pkgconfig/mx_video.pc lib/cmake/mx_video/mx_videoConfig.cmake \
  bin/mxsim bin/mxplay share/man/man1/mxsim.1 share/man/man1/mxplay.1; do
  [ -e "$PREFIX/$f" ] || fail "$f is not installed"
done
[ "$(readelf -d "$PREFIX/lib/libmx_video.so.1" | sed -nE 's/.*SONAME.*\[(.*)\]/\1/p')" = libmx_video.so.1 ] ||
  fail "SONAME of libmx_video.so.1"
"$PREFIX/bin/mxplay" --help | grep -- "--server HOST:PORT" >/dev/null || fail "mxplay --help"
"$PREFIX/bin/mxsim" --help | grep -- "--config FILE" >/dev/null || fail "mxsim --help"
for page in mxsim mxplay; do
  [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$PREFIX/share/man/man1/$page.1" 2>&1 >/dev/null)" ] ||
    fail "man page $page.1 has warnings"
done

# The pkg-config way (as an integrator's Makefile does it) and the CMake package way.
export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
mkdir -p "$TMP/pkgconfig-build"
cp "$SRC/examples/c-host/c_host.c" "$SRC/examples/c-host/Makefile" "$TMP/pkgconfig-build/"
make -s -C "$TMP/pkgconfig-build" CFLAGS="-O2 -Wall -Wextra -Werror" LDFLAGS="-Wl,-rpath,$PREFIX/lib" ||
  fail "pkg-config build"
cmake -S "$SRC/examples/c-host" -B "$TMP/cmake-build" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null || fail "find_package(mx_video) configure"
cmake --build "$TMP/cmake-build" >/dev/null || fail "find_package(mx_video) build"

start_xvfb
start_mxsim "$PREFIX/bin/mxsim"
for host in "$TMP/pkgconfig-build/c_host" "$TMP/cmake-build/c_host"; do
  rm -rf "$TMP/log"
  MX_LOG_DIR=$TMP/log "$host" 127.0.0.1 "$PLATFORM_PORT" CAM1 1 >"$TMP/host.out" 2>&1 ||
    fail "$host: $(cat "$TMP/host.out")"
  tail -1 "$TMP/host.out"
  grep -rqs "VXA_Player path=$PREFIX/lib/VXA_Player/VXA_Player.so" "$TMP/log" ||
    fail "the installed library did not load the installed player library"
done
echo "PASS"
