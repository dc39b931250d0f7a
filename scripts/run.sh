#!/bin/sh
# Sets up a new machine (packages, build) and runs Lumacast's main job.
# For now the link-code tool: prints this PC's address and its link code.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null
ip=$(build/tools/code/lumacast-code --local-ip)
echo "This PC: $ip  link code: $(build/tools/code/lumacast-code "$ip")"
