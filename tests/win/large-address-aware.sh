#!/usr/bin/env bash
# large-address-aware.sh CXX OBJDUMP OUT_DIR LINK_FLAG COMPILE_ARGS...: links a 32-bit Windows program from product
# code with the build's own large-address flag, and fails unless its PE header says "large address aware": a
# 32-bit client without it has 2 GB of address space on 64-bit Windows, which the web engine of a long exam
# runs out of.
set -euo pipefail
cxx=${1:?usage: large-address-aware.sh CXX OBJDUMP OUT_DIR LINK_FLAG COMPILE_ARGS...}
objdump=$2 out=$3 flag=$4
shift 4
mkdir -p "$out"
exe=$out/large-address.exe
"$cxx" -std=c++17 -O1 -Wall -Wextra -Werror -static -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
  "$@" "$flag" -o "$exe" -ladvapi32
# The header's flags: "Characteristics 0x..." and one line for each bit that is set.
characteristics=$("$objdump" -p "$exe" | sed -n '/^Characteristics/,/^$/p')
echo "$characteristics"
if ! grep -q 'large address aware' <<<"$characteristics"; then
  echo "FAILED: $exe, linked with $flag, is not large address aware"
  exit 1
fi
