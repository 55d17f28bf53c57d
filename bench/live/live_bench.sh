#!/bin/bash
# Live video benchmark: mxsim serving 1280x720 H.264 at 25 fps, mxplay showing 4, 16 and
# 32 live views in windows that tile a 1920x1080 Xvfb screen, next to the same streams
# decoded and scaled by a plain libavcodec + libswscale loop.
#
#   bench/live/live_bench.sh [BUILD_DIR] [counting|real] [SECONDS]
#
# counting (default): the player library only counts the frames it is given, so the
#   numbers are the client library's own (receive, frame store, hand-over) and the start
#   latency is mx_rtv_play -> first frame handed to the player.
# real: build/stage/lib/VXA_Player/VXA_Player.so decodes and draws; latency is
#   mx_rtv_play -> first decoded picture (picture callback), frames lost are frames sent
#   by mxsim that never became a picture.
# Prints one JSON line per measurement. Needs ffmpeg, Xvfb, python3 and /usr/bin/time.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mode=${2:-counting}
seconds=${3:-10}
work=$(mktemp -d /tmp/mx-live-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A runnable copy of the stage with the chosen player library.
mkdir -p "$work/bin" "$work/lib/VXA_Player"
cp "$build/stage/bin/mxplay" "$build/stage/bin/mxsim" "$work/bin/"
cp -P "$build/stage/lib/"libmx_video.so* "$work/lib/"
if [ "$mode" = real ]; then
  cp "$build/stage/lib/VXA_Player/VXA_Player.so" "$work/lib/VXA_Player/"
else
  cp "$build/bench/live/counting/VXA_Player.so" "$work/lib/VXA_Player/"
fi

ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 -c:v libx264 -preset veryfast -g 50 \
  -pix_fmt yuv420p -bsf:v h264_mp4toannexb "$work/hd.h264"

# 33 channels of the same media: C1..C32 for the loads, C33 for the latency runs.
python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
channels = [{"channelId": "C%d" % i, "channelIndex": i, "media": work + "/hd.h264"} for i in range(1, 34)]
config = {"servers": [{"name": "main", "host": "127.0.0.1", "port": 0, "roles": ["platform", "live"]}],
          "devices": [{"deviceId": "D1", "channels": channels}]}
json.dump(config, open(work + "/sim.json", "w"))
EOF
"$work/bin/mxsim" --config "$work/sim.json" --log "$work/requests.log" --port-file "$work/ports.json" \
  2>"$work/mxsim.err" &
pids+=($!)
for _ in $(seq 100); do [ -f "$work/ports.json" ] && break; sleep 0.1; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["main"])' "$work/ports.json")

display=200
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

# Runs mxplay; its stderr goes to $work/run.err, its CPU and memory to $work/run.time.
run_mxplay() {
  : >"$work/requests.log"
  /usr/bin/time -f '%U %S %M' -o "$work/run.time" \
    "$work/bin/mxplay" --server "127.0.0.1:$port" --stats "$@" >"$work/run.out" 2>"$work/run.err"
}

# Summarises one run as JSON: latency per window, CPU, resident memory, frames lost.
report() {
  python3 - "$work" "$mode" "$1" "$2" <<'EOF'
import json, sys
work, mode, label, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
views, players = [], {}
for line in open(work + "/run.err"):
    line = line.strip()
    if not line.startswith("{"):
        continue
    v = json.loads(line)
    if "firstInputMonoMs" in v:
        players[v["window"]] = v
    elif "xid" in v:
        views.append(v)
# mxsim logs a stream's end once it notices the closed connection: wait for all of them.
import time
deadline = time.time() + 10
while True:
    ends = [json.loads(l) for l in open(work + "/requests.log") if '"stream-end"' in l]
    if len(ends) >= len(views) or time.time() > deadline:
        break
    time.sleep(0.1)
sent = sum(e.get("frames", 0) for e in ends)
latency, got = [], 0
for v in views:
    if mode == "real":
        latency.append(v["firstPictureMs"])
        got += v["pictures"]
    else:
        p = players.get(v["xid"])
        if p:
            latency.append(round(p["firstInputMonoMs"] - v["playMonoMs"], 1) if p["firstInputMonoMs"] > 0 else -1)
            got += p["frames"]
user, system, rss = open(work + "/run.time").read().split()
cpu = float(user) + float(system)
print(json.dumps({"run": label, "player": mode, "views": len(views), "latencyMs": latency,
                  "cpuSeconds": round(cpu, 2), "cpuPercent": round(100 * cpu / seconds, 1),
                  "maxRssKiB": int(rss), "framesSent": sent, "framesShown": got,
                  "streamEnds": len(ends), "framesLost": sent - got,
                  "framesPerCpuSecond": round(got / cpu, 1) if cpu > 0 else None}))
EOF
}

# Start latency: a new channel, then a second window on the channel already playing.
run_mxplay --grid 2x1 --cell 960x540 --seconds 3 --stagger 1500 C33 C33
report "latency: new channel, then a second window 1.5 s later" 4.5

for n in 4 16 32; do
  case $n in
    4) grid=2x2 cell=960x540 ;;
    16) grid=4x4 cell=480x270 ;;
    32) grid=8x4 cell=240x270 ;;
  esac
  channels=$(seq -f 'C%g' 1 "$n")
  # shellcheck disable=SC2086
  run_mxplay --grid "$grid" --cell "$cell" --seconds "$seconds" $channels
  report "$n views of 1280x720 at 25 fps in $cell windows" "$seconds"
  w=${cell%x*} h=${cell#*x}
  echo "{\"run\": \"plain libavcodec + libswscale, $n streams to ${cell}\", \"result\": $("$build/bench/live_plain_decode" "$work/hd.h264" "$n" "$w" "$h" 125)}"
done
