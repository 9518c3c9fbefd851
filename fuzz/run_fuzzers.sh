#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time; any finding fails the run.
# Usage: fuzz/run_fuzzers.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Seeds: the shipped examples and small hand-made files of each line shape for the pass (their
# first four bytes steer the run, see pass_fuzzer.cpp), small hand-made ones for the rest.
# The fuzzers add to copies in a scratch folder, so the repository stays as it is.
mkdir -p "$work/pass" "$work/group_number" "$work/output_name"
cp examples/*.ctl "$work/pass/"
cp fuzz/seeds/pass/* "$work/pass/"
cp fuzz/seeds/group_number/* "$work/group_number/"
cp fuzz/seeds/output_name/* "$work/output_name/"

for target in pass group_number output_name; do
  echo "== ${target}_fuzzer for ${seconds}s"
  (cd "$work" && "$OLDPWD/build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" \
    -print_final_stats=1 "$work/$target")
done
