#!/bin/sh
# The driver image must import from core.dll only.
dll="$1"
[ -f "$dll" ] || { echo "no PE image at $dll (build the pe32 preset)"; exit 77; }
dlls=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "imports: $dlls"
[ "$dlls" = "core.dll" ]
