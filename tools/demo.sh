#!/usr/bin/env bash
# The main job: build the optimised worker and the scan tool, then scan a few
# stacks of paper from the simulated scanner through the real worker. Every
# page lands in scan-out/ as a viewable file (PBM/PGM/PPM for raw pages, JPEG
# for JPEG pages).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target ostrine-worker ostrine-scan >/dev/null

scan=build/release/bin/ostrine-scan
out=scan-out
rm -rf "$out"

run() {
  local name=$1; shift
  echo "== $name: $*"
  mkdir -p "$out/$name"
  "$scan" --out "$out/$name" "$@"
}

run gray-300        --mode Gray --resolution 300
run colour-duplex   --mode Color --resolution 200 --sheets 2 --duplex
run bw-batch        --mode "Black & White" --resolution 300 --sheets 3 --batch 0
run diffusion       --mode "Error Diffusion" --resolution 200
run clarex-300      --mode Clarex --resolution 300
run clarex-400      --mode Clarex --resolution 400
run jpeg-to-client  --mode Color --resolution 150 --jpeg-to-frontend --quality 80
run jpeg-passed-on  --mode Gray --resolution 200 --jpeg-from-scanner --jpeg-to-frontend

echo "Pages written:"
find "$out" -type f | sort
