#!/usr/bin/env bash
# check.sh SOURCE_DIR: builds the stand-in installer in a temporary directory, checks the script NSIS compiled and
# runs it under wine (install over an earlier version, upgrade, silent uninstall). makensis, mingw-w64 and wine64 are
# part of the set-up: a run without them fails and names the package (configure with -DVALMORA_WINDOWS_CHECKS=OFF
# to go without the Windows checks).
set -euo pipefail
source_dir=$1
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
loader=/usr/lib/wine/wine64
[[ -x $loader ]] || loader=$(command -v wine64 || true)
missing=()
command -v makensis >/dev/null || missing+=(nsis)
[[ -n $cxx ]] || missing+=(g++-mingw-w64-x86-64)
[[ -n $loader ]] || missing+=(wine64)
if ((${#missing[@]})); then
  echo "the installer check needs ${missing[*]} (scripts/setup installs them), or -DVALMORA_WINDOWS_CHECKS=OFF" >&2
  exit 1
fi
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
# files and registered after them (it makes the data folder in ProgramData), the dump folder's ACL, the program
# folder the administrators' alone and found again by an upgrade, the firewall rules deleted before they are added,
# and all of it undone by the uninstaller, whose question keeps the data by default.
expected=(
  "ExecWait '\"\$INSTDIR\\valmora-service.exe\" --uninstall' \$0"
  "ExecWait '\"\$INSTDIR\\valmora-service.exe\" --install' \$0"
  "SetShellVarContext all"
  "CreateDirectory '\$APPDATA\\Valmora\\log'"
  "CreateDirectory '\$APPDATA\\Valmora\\dump'"
  "CopyFiles /SILENT '\$INSTDIR\\user.ini' '\$APPDATA\\Valmora\\user.ini'"
  "InstallDirRegKey HKLM 'Software\\Valmora' 'InstallDir'"
  "WriteRegStr HKLM 'Software\\Valmora' 'InstallDir' '\$INSTDIR'"
  "nsExec::ExecToLog 'icacls \"\$INSTDIR\" /setowner *S-1-5-32-544 /T /C'"
  "nsExec::ExecToLog 'icacls \"\$INSTDIR\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'"
  "nsExec::ExecToLog 'icacls \"\$INSTDIR\\*\" /reset /T /C'"
  "nsExec::ExecToLog 'icacls \"\$APPDATA\\Valmora\\dump\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RD,WD,DC,RA,S)'"
  "nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\"Valmora discovery\" dir=in action=allow protocol=UDP localport=54231 program=\"\$INSTDIR\\Valmora.exe\" profile=private,domain'"
  "Abort 'icacls on the program folder failed: \$0'"
  "Abort 'icacls on the dump folder failed: \$0'"
  "Abort 'netsh: the discovery firewall rule was not added: \$0'"
  "Abort 'netsh: the firewall rule of Valmora.exe was not added: \$0'"
  "Abort 'valmora-service --install failed: \$0'"
  "nsExec::ExecToLog 'netsh advfirewall firewall add rule name=\"Valmora\" dir=in action=allow program=\"\$INSTDIR\\Valmora.exe\" enable=yes'"
  "nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\"Valmora discovery\"'"
  "nsExec::ExecToLog 'netsh advfirewall firewall delete rule name=\"Valmora\"'"
  "MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION '同时删除考试机的数据（user.ini、日志、崩溃转储）？' /SD IDNO IDYES valmora_remove_data IDNO valmora_keep_data"
  "RMDir /r '\$APPDATA\\Valmora'"
  "RMDir /r '\$INSTDIR\\service'"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" "$script" || { echo "missing from the installer script: $line"; exit 1; }
done
# The old layout: data granted to users inside the program folder, and the old uninstaller run before the
# files, which wiped that data on an upgrade.
forbidden=(
  "/grant *S-1-5-32-545:M"
  "\$APPDATA\\Valmora\" /grant"
  "FileOpen \$0 '\$INSTDIR\\user.ini' w"
  "\$INSTDIR\\log\" /grant"
  "\$INSTDIR\\dump\" /grant"
  "\$INSTDIR\\user.ini\" /grant"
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
# The same script run for real under wine. wine64 runs no 32-bit program, so it is compiled once more for amd64
# (the script is the same; only the target differs), with a stand-in service that records its calls. It
# installs over an earlier version's layout, installs again as an upgrade and uninstalls silently.
nsis=$work/out/_CPack_Packages/win32/NSIS
"$cxx" -std=c++17 -Wall -Wextra -Werror -municode -O1 -static -o "$nsis/valmora-1.2.0-win32/valmora-service.exe" \
  "$source_dir/tests/win/nsis/service_standin.cpp"
sed 's/^Unicode true$/Target amd64-unicode/' "$script" >"$nsis/amd64.nsi"
grep -q '^Target amd64-unicode$' "$nsis/amd64.nsi" || { echo "no Unicode line to retarget"; exit 1; }
sed -i "s|^ *OutFile .*|  OutFile \"$work/setup64.exe\"|" "$nsis/amd64.nsi"
(cd "$nsis" && makensis -V1 amd64.nsi) >"$work/makensis64.log" 2>&1 || { tail -20 "$work/makensis64.log"; exit 1; }

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
trap 'timeout 20 "$(dirname "$loader")/wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
wine() {
  timeout 120 "$loader" "$@" 2>>"$work/wine.log"
  # The uninstaller hands over to a copy of itself and returns at once: wait for every process of the prefix.
  timeout 120 "$(dirname "$loader")/wineserver" -w
}
wine cmd /c exit 0 # creates the prefix
program="$WINEPREFIX/drive_c/Program Files/Valmora"
data=$WINEPREFIX/drive_c/ProgramData/Valmora
fail() { echo "under wine: $*"; exit 1; }
calls() { tr -d '\r' <"$program/service-calls.txt" | paste -sd,; }
expect_calls() { [[ $(calls) == "$1" ]] || fail "service calls $(calls), expected $1"; }

# An earlier version kept its data in the program folder.
mkdir -p "$program/log" "$program/dump"
echo "old settings" >"$program/user.ini"
echo "old line" >"$program/log/Valmora.log"
echo "old dump" >"$program/dump/Valmora-20221103-182620.dmp"
wine "$work/setup64.exe" /S
expect_calls "--install"
[[ -f $program/Valmora.exe ]] || fail "Valmora.exe not installed"
[[ $(cat "$data/user.ini") == "old settings" ]] || fail "user.ini not moved to ProgramData"
[[ -f $data/log/Valmora.log && -f $data/dump/Valmora-20221103-182620.dmp ]] || fail "log or dump not moved"
[[ ! -e $program/user.ini && ! -e $program/log && ! -e $program/dump ]] || fail "data left in the program folder"

# An upgrade: the running service goes first, the machine's settings stay as they are.
echo "machine settings" >"$data/user.ini"
wine "$work/setup64.exe" /S
expect_calls "--install,--uninstall,--install"
[[ $(cat "$data/user.ini") == "machine settings" ]] || fail "an upgrade changed user.ini"

# A silent uninstall removes the service and the programs and keeps the data.
wine "$program/Uninstall.exe" /S
expect_calls "--install,--uninstall,--install,--uninstall"
[[ ! -e $program/Valmora.exe ]] || fail "Valmora.exe left after uninstalling"
[[ $(cat "$data/user.ini") == "machine settings" ]] || fail "a silent uninstall removed the data"

# A step that fails stops the installer with exit code 2 (wine's own icacls and netsh do not fail: their checks
# are in the script, above, and in the matrix).
exit_code() {
  set +e
  timeout 120 "$loader" "$@" 2>>"$work/wine.log"
  local status=$?
  set -e
  timeout 120 "$(dirname "$loader")/wineserver" -w
  return $status
}
rm -f "$program/service-calls.txt"
mkdir -p "$program" && touch "$program/service-fails.txt"
status=0 && exit_code "$work/setup64.exe" /S || status=$?
((status == 2)) || fail "a failed service registration ended the installer with $status, not 2"
expect_calls "--install"
echo "under wine: installed over the old layout, upgraded and uninstalled (amd64 build of the same script); a failed registration stops the installer"
echo "installer built: $(basename "$installer"), $(stat -c %s "$installer") bytes"
