#!/bin/sh
# One random program of the code generator's oracle: Csmith's program for the seed, with
# options that fit a 32-bit target without 64-bit arithmetic and small enough to run in
# seconds as an 8086. A Csmith version makes the same program for a seed.
# Usage: generate.sh CSMITH SEED OUT.c
set -eu
csmith=$1 seed=$2 out=$3
# Csmith leaves a platform.info in the folder it runs in: it runs beside its program.
cd "$(dirname "$out")"
out=$(basename "$out")
"$csmith" --seed "$seed" --no-longlong --no-math64 --no-bitfields --no-packed-struct --no-volatiles \
    --no-volatile-pointers --no-argc --max-funcs 8 --max-block-depth 4 --max-array-dim 2 \
    --max-array-len-per-dim 8 --max-struct-fields 6 > "$out.part"
mv "$out.part" "$out"
