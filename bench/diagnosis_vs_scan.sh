#!/usr/bin/env bash
# Builds a table of about 5,000 processes (1,000 zombies of 50 parents), times the scan alone
# beside the scan with every parent's diagnosis in one run, prints the ratio and the time per
# parent, and removes the table again.
set -eu
cd "$(dirname "$0")/.."
. tools/setup.sh
ensure_packages
configure_build build
cmake --build build --target diagnosis_compare
exec build/bench/diagnosis_compare "${1:-5000}" "${2:-1000}" "${3:-50}" "${4:-31}"
