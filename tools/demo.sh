#!/usr/bin/env bash
# The main job: live video of four simulated channels in a 2x2 grid.
set -euo pipefail
echo "The live video demo arrives with the live video work: it will start mxsim with the"
echo "shipped configuration, open a 2x2 grid of live channels with mxplay for about ten"
echo "seconds and leave a screenshot, a snapshot and the message log in demo-output/."
