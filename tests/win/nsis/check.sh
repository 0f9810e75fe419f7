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
for line in \
  "CreateDirectory '\$INSTDIR\\log'" \
  "nsExec::Exec 'icacls \"\$INSTDIR\\log\" /grant *S-1-5-32-545:(OI)(CI)M'" \
  "nsExec::Exec 'icacls \"\$INSTDIR\\user.ini\" /grant *S-1-5-32-545:M'" \
  "RMDir /r '\$INSTDIR\\dump'"; do
  grep -qF -- "$line" "$script" || { echo "missing from the installer script: $line"; exit 1; }
done
echo "installer built: $(basename "$installer"), $(stat -c %s "$installer") bytes"
