#!/usr/bin/env bash
# The DLL is PE32 for i386, exports its entry points by their undecorated names and imports
# nothing but system DLLs.
set -u
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll") || { echo "objdump failed on $dll"; exit 1; }
status=0

grep -q 'file format pei-i386' <<<"$dump" || { echo "not a PE32 i386 image"; status=1; }

for name in InitializePlugin GetLogger ReleaseLogger AcquireEventHub ReleaseEventHub; do
    grep -Eq "^[[:space:]]+\[[[:space:]]*[0-9]+\] $name\$" <<<"$dump" || { echo "export $name missing"; status=1; }
done
if grep -Eq '^[[:space:]]+\[[[:space:]]*[0-9]+\] [_@?]' <<<"$dump"; then
    echo "decorated export names:"; grep -E '^[[:space:]]+\[[[:space:]]*[0-9]+\] [_@?]' <<<"$dump"; status=1
fi

# The version resource that heads the log file.
strings_tool=${objdump%objdump}strings
for field in FileVersion ProductVersion CompanyName FileDescription LegalCopyright; do
    "$strings_tool" -el "$dll" | grep -qx "$field" || { echo "version resource lacks $field"; status=1; }
done

system='^(KERNEL32|USER32|ADVAPI32|SHELL32|VERSION|msvcrt|ntdll)\.dll$'
while read -r imported; do
    if ! grep -Eiq "$system" <<<"$imported"; then
        echo "imports a non-system DLL: $imported"; status=1
    fi
    echo "imports $imported"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")

[ "$status" -eq 0 ] && echo "pagebridge.dll: PE32 i386, undecorated exports, system imports only"
exit "$status"
