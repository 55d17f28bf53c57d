#!/usr/bin/env bash
# The main job: live video of four simulated channels and a recording of the first one,
# in a 3x2 grid, for about ten seconds. mxsim plays the platform and media servers from generated media, mxplay is the
# host program. Leaves a screenshot, a snapshot and the message log in demo-output/.
#   tools/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
BUILD_DIR=${1:-build}
STAGE=$BUILD_DIR/stage
OUT=demo-output
MEDIA=tools/mxsim/demo-media
SECONDS_TO_PLAY=${DEMO_SECONDS:-10}

mkdir -p "$OUT" "$MEDIA"
rm -rf "$OUT"/Capture "$OUT"/log; rm -f "$OUT"/screenshot.png "$OUT"/messages.log "$OUT"/requests.log

# Demo media, made once: four 640x360 25 fps H.264 streams with different patterns (the
# first one with G.711 A-law sound, a beeping tone), and a 30 s recording (rec1) with a
# timer in the picture.
patterns=(testsrc testsrc2 smptehdbars mandelbrot testsrc)
names=(ch1 ch2 ch3 ch4 rec1)
for i in 0 1 2 3 4; do
  f=$MEDIA/${names[$i]}.h264
  [ "$i" = 0 ] && f=$MEDIA/ch1.mkv
  [ -s "$f" ] && continue
  echo "demo: generating $f"
  seconds=10; [ "${names[$i]}" = rec1 ] && seconds=30
  if [ "$i" = 0 ]; then
    ffmpeg -v error -y -f lavfi -i "${patterns[$i]}=size=640x360:rate=25" -f lavfi \
      -i "sine=frequency=660:beep_factor=4:sample_rate=8000" -t "$seconds" -pix_fmt yuv420p \
      -c:v libx264 -preset veryfast -bf 0 -g 25 -c:a pcm_alaw -ac 1 "$f"
  else
    ffmpeg -v error -y -f lavfi -i "${patterns[$i]}=size=640x360:rate=25" -t "$seconds" -pix_fmt yuv420p \
      -c:v libx264 -preset veryfast -bf 0 -g 25 -f h264 "$f"
  fi
done

# Sound: to the sound card, or without one through an ALSA file PCM into sound.wav.
rm -f "$OUT/sound.wav"
if [ ! -e /proc/asound/cards ] || grep -q 'no soundcards' /proc/asound/cards; then
  cat >"$OUT/alsa.conf" <<EOF
</usr/share/alsa/alsa.conf>
pcm.!default { type file slave.pcm "null" file "$PWD/$OUT/sound.wav" format "wav" perm 0644 }
EOF
  export ALSA_CONFIG_PATH=$PWD/$OUT/alsa.conf
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The simulator, on 127.0.0.1:27100 (platform) and :27101 (media).
rm -f "$OUT/ports.json"
"$STAGE/bin/mxsim" --config tools/mxsim/demo.json --log "$OUT/requests.log" --port-file "$OUT/ports.json" &
pids+=($!)
for _ in $(seq 100); do [ -s "$OUT/ports.json" ] && break; sleep 0.1; done
[ -s "$OUT/ports.json" ] || { echo "demo: mxsim did not start" >&2; exit 1; }

# A display: the one we have, or a private Xvfb.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x720x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

echo "demo: four live channels and a recording on $DISPLAY for ${SECONDS_TO_PLAY}s"
MX_LOG_DIR=$PWD/$OUT/log "$STAGE/bin/mxplay" --server 127.0.0.1:27100 --grid 3x2 --cell 640x360 \
  --seconds "$SECONDS_TO_PLAY" --snapshot-dir "$PWD/$OUT" --screenshot "$OUT/screenshot.png" \
  --vod DEMO1/1 DEMO1/1 DEMO1/2 DEMO1/3 DEMO1/4 >"$OUT/messages.log"

echo "demo: done. Output in $OUT/:"
echo "  screenshot.png    the grid: four live windows and the recording (bottom middle)"
for f in $(find "$OUT" -name '*.jpg' | sort); do echo "  ${f#"$OUT"/}  a snapshot of the first channel"; done
echo "  messages.log      host messages, one JSON line each"
if [ -s "$OUT/sound.wav" ]; then echo "  sound.wav         the sound of the first channel (no sound card here)"; fi
echo "  requests.log      what the simulator received"
echo "  log/              the libraries' own logs"

# The Qt video wall (examples/qt-wall, built when Qt 6 is found) on the same channels.
if [ -x "$STAGE/bin/qt-wall" ]; then
  echo "demo: the Qt video wall with four live views and the recording"
  rm -f "$OUT/qt-wall.png"
  MX_LOG_DIR=$PWD/$OUT/log QT_QPA_PLATFORM=xcb "$STAGE/bin/qt-wall" --server 127.0.0.1:27100 --columns 2 --pages 1 \
    --seconds "${QT_WALL_SECONDS:-6}" --screenshot "$OUT/qt-wall.png" --playback DEMO1/1 DEMO1/1 DEMO1/2 DEMO1/3 DEMO1/4 \
    >"$OUT/qt-wall.log" 2>&1 || echo "demo: qt-wall failed, see $OUT/qt-wall.log" >&2
  [ -s "$OUT/qt-wall.png" ] && echo "  qt-wall.png       the Qt wall: four live views, the recording with its slider, the message log"
fi
