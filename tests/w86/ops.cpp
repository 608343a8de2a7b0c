// The operations and their table. Each runs behind a call through a function pointer, so that
// neither compiler can fold it with its operands (and the indirect call is tested too).
#include "tests/w86/ops.h"

#define OP __attribute__((noinline)) uint32_t

namespace {

typedef uint32_t (*Operation)(uint32_t, uint32_t);

OP add(uint32_t a, uint32_t b) { return a + b; }
OP sub(uint32_t a, uint32_t b) { return a - b; }
OP mul(uint32_t a, uint32_t b) { return a * b; }
OP div_u(uint32_t a, uint32_t b) { return b ? a / b : 0xDEAD; }
OP rem_u(uint32_t a, uint32_t b) { return b ? a % b : 0xDEAD; }
// Division by 0 and INT_MIN / -1 trap in WebAssembly and are undefined in C++: not asked.
bool signed_division_defined(uint32_t a, uint32_t b) { return b != 0 && !(a == 0x80000000u && b == 0xFFFFFFFFu); }
OP div_s(uint32_t a, uint32_t b) { return signed_division_defined(a, b) ? uint32_t(int32_t(a) / int32_t(b)) : 0xDEAD; }
OP rem_s(uint32_t a, uint32_t b) { return signed_division_defined(a, b) ? uint32_t(int32_t(a) % int32_t(b)) : 0xDEAD; }
OP div_by_10(uint32_t a, uint32_t) { return a / 10; }
OP rem_by_10(uint32_t a, uint32_t) { return a % 10; }
OP div_by_big(uint32_t a, uint32_t) { return a / 100000; }
OP and_(uint32_t a, uint32_t b) { return a & b; }
OP or_(uint32_t a, uint32_t b) { return a | b; }
OP xor_(uint32_t a, uint32_t b) { return a ^ b; }
OP and_const(uint32_t a, uint32_t) { return a & 0xFF00FF; }
OP shl(uint32_t a, uint32_t b) { return a << (b & 31); }
OP shr_u(uint32_t a, uint32_t b) { return a >> (b & 31); }
OP shr_s(uint32_t a, uint32_t b) { return uint32_t(int32_t(a) >> (b & 31)); }
OP rotl(uint32_t a, uint32_t b) { return a << (b & 31) | a >> ((32 - (b & 31)) & 31); }
OP rotr(uint32_t a, uint32_t b) { return a >> (b & 31) | a << ((32 - (b & 31)) & 31); }
// Shifts by constants: each count the generator treats its own way.
OP shifts_by_constants(uint32_t a, uint32_t) {
    return (a << 1) ^ (a << 3) ^ (a << 7) ^ (a << 16) ^ (a << 21) ^ (a >> 1) ^ (a >> 5) ^ (a >> 16) ^ (a >> 30) ^
           uint32_t(int32_t(a) >> 2) ^ uint32_t(int32_t(a) >> 9) ^ uint32_t(int32_t(a) >> 17) ^ uint32_t(int32_t(a) >> 31);
}
OP eq(uint32_t a, uint32_t b) { return a == b; }
OP ne(uint32_t a, uint32_t b) { return a != b; }
OP lt_s(uint32_t a, uint32_t b) { return int32_t(a) < int32_t(b); }
OP lt_u(uint32_t a, uint32_t b) { return a < b; }
OP gt_s(uint32_t a, uint32_t b) { return int32_t(a) > int32_t(b); }
OP gt_u(uint32_t a, uint32_t b) { return a > b; }
OP le_s(uint32_t a, uint32_t b) { return int32_t(a) <= int32_t(b); }
OP le_u(uint32_t a, uint32_t b) { return a <= b; }
OP ge_s(uint32_t a, uint32_t b) { return int32_t(a) >= int32_t(b); }
OP ge_u(uint32_t a, uint32_t b) { return a >= b; }
OP eqz(uint32_t a, uint32_t) { return a == 0; }
OP compare_const(uint32_t a, uint32_t) { return (a < 0x12345u) + (int32_t(a) > -5) * 2 + (a == 0x8000u) * 4; }

// Loads of every width and sign from memory the operands fill.
uint8_t bytes[8];
OP loads(uint32_t a, uint32_t b) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(a >> (8 * i));
        bytes[i + 4] = uint8_t(b >> (8 * i));
    }
    const uint8_t* p = bytes + (b & 3);
    int8_t s8 = int8_t(p[1]);
    uint16_t u16 = uint16_t(p[0] | p[1] << 8);
    int16_t s16 = int16_t(u16);
    return uint32_t(s8) ^ u16 ^ (uint32_t(int32_t(s16)) << 3) ^ p[2] ^ ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) >> 1);
}
OP stores(uint32_t a, uint32_t b) {
    uint8_t* p = bytes + (b & 3);
    p[0] = uint8_t(b);
    p[1] = uint8_t(a >> 8);
    uint16_t low = uint16_t(a);
    __builtin_memcpy(bytes + 4, &low, 2);
    return (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24) ^
           bytes[4] ^ uint32_t(bytes[5]) << 8;
}

// An 8-byte copy, which both compilers make one 64-bit load and store.
uint8_t eight[16];
OP copy8(uint32_t a, uint32_t b) {
    for (int i = 0; i < 4; ++i) {
        eight[i] = uint8_t(a >> (8 * i));
        eight[i + 4] = uint8_t(b >> (8 * i));
    }
    __builtin_memcpy(eight + 8, eight, 8);
    const volatile uint8_t* copy = eight + 8;  // read back byte by byte
    return uint32_t(copy[0]) | uint32_t(copy[3]) << 8 | uint32_t(copy[4]) << 16 | uint32_t(copy[7]) << 24;
}

// The branch forms: a switch (a jump table), if and else, a select, loops with a break and a
// continue.
OP switch_(uint32_t a, uint32_t b) {
    switch (a & 15) {
    case 0: return b;
    case 1: return b + 1;
    case 2: return b ^ 0x5555;
    case 3: return b * 3;
    case 5: return ~b;
    case 6: return b >> 3;
    case 7: return 7;
    case 9: return a;
    default: return 0x11;
    }
}
OP if_else(uint32_t a, uint32_t b) {
    if (int32_t(a) < int32_t(b)) return a - b;
    else if (a == b) return 1;
    return b - a;
}
OP select_(uint32_t a, uint32_t b) { return (a & 1 ? a : b) + (int32_t(a) < int32_t(b) ? a : b); }
OP loops(uint32_t a, uint32_t b) {
    uint32_t count = 0;
    for (uint32_t x = a; x; x &= x - 1) ++count;
    for (uint32_t i = 0; i < (b & 31); ++i) {
        if (i == 20) break;
        if (i & 1) continue;
        count += i;
    }
    return count;
}
// The calls through the table go to functions of a type of their own: the code generator takes
// such a call to reach any function of its type in the table, and one of the operations' own
// type would be indirect itself, a recursion without a bound on the stack.
typedef uint32_t (*Mix)(uint32_t, uint32_t, uint32_t);
OP add3(uint32_t a, uint32_t b, uint32_t c) { return a + b + c; }
OP sub3(uint32_t a, uint32_t b, uint32_t c) { return a - b - c; }
OP xor3(uint32_t a, uint32_t b, uint32_t c) { return a ^ b ^ c; }
OP mul_add(uint32_t a, uint32_t b, uint32_t c) { return a * b + c; }
OP indirect(uint32_t a, uint32_t b) {
    static Mix const pick[] = {add3, sub3, xor3, mul_add};
    return pick[b & 3](a, b, 0x12345);
}

const struct {
    const char* name;
    Operation op;
    bool shift;  // edge counts in place of edge values for b
} OPERATIONS[] = {
    {"add", add, false},        {"sub", sub, false},         {"mul", mul, false},
    {"div_u", div_u, false},    {"rem_u", rem_u, false},     {"div_s", div_s, false},
    {"rem_s", rem_s, false},    {"div_by_10", div_by_10, false}, {"rem_by_10", rem_by_10, false},
    {"div_by_big", div_by_big, false}, {"and", and_, false}, {"or", or_, false},
    {"xor", xor_, false},       {"and_const", and_const, false}, {"shl", shl, true},
    {"shr_u", shr_u, true},     {"shr_s", shr_s, true},      {"rotl", rotl, true},
    {"rotr", rotr, true},       {"shifts_by_constants", shifts_by_constants, false},
    {"eq", eq, false},          {"ne", ne, false},           {"lt_s", lt_s, false},
    {"lt_u", lt_u, false},      {"gt_s", gt_s, false},       {"gt_u", gt_u, false},
    {"le_s", le_s, false},      {"le_u", le_u, false},       {"ge_s", ge_s, false},
    {"ge_u", ge_u, false},      {"eqz", eqz, false},         {"compare_const", compare_const, false},
    {"loads", loads, false},    {"stores", stores, false},   {"copy8", copy8, false},   {"switch", switch_, false},
    {"if_else", if_else, false}, {"select", select_, false}, {"loops", loops, false},
    {"indirect", indirect, false},
};

uint32_t edge_values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF8000};
uint32_t edge_counts[] = {0, 1, 15, 16, 17, 31, 32, 33};

char* put_text(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}
char* put_hex(char* at, uint32_t value) {
    *at++ = ' ';
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(value >> shift) & 15];
    return at;
}

uint32_t random_state = 0x2545F491;
uint32_t next_random() {
    random_state ^= random_state << 13;
    random_state ^= random_state >> 17;
    random_state ^= random_state << 5;
    return random_state;
}

}  // namespace

void run_operations(LineSink sink) {
    char line[80];
    const uint32_t edges = sizeof edge_values / sizeof edge_values[0];
    const uint32_t counts = sizeof edge_counts / sizeof edge_counts[0];
    for (const auto& o : OPERATIONS) {
        for (uint32_t i = 0; i < edges; ++i) {
            for (uint32_t j = 0; j < (o.shift ? counts : edges); ++j) {
                uint32_t a = edge_values[i], b = o.shift ? edge_counts[j] : edge_values[j];
                char* at = put_hex(put_hex(put_hex(put_text(line, o.name), a), b), o.op(a, b));
                sink(line, uint16_t(at - line));
            }
        }
        // Random operands, some of them small, since small ones take other paths.
        const uint32_t RANDOM_PAIRS = 3000;
        uint32_t hash = 0;
        for (uint32_t n = 0; n < RANDOM_PAIRS; ++n) {
            uint32_t a = next_random(), b = next_random();
            if (n & 1) b &= 0xFFFF;
            if (n & 2) a >>= next_random() & 31;
            hash = (hash ^ o.op(a, b)) * 0x01000193u;
        }
        char* at = put_hex(put_hex(put_text(put_text(line, o.name), " random"), RANDOM_PAIRS), hash);
        sink(line, uint16_t(at - line));
    }
}
