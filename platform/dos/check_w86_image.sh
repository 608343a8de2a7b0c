#!/bin/sh
# Checks an 8086 DOS program that the code generator built and prints its sizes: an MZ header
# whose size fields match the file, code that fits one 64 KiB segment and data, bss and stack
# that fit another, with room for the machine stack's bound (interrupts' reserve included, as the
# generator gives it in the source) between the globals (their end, from the source too) and
# the start SP, and, when a budget is given, a file of at most that many bytes. On failure the
# program is removed, so that the next build makes it again.
# Usage: check_w86_image.sh IMAGE SOURCE.asm [BUDGET]
set -u
image=$1 source=$2 budget=${3:-}
fail() {
    echo "$image: $*" >&2
    rm -f "$image"
    exit 1
}
bytes=$(wc -c < "$image")
set -- $(od -An -tu2 -j0 -N18 "$image")
[ "$1" = 23117 ] || fail "no MZ signature"
last=$2 pages=$3 header_paras=$5 min_extra=$6 max_extra=$7 ss=$8 sp=$9
if [ "$last" -eq 0 ]; then expected=$((pages * 512)); else expected=$(((pages - 1) * 512 + last)); fi
[ "$expected" -eq "$bytes" ] || fail "MZ header gives $expected bytes, the file has $bytes"
[ "$min_extra" -eq "$max_extra" ] || fail "MZ header asks for $min_extra to $max_extra extra paragraphs"
# The data segment starts at SS, right after the code.
code=$((ss * 16))
data_image=$((bytes - header_paras * 16 - code))
data_segment=$(((data_image + 15) / 16 * 16 + min_extra * 16))
[ "$code" -le 65536 ] || fail "$code bytes of code, past one 64 KiB segment"
[ "$data_segment" -le 65536 ] || fail "a data segment of $data_segment bytes, past 64 KiB"
globals_end=$(awk '$1 == "GLOBALS_END" && $2 == "equ" { print $3 }' "$source")
[ -n "$globals_end" ] || fail "$source gives no GLOBALS_END"
stack_bytes=$(awk '$1 == "MACHINE_STACK_BOUND" && $2 == "equ" { print $3 }' "$source")
[ -n "$stack_bytes" ] || fail "$source gives no MACHINE_STACK_BOUND"
room=$((sp - globals_end))
[ "$room" -ge "$stack_bytes" ] || fail "$room bytes between the globals and the start SP, the machine stack's bound is $stack_bytes"
[ -z "$budget" ] || [ "$bytes" -le "$budget" ] ||
    fail "$bytes bytes, over the budget of $budget bytes (platform/dos/CMakeLists.txt)"
echo "$(basename "$image"): $bytes bytes; code $code, data $data_image, memory $((256 + code + data_segment)) with the PSP"
