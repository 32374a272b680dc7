#!/usr/bin/env bash
# Checks that each given Windows program imports only DLLs that ship with Windows, so it
# starts on a clean machine with nothing beside it (no C/C++ runtime or pthread DLLs).
# Usage: check_imports.sh PROGRAM.exe...
set -u

# DLLs that every supported Windows has (compared without regard to case).
ALLOWED="kernel32.dll msvcrt.dll advapi32.dll shell32.dll shlwapi.dll wininet.dll ws2_32.dll
rpcrt4.dll user32.dll ole32.dll oleaut32.dll gdi32.dll"

status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "$exe: missing"
    status=1
    continue
  fi
  dlls=$(objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  if [ -z "$dlls" ]; then
    echo "$exe: no import table found"
    status=1
    continue
  fi
  for dll in $dlls; do
    case " $(echo $ALLOWED) " in
      *" $dll "*) ;;
      *) echo "$exe imports $dll, which is not on the list of DLLs that ship with Windows"; status=1 ;;
    esac
  done
done
exit $status
