#!/usr/bin/env bash
# The Debian package: made with cpack from the build tree, installed with dpkg into an
# empty temporary root (its dependencies are checked apart: every library that its programs
# and libraries need must come from a package it depends on, and apt must be able to
# satisfy them here), then mxplay from that root plays a channel of that root's mxsim.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR
BUILD=$(readlink -f "$1")
SRC=$(readlink -f "$2")
. "$SRC/tests/install/common.sh"
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-dev is not installed"; exit 77; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1 || fail "cpack: $(cat "$TMP/cpack.log")"
DEB=$(ls "$TMP"/pkg/*.deb)
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $DEPENDS"

ROOT=$TMP/root
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
touch "$ROOT/var/lib/dpkg/status"
dpkg --root="$ROOT" --force-depends --force-script-chrootless -i "$DEB" >"$TMP/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$TMP/dpkg.log")"
dpkg --root="$ROOT" -s mx-video | grep -q "Status: install ok installed" || fail "not installed"

# Every needed library comes from a package named in Depends (our own SONAME excepted).
has_dep() { [[ ", $DEPENDS," == *", $1 "* || ", $DEPENDS," == *", $1,"* ]]; }
for elf in "$ROOT"/usr/bin/* "$ROOT"/usr/lib/libmx_video.so.1 "$ROOT"/usr/lib/VXA_Player/VXA_Player.so; do
  for lib in $(readelf -d "$elf" | sed -nE 's/.*NEEDED.*\[(.*)\]/\1/p'); do
    [ "$lib" = libmx_video.so.1 ] && continue
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64/ && !found {print $NF; found = 1}')
    [ -n "$path" ] || fail "$lib (needed by ${elf#"$ROOT"}) is not on this system"
    # Owned under the path ldconfig gives or under its target (/lib and /usr/lib are one).
    pkg=$({ dpkg -S "$path" || dpkg -S "$(readlink -f "$path")"; } 2>/dev/null | awk -F: 'NR == 1 {print $1}' || true)
    [ -n "$pkg" ] || fail "no package owns $path"
    has_dep "$pkg" || fail "${elf#"$ROOT"} needs $lib from $pkg, which is not in Depends"
  done
done
# The libraries that the player opens by name at run time.
for pkg in libopencore-amrnb0 libopencore-amrwb0; do has_dep "$pkg" || fail "$pkg is not in Depends"; done
apt-get install -s "$DEB" >"$TMP/apt.log" 2>&1 || fail "apt cannot satisfy the dependencies: $(tail -5 "$TMP/apt.log")"

"$ROOT/usr/bin/mxplay" --help | grep -- "--server HOST:PORT" >/dev/null || fail "mxplay --help from the package"
start_xvfb
start_mxsim "$ROOT/usr/bin/mxsim"
MX_LOG_DIR=$TMP/log "$ROOT/usr/bin/mxplay" --server "127.0.0.1:$PLATFORM_PORT" --grid 1x1 --cell 320x240 \
  --seconds 2 CAM1/1 >"$TMP/messages.log" 2>"$TMP/mxplay.err" || fail "mxplay: $(cat "$TMP/mxplay.err")"
grep -q '"api":"/tbox/video/getrealstream.htm".*"code":1' "$TMP/messages.log" ||
  fail "no live stream from the packaged mxplay: $(cat "$TMP/messages.log")"
grep -rqs "VXA_Player path=$ROOT/usr/lib/VXA_Player/VXA_Player.so" "$TMP/log" ||
  fail "the packaged library did not load the packaged player library"
echo "PASS"
