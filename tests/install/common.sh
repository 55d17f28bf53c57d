# Helpers of the install tests: a temporary folder, a private Xvfb and mxsim serving one
# generated H.264 channel ("CAM1", channel index 1) on ephemeral loopback ports.
set -euo pipefail
TMP=$(mktemp -d /tmp/mx-install-test.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb: sets DISPLAY to a private X server.
start_xvfb() {
  local fifo="$TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  PIDS+=($!)
  local n
  read -r -t 20 n <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$n"
}

# start_mxsim BIN: sets PLATFORM_PORT.
start_mxsim() {
  local sim=$1
  mkdir -p "$TMP/sim"
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -pix_fmt yuv420p -c:v libx264 \
    -preset veryfast -bf 0 -g 25 -f h264 "$TMP/sim/cam1.h264" || fail "ffmpeg could not make the test stream"
  cat >"$TMP/sim/config.json" <<JSON
{"servers": [{"name": "platform", "host": "127.0.0.1", "port": 0, "roles": ["platform"]},
             {"name": "media", "host": "127.0.0.1", "port": 0, "roles": ["live", "search"]}],
 "devices": [{"deviceId": "CAM1", "liveServer": "media",
              "channels": [{"channelId": "CAM1-1", "channelIndex": 1, "media": "cam1.h264", "fps": 25}]}]}
JSON
  "$sim" --config "$TMP/sim/config.json" --log "$TMP/sim/requests.log" --port-file "$TMP/sim/ports.json" \
    2>"$TMP/sim/stderr.txt" &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$TMP/sim/ports.json" ] && break; sleep 0.1; done
  [ -s "$TMP/sim/ports.json" ] || fail "mxsim did not start: $(cat "$TMP/sim/stderr.txt")"
  PLATFORM_PORT=$(sed -E 's/.*"platform":([0-9]+).*/\1/' "$TMP/sim/ports.json")
}
