#!/bin/bash
# Live video wall benchmark: prints one Markdown table (see live_bench.py).
#   bench/live/live_bench.sh [BUILD_DIR] [SECONDS_PER_LOAD]
# Needs ffmpeg, Xvfb, python3 and /usr/bin/time, and a build with its stage (mxsim, mxplay,
# the two libraries) and bench/live_plain_decode.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/live_bench.py" "${1:-build}" "${2:-15}"
