#!/bin/bash
# Playback benchmark: a 1920x1080 25 fps H.264 recording served by mxsim (as fast as the
# client reads) and played by mxplay --vod, side by side with the same frames decoded and
# scaled by the plain libavcodec + libswscale loop of bench/live, in one run.
#
#   bench/playback/playback_bench.sh [BUILD_DIR] [SECONDS]
#
# Rows:
#   sdk, counting player: the tests' stand-in player with STANDIN_PLAYER_COUNT=1 takes
#     every frame at once, so the frames per second are the client library's playback
#     path at its fastest (receive, ring, view), and CPU per frame is the host process's
#     (client library and mxplay).
#   sdk, real player: VXA_Player.so decodes and draws into a 960x540 window; a kind 1
#     player paces by the time stamps, so this row runs at the recording's 25 fps and
#     its CPU per frame is what a recording costs to watch. The host asks for speed code
#     8, the highest (codes other than 3, 4, 7 and 12 change nothing).
#   plain loop: live_plain_decode, one stream to 960x540, as fast as it goes.
# Needs ffmpeg, Xvfb, python3 and /usr/bin/time.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
work=$(mktemp -d /tmp/mx-playback-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for variant in counting real; do
  mkdir -p "$work/$variant/bin" "$work/$variant/lib/VXA_Player"
  cp "$build/stage/bin/mxplay" "$work/$variant/bin/"
  cp -P "$build/stage/lib/"libmx_video.so* "$work/$variant/lib/"
done
cp "$build/bench/playback/counting/VXA_Player.so" "$work/counting/lib/VXA_Player/"
cp "$build/stage/lib/VXA_Player/VXA_Player.so" "$work/real/lib/VXA_Player/"

frames=$((25 * 40))
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" -c:v libx264 -preset veryfast \
  -g 50 -pix_fmt yuv420p -bsf:v h264_mp4toannexb "$work/rec.h264"

cat >"$work/sim.json" <<JSON
{"servers": [{"name": "main", "host": "127.0.0.1", "port": 0, "roles": ["platform", "search", "playback"]}],
 "devices": [{"deviceId": "D1", "channels": [{"channelId": "C1", "channelIndex": 1, "media": "$work/rec.h264",
   "fps": 25, "records": [{"fileName": "rec.h264", "startTime": "2026-01-01 08:00:00",
   "endTime": "2026-01-01 08:00:40", "fileLocation": 0}]}]}]}
JSON
"$build/stage/bin/mxsim" --config "$work/sim.json" --log "$work/requests.log" --port-file "$work/ports.json" \
  2>"$work/mxsim.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.1; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["main"])' "$work/ports.json")

display=200
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

run() {
  /usr/bin/time -f '%U %S %M' -o "$work/$1.time" "$work/$1/bin/mxplay" --server "127.0.0.1:$port" --grid 1x1 \
    --cell 960x540 --seconds "$seconds" --vod-speed 8 --vod D1/1 >"$work/$1.out" 2>"$work/$1.err"
}
STANDIN_PLAYER_COUNT=1 run counting
run real
# Fewer than the file holds: the plain loop cannot seek back in a raw stream.
plain=$("$build/bench/live_plain_decode" "$work/rec.h264" 1 960 540 $((frames - 100)))

python3 - "$work" "$seconds" "$plain" <<'PY'
import json, sys
work, seconds, plain = sys.argv[1], float(sys.argv[2]), json.loads(sys.argv[3])
def cpu(name):
    user, system, rss = open(f"{work}/{name}.time").read().split()
    return float(user) + float(system), int(rss)
rows = []
c_cpu, c_rss = cpu("counting")
counted = [json.loads(l) for l in open(f"{work}/counting.err") if l.startswith('{"window"')]
n = counted[0]["frames"] if counted else 0
span = (counted[0]["lastInputMonoMs"] - counted[0]["firstInputMonoMs"]) / 1000 if n > 1 else 0
rows.append(("sdk, counting player (client path only)", n, span, c_cpu, c_rss))
r_cpu, r_rss = cpu("real")
positions = [json.loads(l)["fPosition"] for l in open(f"{work}/real.out") if "vodplayposition" in l]
shown = round(25 * seconds * (1 if positions else 0))
rows.append(("sdk, real player, 960x540 window (paced 25 fps)", shown, seconds, r_cpu, r_rss))
rows.append(("plain libavcodec + libswscale to 960x540", plain["frames"], plain["cpuSeconds"],
             plain["cpuSeconds"], plain["maxRssKiB"]))
print(f"{'run (1920x1080 H.264 recording)':52} {'frames':>7} {'seconds':>8} {'fps':>8} {'CPU ms/frame':>13} {'max RSS MiB':>12}")
for name, frames, secs, cpu_s, rss in rows:
    fps = frames / secs if secs > 0 else 0
    per = 1000 * cpu_s / frames if frames else 0
    print(f"{name:52} {frames:>7} {secs:>8.2f} {fps:>8.1f} {per:>13.2f} {rss / 1024:>12.1f}")
print("(plain loop: seconds are its CPU seconds; it runs on one core as fast as it can)")
PY
