#!/usr/bin/env bash
# Checks that every function a Windows program imports is exported by Wine's DLL of the
# same bitness, so that the program's loader can resolve it and the program starts under
# Wine. This also covers the 32-bit programs on machines where Wine cannot run them.
# Usage: check_wine_imports.sh PROGRAM.exe...
set -u -o pipefail

wine_dll_dir() {
  local format
  format=$(objdump -f "$1" | sed -n 's/.*file format //p')
  case "$format" in
    pei-i386)
      for d in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows; do
        [ -d "$d" ] && { echo "$d"; return; }
      done ;;
    pei-x86-64)
      for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows; do
        [ -d "$d" ] && { echo "$d"; return; }
      done ;;
  esac
}

status=0
for exe in "$@"; do
  dir=$(wine_dll_dir "$exe")
  if [ -z "$dir" ]; then
    echo "$exe: no Wine DLL folder for its format"
    status=1
    continue
  fi
  # Lines "DLL<TAB>function" of the import table.
  imports=$(objdump -p "$exe" | awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    /^[[:space:]]*$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print dll "\t" $3 }')
  for dll in $(printf '%s\n' "$imports" | cut -f1 | sort -u); do
    if [ ! -f "$dir/$dll" ]; then
      echo "$exe: Wine has no $dll"
      status=1
      continue
    fi
    exports=$(objdump -p "$dir/$dll" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort -u)
    for fn in $(printf '%s\n' "$imports" | awk -F'\t' -v d="$dll" '$1 == d { print $2 }'); do
      if ! grep -qxF "$fn" <<<"$exports"; then
        echo "$exe: $dll of Wine does not export $fn"
        status=1
      fi
    done
  done
done
exit $status
