#!/usr/bin/env bash
# check.sh SOURCE_DIR: builds the stand-in installer in a temporary directory and checks the script NSIS compiled.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir/tests/win/nsis" -B "$work/build" -DVALMORA_SOURCE_DIR="$source_dir" >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
(cd "$work/build" && cpack -G NSIS -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  cat "$work"/out/_CPack_Packages/win32/NSIS/NSISOutput.log 2>/dev/null | tail -20
  exit 1
}
installer=$work/out/valmora-1.2.0-win32.exe
[[ -s $installer ]] || { echo "no installer"; ls "$work/out"; exit 1; }
script=$work/out/_CPack_Packages/win32/NSIS/project.nsi
# What the installer does on the machine, as it must appear in the compiled script: the service stopped before the
# files and registered after them, the data folder in ProgramData with its two ACLs, the firewall rules deleted
# before they are added, and all of it undone by the uninstaller, whose question keeps the data by default.
expected=(
  "ExecWait '\"\$INSTDIR\\valmora-service.exe\" --uninstall' \$0"
  "ExecWait '\"\$INSTDIR\\valmora-service.exe\" --install' \$0"
  "SetShellVarContext all"
  "CreateDirectory '\$APPDATA\\Valmora\\log'"
  "CreateDirectory '\$APPDATA\\Valmora\\dump'"
  "CopyFiles /SILENT '\$INSTDIR\\user.ini' '\$APPDATA\\Valmora\\user.ini'"
  "nsExec::ExecToLog 'icacls \"\$APPDATA\\Valmora\" /grant *S-1-5-32-545:(OI)(CI)M'"
  "nsExec::ExecToLog 'icacls \"\$APPDATA\\Valmora\\dump\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RD,WD,DC)'"
  "nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\"Valmora discovery\" dir=in action=allow protocol=UDP localport=54231'"
  "nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\"Valmora\" dir=in action=allow program=\"\$INSTDIR\\Valmora.exe\" enable=yes'"
  "nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\"Valmora discovery\"'"
  "nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\"Valmora\"'"
  "MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION '同时删除考试机的数据（user.ini、日志、崩溃转储）？' /SD IDNO IDYES valmora_remove_data IDNO valmora_keep_data"
  "RMDir /r '\$APPDATA\\Valmora'"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" "$script" || { echo "missing from the installer script: $line"; exit 1; }
done
# The old layout: data granted to users inside the program folder, and the old uninstaller run before the
# files, which wiped that data on an upgrade.
forbidden=(
  "/grant *S-1-5-32-545:M"
  "FileOpen \$0 '\$INSTDIR\\user.ini' w"
  "icacls \"\$INSTDIR"
  'StrCmp "ON" "ON" 0 inst'
)
for line in "${forbidden[@]}"; do
  if grep -qF -- "$line" "$script"; then
    echo "still in the installer script: $line"
    exit 1
  fi
done
# Order matters where the script runs top to bottom: the old service goes before the files are copied, the
# new one is registered after them, and each firewall rule is deleted before it is added.
line_of() { grep -nF -- "$1" "$script" | head -1 | cut -d: -f1; }
first_file=$(grep -n '^ *File ' "$script" | head -1 | cut -d: -f1)
(($(line_of "--uninstall' \$0") < first_file)) || { echo "the old service is not removed before the files"; exit 1; }
(($(line_of "--install' \$0") > first_file)) || { echo "the service is registered before its file is there"; exit 1; }
for rule in "Valmora discovery" "Valmora"; do
  (($(line_of "delete rule name=\"$rule\"'") < $(line_of "add rule name=\"$rule\""))) ||
    { echo "firewall rule $rule added before the old one is deleted"; exit 1; }
done
echo "installer built: $(basename "$installer"), $(stat -c %s "$installer") bytes"
