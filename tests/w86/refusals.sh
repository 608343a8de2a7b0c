#!/bin/sh
# What fails the build: the code generator on a module it cannot translate (one error line
# naming the cause, no output file), and a stray 186 instruction, which NASM refuses under
# CPU 8086 and dosrun --cpu 8086 refuses at run time.
# Modules it once refused are translated and run as an 8086 as well.
# Usage: refusals.sh W86 CLANG WASM_LD NASM DOSRUN PROGRAM.asm WASM_AS FIXTURES
set -u
w86=$1 clang=$2 wasm_ld=$3 nasm=$4 dosrun=$5 program_asm=$6 wasm_as=$7 fixtures=$8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Each case: a name, the expected words of the error, the C++ of the module, and options of
# the code generator.
translate_case() {
    name=$1 expected=$2 source=$3
    shift 3
    printf '%s\n' "$source" > "$work/$name.cpp"
    "$clang" --target=wasm32 -Oz -ffreestanding -nostdlib -c "$work/$name.cpp" -o "$work/$name.o" ||
        { fail "$name: does not compile"; return; }
    "$wasm_ld" --no-entry --allow-undefined --export=dos_start -z stack-size=1024 "$work/$name.o" -o "$work/$name.wasm" ||
        { fail "$name: does not link"; return; }
    if "$w86" "$@" "$work/$name.wasm" "$work/$name.asm" > /dev/null 2> "$work/$name.err"; then
        fail "$name: translated"
    elif [ -e "$work/$name.asm" ]; then
        fail "$name: left an output file"
    elif [ "$(wc -l < "$work/$name.err")" -ne 1 ] || ! grep -q "$expected" "$work/$name.err"; then
        fail "$name: the error is not one line with \"$expected\": $(cat "$work/$name.err")"
    fi
}

translate_case float_opcode 'opcode 0x.* is not supported' \
    'extern "C" int dos_start() { volatile int v = 2; return int(float(v) * 3.5f); }'
translate_case memory_past_64k 'pages of memory' \
    'char big[70000];
     extern "C" int dos_start() { big[69999] = 1; return big[(unsigned long)&big & 7]; }'
translate_case missing_import 'import env.plat_missing is not provided' \
    'extern "C" int plat_missing();
     extern "C" int dos_start() { return plat_missing(); }'
translate_case no_entry 'no exported function dos_start' \
    'extern "C" int other() { return 1; }'

# The stacks: a chain of calls without an end, a frame whose size the run decides, and more
# than is reserved (the linker reserves 1024 bytes of C++ stack here).
translate_case recursion 'digits.* can call itself' \
    '__attribute__((noinline)) int digits(const char* s) { if (!*s) return 0; int rest = digits(s + 1); return rest * 3 + *s; }
     extern "C" int dos_start() { static volatile char text[] = "123"; return digits((const char*)text); }'
translate_case recursion_through_table 'count_down.* can call itself' \
    'int (*volatile next)(int);
     int count_down(int n) { return n ? next(n - 1) + 1 : 0; }
     extern "C" int dos_start() { next = count_down; return next(3); }'
translate_case frame_of_run_time_size 'dos_start.* a size only the run knows' \
    '__attribute__((noinline)) void fill(volatile char* p, int n) { while (n--) p[n] = 1; }
     extern "C" int dos_start() { volatile int n = 10; volatile char line[n]; fill(line, n); return line[n - 1]; }'
# Frames whose size only the run knows in WebAssembly of their own (clang makes them rarely).
for module in frame_taken_per_turn frame_given_back_from_another_value frame_given_back_from_a_call; do
    "$wasm_as" -g "$fixtures/$module.wat" -o "$work/$module.wasm" || { fail "$module.wat does not assemble"; continue; }
    if "$w86" "$work/$module.wasm" "$work/$module.asm" > /dev/null 2> "$work/$module.err"; then
        fail "$module: translated"
    elif ! grep -q 'dos_start takes a C++ stack frame of a size only the run knows' "$work/$module.err"; then
        fail "$module: $(cat "$work/$module.err")"
    fi
done
translate_case cxx_stack_past_reserve 'the C++ stack may need 1[0-9][0-9][0-9] bytes; 1024 are reserved' \
    'extern "C" int dos_start() { volatile char block[1500]; block[0] = 1; return block[1499 - block[0]]; }' \
    --cxx-stack 1024
translate_case machine_stack_past_reserve 'the machine stack may need [0-9]* bytes, 1024 of them for interrupts; at most 1030 are allowed' \
    'extern "C" int dos_start() { return 0; }' --stack 1030

# A body that leaves a value too many (written byte by byte: the assemblers refuse it): the
# lowering's own check fails the build.
printf '\000asm\001\000\000\000\001\005\001\140\000\001\177\003\002\001\000\005\003\001\000\001' > "$work/extra.wasm"
printf '\007\015\001\011dos_start\000\000\012\010\001\006\000\101\001\101\002\013' >> "$work/extra.wasm"
printf '\000\017\004name\001\010\001\000\005extra' >> "$work/extra.wasm"
if "$w86" "$work/extra.wasm" "$work/extra.asm" > /dev/null 2> "$work/extra.err"; then
    fail "a value too many at a function's end: translated"
elif ! grep -q "extra.*operand stack is not empty at the function's end (1 left)" "$work/extra.err"; then
    fail "a value too many at a function's end: $(cat "$work/extra.err")"
fi

# A refusal inside a body names the function.
translate_case i64_add 'add_to.* opcode 0x7C is not supported' \
    'volatile unsigned long long v = 5;
     volatile int n = 3;
     __attribute__((noinline)) int add_to(int m) { unsigned long long x = v; return (int)((x + m) >> 32); }
     extern "C" int dos_start() { return add_to(n); }'

# Translated, assembled and run in dosrun --cpu 8086: the exit status says which check failed
# (42: none). WAT modules go through wasm-as, C++ through clang at -Oz.
run_case() {
    name=$1 module=$2
    "$w86" "$module" "$work/$name.asm" > "$work/$name.out" 2> "$work/$name.err" ||
        { fail "$name: refused: $(cat "$work/$name.err")"; return; }
    "$nasm" -f bin -o "$work/$name.exe" "$work/$name.asm" || { fail "$name: does not assemble"; return; }
    status=0
    (cd "$work" && KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu 8086 "$name.exe" > /dev/null 2>&1) || status=$?
    [ "$status" -eq 42 ] || fail "$name: check $status failed"
}
run_cpp_case() {
    name=$1 source=$2 level=${3:--Oz}
    printf '%s\n' "$source" > "$work/$name.cpp"
    "$clang" --target=wasm32 "$level" -ffreestanding -nostdlib -c "$work/$name.cpp" -o "$work/$name.o" &&
        "$wasm_ld" --no-entry --export=dos_start -z stack-size=1024 "$work/$name.o" -o "$work/$name.wasm" ||
        { fail "$name: does not build"; return; }
    run_case "$name" "$work/$name.wasm"
}
# An 8-byte struct copy: clang moves it as one i64 and takes its halves with wrap and shifts.
run_cpp_case struct_copy \
    '#include <stdint.h>
     struct S { int32_t a, b; } g1 = {5, 7}, g2;
     volatile int k = 1;
     __attribute__((noinline)) S pick(int c) { S s = g1; if (c) s.a = s.b; return s; }
     extern "C" int dos_start() {
         g2 = g1;
         if (g2.a != 5 || g2.b != 7) return 1;
         S t = pick(k);
         return t.a == 7 && t.b == 7 ? 42 : 2;
     }'
"$wasm_as" "$fixtures/i64_pairs.wat" -o "$work/i64_pairs.wasm" || fail "i64_pairs.wat does not assemble"
run_case i64_pairs "$work/i64_pairs.wasm"
# Frames whose size and address clang keeps in locals of their own when it does not optimise:
# the bound holds the 160 and 240 bytes of the two arrays along the chain of calls.
run_cpp_case frames_unoptimised \
    '__attribute__((noinline)) void fill(volatile char* p, int n) { while (n--) p[n] = (char)n; }
     __attribute__((noinline)) int sum(int k) { volatile char a[160]; fill(a, 160); int s = 0; for (int i = 0; i < 160; i += k) s += a[i]; return s; }
     __attribute__((noinline)) int sum2(int k) { volatile char a[240]; fill(a, 240); int s = sum(k) & 1; return s + a[42]; }
     volatile int k = 1;
     extern "C" int dos_start() { return sum2(k); }' -O0
cxx=$(sed -n 's/.*C++ \([0-9]*\) bytes.*/\1/p' "$work/frames_unoptimised.out")
[ "${cxx:-0}" -ge 400 ] || fail "frames_unoptimised: a C++ stack bound of ${cxx:-no} bytes for 400 bytes of arrays"
# A C++ frame given back from a copy of its address.
"$wasm_as" "$fixtures/frame_copy.wat" -o "$work/frame_copy.wasm" || fail "frame_copy.wat does not assemble"
run_case frame_copy "$work/frame_copy.wasm"

# A PUSH immediate (186) after the start.
sed 's/^start:$/start:\n    push 0x1234/' "$program_asm" > "$work/stray.asm"
grep -q 'push 0x1234' "$work/stray.asm" || fail "no start label in $program_asm"
if "$nasm" -f bin -o "$work/STRAY.EXE" "$work/stray.asm" 2> "$work/nasm.err"; then
    fail "NASM assembled a 186 instruction under CPU 8086"
elif ! grep -q 'no instruction for this cpu level' "$work/nasm.err"; then
    fail "NASM's refusal does not say why: $(cat "$work/nasm.err")"
fi
sed 's/^CPU 8086$/CPU 186/' "$work/stray.asm" > "$work/stray186.asm"
"$nasm" -f bin -o "$work/STRAY.EXE" "$work/stray186.asm" || fail "the 186 program does not assemble"
status=0
(cd "$work" && KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu 8086 STRAY.EXE > run.out 2> run.err) || status=$?
[ "$status" -eq 255 ] || fail "dosrun --cpu 8086 ran the 186 instruction (status $status)"
grep -qi '68 34 12' "$work/run.err" || fail "dosrun's refusal does not name the bytes: $(cat "$work/run.err")"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: every refusal"
