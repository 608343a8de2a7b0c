#!/bin/sh
# The code generator's oracle: Csmith's random programs, compiled to WebAssembly with the
# program's own flags, run in node (the reference) and, translated by w86, in dosrun as an 8086
# and as a 286, with the deepest stack of each run held against w86's bound less the interrupt
# reserve.
# Usage: oracle.sh TOOLS check EXPECTED FOLDER [SHARD SHARDS]
#            the seeds of EXPECTED (every SHARDS-th from the SHARD-th, counting from 0),
#            built in FOLDER as s<SEED>.c and s<SEED>.opt.wasm, against their lines
#        oracle.sh TOOLS refresh EXPECTED FOLDER
#            rewrites EXPECTED for its seeds: node's checksums and w86's refusals
#        oracle.sh TOOLS search COUNT [FIRST_SEED]
#            COUNT fresh seeds (from FIRST_SEED, else from the clock) made, compiled and run
# TOOLS is the build's file of tool paths and flags (csmith_tools.sh).
set -u
tools=$1 command=$2
shift 2
. "$tools"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
INTERRUPT_RESERVE=1024  # of w86's bound: what the BIOS, DOS and interrupts may push
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
installed_version() { "$csmith" --version | tr '\n' ' ' | sed 's/Git version: //; s/ *$//'; }

# w86 on FOLDER/s<SEED>.opt.wasm into $work: sets refusal (empty when translated) and bound
# (the machine stack bytes w86 gives).
translate() {  # SEED FOLDER
    refusal= bound=
    if ! $w86 $w86_flags "$2/s$1.opt.wasm" "$work/s$1.asm" > "$work/s$1.w86" 2>&1; then
        refusal=$(sed "s|^w86: [^:]*: ||" "$work/s$1.w86" | head -1)
        return
    fi
    bound=$(sed -n 's/.*machine \([0-9]*\) of.*/\1/p' "$work/s$1.w86")
    $nasm -f bin -o "$work/S$1.EXE" "$work/s$1.asm" || refusal="NASM refused the program"
}

# One line of dosrun's batch: the program of SEED on CPU.
batch_line() {  # SEED CPU
    printf 'dir=%s\tout=%s\terr=%s\tstatus=%s\tenv=KORVSET_CARD=emulated:%s\targ=--cpu\targ=%s\targ=--stats\targ=%s\targ=%s\n' \
        "$work" "$work/$1.$2.out" "$work/$1.$2.out" "$work/$1.$2.status" "$work/card.json" "$2" \
        "$work/$1.$2.stats" "$work/S$1.EXE"
}

# The runs of SEED against its checksum: false with a line naming the seed and both sums.
check_runs() {  # SEED CHECKSUM
    ok=0
    for cpu in 8086 286; do
        got=$(tr -d '\r' < "$work/$1.$cpu.out")
        status=$(cat "$work/$1.$cpu.status" 2>/dev/null)
        if [ "$got" != "checksum = $2" ] || [ "$status" != 0 ]; then
            fail "seed $1 as a$( [ $cpu = 286 ] && echo '' || echo 'n') $cpu: node gives $2, the program $(echo "$got" | sed -n 's/^checksum = //p' | grep . || echo "printed \"$(echo "$got" | head -2 | tr '\n' ' ')\"") (status $status)"
            ok=1
            continue
        fi
        peak=$(sed -n 's/^stack_peak //p' "$work/$1.$cpu.stats")
        if [ "$peak" -gt $((bound - INTERRUPT_RESERVE)) ]; then
            fail "seed $1 as a $cpu: the machine stack reached $peak bytes, past w86's bound of $bound less $INTERRUPT_RESERVE for interrupts"
            ok=1
        fi
    done
    return $ok
}

# The reference checksum of FOLDER/s<SEED>.opt.wasm in node: empty when the run fails or takes
# more than 10 seconds.
reference() {  # SEED FOLDER
    timeout 10 "$node" "$here/reference.cjs" "$2/s$1.opt.wasm" 2>/dev/null | sed -n 's/^checksum = //p'
}

case $command in
refresh | search)
    [ -n "$node" ] || { echo "FAIL: node (Debian nodejs) gives the reference checksums; it is missing" >&2; exit 1; }
    ;;
esac
case $command in
check)
    expected=$1 folder=$2 shard=${3:-0} shards=${4:-1}
    made_by=$(sed -n 's/^version //p' "$expected")
    now=$(installed_version)
    if [ "$made_by" != "$now" ]; then
        echo "FAIL: the expected checksums come from the programs of $made_by; this is $now, whose programs" \
             "may differ: rewrite them with the build's csmith_expectations target" >&2
        exit 1
    fi
    : > "$work/batch"
    n=0 seeds=
    while read -r seed crc checksum rest; do
        case $seed in '' | '#'* | version) continue ;; esac
        n=$((n + 1))
        [ $(((n - 1) % shards)) -eq "$shard" ] || continue
        if [ "$(cksum < "$folder/s$seed.c" | cut -d' ' -f1)" != "$crc" ]; then
            fail "seed $seed: csmith made another program than the one the expectations come from"
            continue
        fi
        translate "$seed" "$folder"
        case $rest in
        refused*)
            [ -n "$refusal" ] ||
                fail "seed $seed: w86 translates it now, the list says \"$rest\": rewrite the list with the build's csmith_expectations target"
            ;;
        *)
            [ -z "$refusal" ] || fail "seed $seed: w86 refuses it: $refusal"
            ;;
        esac
        [ -z "$refusal" ] || continue
        eval "checksum_$seed=$checksum bound_$seed=$bound"
        seeds="$seeds $seed"
        batch_line "$seed" 8086 >> "$work/batch"
        batch_line "$seed" 286 >> "$work/batch"
    done < "$expected"
    [ -n "$seeds" ] || [ "$failures" -gt 0 ] || { echo "FAIL: no seeds in $expected" >&2; exit 1; }
    [ -z "$seeds" ] || $dosrun --batch "$work/batch" || fail "dosrun's batch failed"
    runs=0
    for seed in $seeds; do
        eval "checksum=\$checksum_$seed bound=\$bound_$seed"
        check_runs "$seed" "$checksum" && runs=$((runs + 1))
    done
    [ "$failures" -eq 0 ] || exit 1
    echo "PASS: $runs programs right as an 8086 and a 286, within their stack bounds"
    ;;
refresh)
    expected=$1 folder=$2
    {
        sed -n '/^#/p' "$expected"
        echo "version $(installed_version)"
        while read -r seed crc checksum rest; do
            case $seed in '' | '#'* | version) continue ;; esac
            sum=$(reference "$seed" "$folder")
            [ -n "$sum" ] || { echo "seed $seed: node gives no checksum; left out" >&2; continue; }
            translate "$seed" "$folder"
            echo "$seed $(cksum < "$folder/s$seed.c" | cut -d' ' -f1) $sum${refusal:+ refused: $refusal}"
        done < "$expected"
    } > "$work/expected"
    grep -q '^[0-9]' "$work/expected" || { echo "FAIL: no seed has a checksum; $expected is left as it was" >&2; exit 1; }
    mv "$work/expected" "$expected"
    echo "$expected: $(grep -c '^[0-9]' "$expected") seeds, $(grep -c ' refused: ' "$expected") of them refused"
    ;;
search)
    count=$1 seed=${2:-$(date +%s)}
    made=0 compared=0 refused=0 slow=0
    : > "$work/batch"
    seeds=
    while [ "$made" -lt "$count" ]; do
        made=$((made + 1)) seed=$((seed + 1))
        sh "$here/generate.sh" "$csmith" "$seed" "$work/s$seed.c" &&
            $clang $c_flags -c "$work/s$seed.c" -o "$work/s$seed.o" 2> /dev/null &&
            $wasm_ld $link_flags "$work/s$seed.o" "$memory_object" -o "$work/s$seed.wasm" &&
            $wasm_opt $opt_flags "$work/s$seed.wasm" -o "$work/s$seed.opt.wasm" ||
            { fail "seed $seed: the program does not build"; continue; }
        sum=$(reference "$seed" "$work")
        if [ -z "$sum" ]; then slow=$((slow + 1)); continue; fi
        translate "$seed" "$work"
        if [ -n "$refusal" ]; then
            refused=$((refused + 1))
            echo "seed $seed refused: $refusal"
            continue
        fi
        eval "checksum_$seed=$sum bound_$seed=$bound"
        seeds="$seeds $seed"
        batch_line "$seed" 8086 >> "$work/batch"
        batch_line "$seed" 286 >> "$work/batch"
    done
    [ -z "$seeds" ] || $dosrun --batch "$work/batch" || fail "dosrun's batch failed"
    for seed in $seeds; do
        eval "checksum=\$checksum_$seed bound=\$bound_$seed"
        check_runs "$seed" "$checksum" && compared=$((compared + 1))
    done
    echo "$made seeds: $compared right as an 8086 and a 286, $failures failed, $refused refused," \
         "$slow without a reference checksum within 10 s"
    [ "$failures" -eq 0 ] || exit 1
    ;;
*)
    echo "usage: oracle.sh TOOLS check|refresh|search ..." >&2
    exit 2
    ;;
esac
