#!/usr/bin/env bash
# What ships: pagebridge.dll is PE32 for i386, exports its entry points by their undecorated
# names, imports nothing but system DLLs, carries its version resource and names its CodeView
# PDB; beside it pagebridge.pdb, and pagebridge.lib, the import library Microsoft linkers read.
#   check_dll.sh OBJDUMP READOBJ NM DLL PDB IMPLIB
set -u
objdump=$1 readobj=$2 nm=$3 dll=$4 pdb=$5 implib=$6
dump=$("$objdump" -p "$dll") || { echo "objdump failed on $dll"; exit 1; }
status=0
exports=(InitializePlugin GetLogger ReleaseLogger AcquireEventHub ReleaseEventHub)

grep -q 'file format pei-i386' <<<"$dump" || { echo "not a PE32 i386 image"; status=1; }

for name in "${exports[@]}"; do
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

# The system's msvcrt.dll, never a Visual C++ redistributable or the universal C runtime.
system='^(KERNEL32|USER32|ADVAPI32|SHELL32|VERSION|msvcrt)\.dll$'
while read -r imported; do
    if ! grep -Eiq "$system" <<<"$imported"; then
        echo "imports a non-system DLL: $imported"; status=1
    fi
    echo "imports $imported"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")

[ -s "$pdb" ] || { echo "no PDB beside the DLL: $pdb"; status=1; }
debug=$("$readobj" --coff-debug-directory "$dll")
grep -q 'Type: CodeView' <<<"$debug" || { echo "no CodeView debug directory"; status=1; }
grep -q "PDBFileName: .*$(basename "$pdb")" <<<"$debug" || { echo "the debug directory names no $(basename "$pdb")"; status=1; }

symbols=$("$nm" "$implib" 2>/dev/null) || { echo "no import library: $implib"; status=1; }
for name in "${exports[@]}"; do
    grep -q " __imp__$name\$" <<<"$symbols" || { echo "the import library lacks $name"; status=1; }
done

[ "$status" -eq 0 ] && echo "pagebridge.dll: PE32 i386, undecorated exports, system imports only, PDB and import library"
exit "$status"
