#!/usr/bin/env bash
# The soak run: mxsim plays the platform and media servers (a healthy channel whose
# recordings have G.711 sound, one that drops its connection every 50 frames, one that
# stalls, one that refuses) and is restarted every two minutes; mx_soak_host cycles
# sessions, views, playback controls and searches from three threads and reloads the
# client library between rounds, printing resident memory, threads and descriptors once
# a minute.
#   tests/soak/soak.sh MINUTES BUILD_DIR
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
MINUTES=${1:-30}
BUILD_DIR=$(readlink -f "${2:-build}")
WORK=$BUILD_DIR/soak
PLATFORM_PORT=${SOAK_PORT:-27310}
mkdir -p "$WORK"
# A copy of the staged tree, so that a rebuild during the run does not touch it.
rm -rf "$WORK/stage"
cp -r "$BUILD_DIR/stage" "$WORK/stage"
STAGE=$WORK/stage
# The playback views' sound goes to ALSA's null device.
printf '[Config]\nSoundDevice=null\n' >"$STAGE/lib/VXA_Player/VXA_Player.ini"

[ -s "$WORK/soak.mkv" ] || ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=8000 -t 8 -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -g 25 \
  -c:a pcm_alaw -ac 1 "$WORK/soak.mkv"
[ -s "$WORK/soak.h264" ] || ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 8 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -bf 0 -g 25 -f h264 "$WORK/soak.h264"

cat >"$WORK/soak.json" <<JSON
{
  "servers": [
    {"name": "platform", "host": "127.0.0.1", "port": $PLATFORM_PORT, "roles": ["platform"]},
    {"name": "media", "host": "127.0.0.1", "port": $((PLATFORM_PORT + 1)), "roles": ["live", "search", "playback"]}
  ],
  "devices": [{
    "deviceId": "SOAK", "liveServer": "media", "playbackServer": "media",
    "channels": [
      {"channelId": "S1", "channelIndex": 1, "media": "soak.h264", "fps": 25, "playbackMedia": "soak.mkv",
       "records": [{"fileName": "r", "fileSize": 1, "startTime": "a", "endTime": "b"}]},
      {"channelId": "S2", "channelIndex": 2, "media": "soak.h264", "fps": 25, "dropAfterFrames": 50},
      {"channelId": "S3", "channelIndex": 3, "media": "soak.h264", "stall": true},
      {"channelId": "S4", "channelIndex": 4, "media": "soak.h264", "refuse": "device offline"}
    ]
  }],
  "products": [{"productId": "SOAKP", "server": "media", "devices": [{"deviceId": "SOAK"}]}]
}
JSON

# A crash leaves a core file in $WORK for the debugger.
ulimit -c unlimited 2>/dev/null || true
restarter=""
cleanup() { [ -n "$restarter" ] && kill "$restarter" 2>/dev/null && wait "$restarter" 2>/dev/null; }
trap cleanup EXIT

# The restarting server: its own loop, killed at the end.
(
  trap 'kill $child 2>/dev/null; exit 0' TERM
  while true; do
    "$STAGE/bin/mxsim" --config "$WORK/soak.json" --log /dev/null &
    child=$!
    sleep 120 & wait $!
    kill "$child" 2>/dev/null; wait "$child" 2>/dev/null
    sleep 2 & wait $!
  done
) &
restarter=$!
sleep 1

(cd "$WORK" && MX_LOG_DIR=$WORK/log "$BUILD_DIR/tests/soak/mx_soak_host" "$STAGE/lib/libmx_video.so" "$PLATFORM_PORT" "$MINUTES" 3 "${SOAK_ROUND:-40}") \
  | tee "$WORK/soak.txt"
