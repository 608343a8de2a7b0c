#!/bin/sh
# Checks a linked DOS program and prints its size: no instruction beyond the 386 in its
# code, only 8086 ones in the processor check before it, and, for an .EXE, an MZ header whose
# size fields match the file and whose memory request is one block of at most 64 KiB that ends
# at the stack, and, when a budget
# is given, a file of at most that many bytes. On failure the ELF and the image are removed,
# so that the next build runs the link again.
# Usage: check_image.sh OBJDUMP ELF IMAGE [BUDGET]
set -u
objdump=$1 elf=$2 image=$3 budget=${4:-}

fail() {
    echo "$image: $*" >&2
    rm -f "$elf" "$image"
    exit 1
}

# cmov, bswap, cmpxchg, xadd (486 and later), ud2 (a trap the compiler plants), endbr,
# long NOPs (0F 1F), cpuid and rdtsc: none of them runs on a 386.
beyond_386='[[:space:]](cmov[a-z]*|bswap|cmpxchg[a-z0-9]*|xadd[bwl]?|ud2|endbr(32|64)|nop[wl]|cpuid|rdtsc)([[:space:]]|$)'
bad=$("$objdump" -d -M i8086 "$elf" | grep -E "$beyond_386")
[ -z "$bad" ] || fail "instructions beyond the 386:
$bad"

# The processor check before cpu_message must run on an 8086: no operand- or address-size
# prefix (66, 67), no FS or GS (64, 65), no two-byte opcode (0F), none of the 186 additions
# (pusha, popa, bound, push and imul with an immediate, ins, outs, shifts by an immediate,
# enter, leave). The first byte of each instruction tells.
symbol() { "$objdump" -t "$elf" | awk -v name="$1" '$NF == name { print "0x" $1 }'; }
start=$(symbol _start) stop=$(symbol cpu_message)
if [ -n "$start" ]; then
    [ -n "$stop" ] || fail "no cpu_message after the processor check"
    not_8086='^ *[0-9a-f]+:[[:space:]]+(6[0-9a-f]|0f|c[01]|c[89])[[:space:]]'
    bad=$("$objdump" -d -M i8086 --start-address="$start" --stop-address="$stop" "$elf" | grep -E "$not_8086")
    [ -z "$bad" ] || fail "instructions beyond the 8086 in the processor check:
$bad"
fi

bytes=$(wc -c < "$image")
[ -z "$budget" ] || [ "$bytes" -le "$budget" ] ||
    fail "$bytes bytes, over the budget of $budget bytes (platform/dos/CMakeLists.txt)"
case "$image" in
*.EXE|*.exe)
    set -- $(od -An -tu2 -j0 -N6 "$image")
    [ "$1" = 23117 ] || fail "no MZ signature"
    last=$2 pages=$3
    if [ "$last" -eq 0 ]; then expected=$((pages * 512)); else expected=$(((pages - 1) * 512 + last)); fi
    [ "$expected" -eq "$bytes" ] || fail "MZ header gives $expected bytes, the file has $bytes"
    # The program asks for one block, PSP included, of at most 64 KiB, with its stack at the
    # block's end, and leaves the rest of memory free.
    set -- $(od -An -tu2 -j8 -N10 "$image")
    header_paras=$1 min_extra=$2 max_extra=$3 sp=$(($5 == 0 ? 65536 : $5))
    load_paras=$(((bytes - header_paras * 16 + 15) / 16))
    block=$((16 + load_paras + min_extra))
    [ "$min_extra" -eq "$max_extra" ] || fail "MZ header asks for $min_extra to $max_extra extra paragraphs"
    [ "$block" -le 4096 ] || fail "MZ header asks for a block of $block paragraphs, more than 64 KiB"
    [ $((block * 16)) -eq "$sp" ] || fail "MZ header's stack ends at $sp, not at the block's end $((block * 16))"
    ;;
esac

sizes=""
for field in $("$objdump" -h "$elf" | awk '$2 ~ /^\.(text|rodata|data|bss)$/ { print substr($2, 2) "=" $3 }'); do
    sizes="$sizes ${field%=*} $((0x${field#*=}))"
done
echo "$(basename "$image"): $bytes bytes;$sizes"
