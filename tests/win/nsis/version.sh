#!/usr/bin/env bash
# version.sh SOURCE_DIR: a release installer is refused with an NSIS older than 3.12, clearly, at configure time,
# while the tests' script check configures with Debian's older makensis all the same. makensis is a stand-in that
# only answers its version.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
fake() { printf '#!/bin/sh\necho "%s"\n' "$1" >"$work/bin/makensis"; chmod +x "$work/bin/makensis"; }

# What the version check says of each answer: "" when it accepts it.
cases=(
  "v3.08-3+deb12u1|NSIS 3.08 ($work/bin/makensis) is older than 3.12, which a release installer needs"
  "v3.10|NSIS 3.10 ($work/bin/makensis) is older than 3.12"
  "v3.11|NSIS 3.11 ($work/bin/makensis) is older than 3.12"
  "v3.12|"
  "v3.13|"
  "v4.0|"
  "2.51|NSIS 2.51 ($work/bin/makensis) is older than 3.12"
  "Usage: makensis|cannot tell the NSIS version of $work/bin/makensis"
)
for row in "${cases[@]}"; do
  answer=${row%%|*}
  expected=${row#*|}
  fake "$answer"
  if out=$(cmake -DMAKENSIS="$work/bin/makensis" -P "$source_dir/cmake/ValmoraNsisVersion.cmake" 2>&1); then
    [[ -z $expected ]] || { echo "NSIS answering \"$answer\" was accepted"; exit 1; }
  else
    [[ -n $expected ]] || { echo "NSIS answering \"$answer\" was refused: $out"; exit 1; }
    # cmake wraps long messages: compare without the line breaks and indents.
    flat=$(tr -s ' \n' ' ' <<<"$out")
    grep -qF -- "$expected" <<<"$flat" || { echo "NSIS answering \"$answer\": no clear message: $out"; exit 1; }
  fi
done

# The installer's script, with makensis 3.08 first on PATH: the release set-up refuses it, the script check does
# not ask.
fake "v3.08-3+deb12u1"
if out=$(PATH="$work/bin:$PATH" cmake -S "$source_dir/tests/win/nsis" -B "$work/release" \
  -DVALMORA_SOURCE_DIR="$source_dir" -DVALMORA_NSIS_SCRIPT_CHECK=OFF 2>&1); then
  echo "a release configure accepted NSIS 3.08"
  exit 1
fi
grep -qF "is older than 3.12" <<<"$(tr -s ' \n' ' ' <<<"$out")" || { echo "no clear message: $out"; exit 1; }
PATH="$work/bin:$PATH" cmake -S "$source_dir/tests/win/nsis" -B "$work/check" -DVALMORA_SOURCE_DIR="$source_dir" \
  >"$work/check.log" 2>&1 || { cat "$work/check.log"; echo "the script check refused Debian's NSIS"; exit 1; }
echo "NSIS version check: ok"
