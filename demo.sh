#!/usr/bin/env bash
# The demo: builds the Windows programs, makes a fresh Wine prefix (a small Windows machine),
# runs the cleanup program in it with its console log and a log file, and shows the log.
# On a fresh Debian 12 machine it first installs the packages it needs.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
source .ci/packages.sh
source tests/e2e/lib.sh

say() { printf '\n\033[1m%s\033[0m\n' "$*"; }

say "Packages"
zel_install_packages

say "Building the Windows programs (64-bit helper, then 32-bit helper and ZelCleanUp.exe)"
for preset in win64 win32; do
  cmake --preset "$preset" -G Ninja >/dev/null
  cmake --build --preset "$preset" -j "${JOBS:-2}"
done

cleanup=$root/build/win32/ZelCleanUp.exe
if ! e2e_can_run_32bit; then
  say "This machine's kernel cannot run 32-bit programs, so Wine cannot start the 32-bit"
  echo "ZelCleanUp.exe. The demo runs ZelCleanUp64.exe instead: the same program built"
  echo "for 64-bit (it is not shipped; it exists for runs like this one)."
  cleanup=$root/build/win64/ZelCleanUp64.exe
fi

say "Making a fresh Wine prefix (takes about 15 seconds)"
e2e_new_prefix
echo "prefix: $WINEPREFIX"
cp "$cleanup" "$WINEPREFIX/drive_c/"
exe="C:\\$(basename "$cleanup")"

say "Running: $exe /c /f C:\\ZelCleanUp.log"
e2e_wine "$exe" /c /f 'C:\ZelCleanUp.log' || true
wineserver -w

log=$WINEPREFIX/drive_c/ZelCleanUp.log
say "The log file C:\\ZelCleanUp.log ($log):"
tr -d '\r' <"$log"

say "Done."
echo "The prefix stays for you to look at. Remove it with:"
echo "  WINEPREFIX=$WINEPREFIX wineserver -k; rm -rf $WINEPREFIX"
