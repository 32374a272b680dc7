#!/usr/bin/env bash
# Runs every end-to-end suite of the Windows programs under Wine.
# Usage: tests/e2e/run.sh [WIN32_BUILD_DIR] [WIN64_BUILD_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
status=0
for suite in "$here/smoke.sh"; do
  echo "---- $(basename "$suite")"
  "$suite" "$@" || status=1
done
exit $status
