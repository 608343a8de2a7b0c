// The 8086 code generator. Each WebAssembly function becomes a near procedure with a BP
// frame: parameters above BP (pushed by the caller, lower word first in memory), locals
// below it, 4 bytes each. The operand stack is kept as a list of pending values (constants,
// locals, the pair DX:AX) that are pushed onto the machine stack only when they must be: at a
// call, at the start of a block, or when DX:AX is needed for another value. Pushed values
// always form the bottom of the list. Where control flow meets, a block's result is in DX:AX
// and everything below it is on the machine stack.
#include "w86/codegen.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>

namespace w86 {
namespace {

enum Reg { AX, BX, CX, DX, SI, DI, NO_REG };
const char* const REG_NAMES[] = {"ax", "bx", "cx", "dx", "si", "di"};
const char* const REG_LOW_BYTES[] = {"al", "bl", "cl", "dl", nullptr, nullptr};

// A comparison's jumps: on the high words (taken when they decide the result true) and on the
// low words, compared unsigned.
struct CompareJumps {
    uint8_t op, negation;
    const char* high;
    const char* low;
};
const CompareJumps COMPARES[] = {
    {OP_EQ, OP_NE, nullptr, nullptr}, {OP_NE, OP_EQ, nullptr, nullptr}, {OP_LT_S, OP_GE_S, "jl", "jb"},
    {OP_LT_U, OP_GE_U, "jb", "jb"},   {OP_GT_S, OP_LE_S, "jg", "ja"},   {OP_GT_U, OP_LE_U, "ja", "ja"},
    {OP_LE_S, OP_GT_S, "jl", "jbe"},  {OP_LE_U, OP_GT_U, "jb", "jbe"},  {OP_GE_S, OP_LT_S, "jg", "jae"},
    {OP_GE_U, OP_LT_U, "ja", "jae"},
};
const CompareJumps& compare_jumps(uint8_t op) { return COMPARES[op - OP_EQ]; }

// The intrinsics: imports of the module "i86" that expand in place.
enum Intrinsic { IN8, IN16, OUT8, OUT16, WAIT8, FAR_READ8, FAR_READ16, FAR_READ32, GET_VECTOR, SET_VECTOR,
                 IRET_HANDLER, END_HANDLER, FLAGS, TIMER_COUNT, COPY, COPY_BACK, FILL };
const struct {
    const char* name;
    Intrinsic intrinsic;
    uint8_t params;
    bool result;
} INTRINSICS[] = {
    {"in8", IN8, 1, true},           {"in16", IN16, 1, true},           {"out8", OUT8, 2, false},
    {"wait8", WAIT8, 3, true},
    {"out16", OUT16, 2, false},      {"far_read8", FAR_READ8, 2, true}, {"far_read16", FAR_READ16, 2, true},
    {"far_read32", FAR_READ32, 2, true}, {"get_vector", GET_VECTOR, 1, true}, {"set_vector", SET_VECTOR, 3, false},
    {"iret_handler", IRET_HANDLER, 0, true}, {"end_handler", END_HANDLER, 0, true}, {"flags", FLAGS, 0, true},
    {"timer_count", TIMER_COUNT, 0, true},
    {"copy", COPY, 3, false}, {"copy_back", COPY_BACK, 3, false},
    {"fill", FILL, 3, false},
};

// The function the handler of i86.end_handler calls.
const char* const END_HANDLER_CALLS = "ctrl_c_exit";

// Machine stack beyond the frames: the most a sequence of a function pushes for a moment (an
// INT's registers and the CPU's flags and return address, a division routine's own), DOS's far
// call of the Ctrl-C handler with the handler's call, and what the BIOS's and DOS's services
// and hardware interrupts (the timer, the keyboard, a resident program on them) may push.
constexpr uint32_t PASSING_PUSH_BYTES = 16;
constexpr uint32_t BREAK_CALL_BYTES = 8;
constexpr uint32_t INTERRUPT_STACK_BYTES = 1024;

// The routines the generated code calls, each emitted once when used.
enum Helper { MUL32, DIVU32, DIVS32, SHL32, SHR32, SAR32, ROTL32, ROTR32, HELPER_COUNT };

// A pending value of the operand stack.
enum class Kind { MEM, CONST, LOCAL, REG };
struct Entry {
    Kind kind;
    uint32_t size = 4;
    uint64_t value = 0;  // CONST
    uint32_t local = 0;  // LOCAL
    bool zero_high = false;  // REG: the high word is 0 and DX has not been set
};

struct State {
    std::vector<Entry> stack;
    uint32_t pushed = 0;  // bytes of the entries on the machine stack
};

enum FrameKind { FRAME_BLOCK, FRAME_LOOP, FRAME_IF, FRAME_FUNCTION };
struct Frame {
    FrameKind kind;
    int label, else_label;
    size_t depth;     // entries below the frame, all on the machine stack
    uint32_t pushed;  // their bytes
    bool result;
    bool dead_entry;  // entered in unreachable code: nothing of it is emitted
    bool has_else = false, used = false;
};

// Operand texts of a 32-bit value for an instruction: two registers, two memory words or two
// immediates.
struct Operand {
    std::string low, high;
    bool immediate = false;
    uint32_t value = 0;
};

// At most how many bytes NASM makes of one line of the generated code: an opcode and ModR/M
// byte, a displacement, a segment prefix, an immediate word.
uint32_t max_bytes(const char* line) {
    std::string text = line;
    size_t space = text.find(' ');
    std::string mnemonic = text.substr(0, space);
    if (mnemonic[0] == 'j' || mnemonic == "call" || mnemonic == "loop" || mnemonic == "ret") return 5;
    bool immediate = false;
    for (size_t comma = text.find(", "); comma != std::string::npos; comma = text.find(", ", comma + 1)) {
        std::string operand = text.substr(comma + 2);
        bool reg = operand.size() == 2 && operand.find_first_of("[") == std::string::npos &&
                   std::string("ax bx cx dx si di sp bp al ah bl bh cl ch dl dh es ds cs ss").find(operand) !=
                       std::string::npos;
        if (!reg && operand[0] != '[') immediate = true;
    }
    size_t open = text.find('[');
    if (open == std::string::npos) return immediate ? 4 : 2;
    uint32_t bytes = 2 + (text.find(':', open) != std::string::npos ? 1 : 0) + (immediate ? 2 : 0);
    size_t sign = text.find_first_of("+-", open);
    if (sign == std::string::npos) {
        bool register_only = text.compare(open, 3, "[bx") == 0 || text.compare(open, 3, "[si") == 0 ||
                             text.compare(open, 3, "[di") == 0;
        return bytes + (register_only ? 0 : 2);
    }
    char* end = nullptr;
    long disp = strtol(text.c_str() + sign, &end, 0);
    bool number = end > text.c_str() + sign + 1;
    return bytes + (number && disp >= -128 && disp <= 127 ? 1 : 2);
}

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
    return text;
}

std::string signed_offset(int value) {
    char text[16];
    snprintf(text, sizeof text, "%+d", value);
    return text;
}

class Generator {
public:
    Generator(const Module& m, const Options& o, std::string* out, std::string* error)
        : m_(m), options_(o), out_(*out), error_(*error) {}
    bool run();
    StackUse stack_use;  // set by run

private:
    const Module& m_;
    const Options& options_;
    std::string& out_;
    std::string& error_;
    bool failed_ = false;

    // The data segment: linear memory from 0, the mutable globals, the machine stack.
    uint32_t data_end_ = 0, memory_end_ = 0, globals_at_ = 0, globals_end_ = 0, stack_top_ = 0;
    std::vector<uint32_t> global_address_;
    bool used_helpers_[HELPER_COUNT] = {};
    std::set<uint32_t> call_tables_;  // function types called through the table; label T<type>
    int labels_ = 0;

    // The function being translated.
    const Function* function_ = nullptr;
    std::vector<int> local_offset_;
    uint32_t locals_bytes_ = 0, param_bytes_ = 0;
    uint32_t max_pushed_ = 0;  // the most bytes of operands on the machine stack at once
    std::vector<uint32_t> machine_frames_;  // per defined function, for the stack bound
    State state_;
    std::vector<Frame> frames_;
    bool dead_ = false;
    int pending_compare_ = -1;
    bool skip_next_ = false;
    size_t at_ = 0;  // the instruction being translated, for messages

    // Each function is translated twice. The first pass notes where every label and every
    // conditional branch fell, in bytes at most; the second makes a branch one conditional
    // jump where its target is surely within a short jump's reach (the second pass's code
    // between the two is no longer than the first's).
    bool first_pass_ = true;
    uint32_t bytes_ = 0;
    std::map<int, uint32_t> label_line_;
    std::vector<uint32_t> site_line_;
    size_t site_ = 0;
    bool near_site(int label);

    bool fail(const std::string& message) {
        if (!failed_)
            error_ = function_ ? function_->name + ", instruction " + std::to_string(at_) + " (opcode " +
                                     hex(at_ < function_->body.size() ? function_->body[at_].op : 0) + "): " + message
                               : message;
        failed_ = true;
        return false;
    }
    void emit(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out_ += "    ";
        out_ += text;
        out_ += '\n';
        bytes_ += max_bytes(text);
    }
    void place(int label) {
        out_ += "L" + std::to_string(label) + ":\n";
        if (first_pass_) label_line_[label] = bytes_;
    }
    int new_label() { return labels_++; }
    // An i32 index in CX:BX: to inside when it is below n, else on to outside.
    void jump_if_index_below(uint32_t n, int inside, int outside) {
        emit("test cx, cx");
        emit("jnz %s", label_name(outside).c_str());
        emit("cmp bx, %u", n);
        emit("jb %s", label_name(inside).c_str());
    }
    std::string label_name(int label) { return "L" + std::to_string(label); }

    bool lay_out_memory();
    bool bound_stacks(uint32_t entry, const Export* break_handler);
    void emit_header_and_start();
    void emit_helpers();
    void emit_call_tables();
    void emit_data();
    bool translate(uint32_t index, const Function& f);
    void translate_body(const Function& f, const FuncType& type);
    bool visit(const Insn& insn, const Insn* next);

    // The operand stack.
    Entry take() {
        Entry e = state_.stack.back();
        state_.stack.pop_back();
        return e;
    }
    void push(Entry e) { state_.stack.push_back(e); }
    void push_reg(bool zero_high = false) {
        Entry e{Kind::REG};
        e.zero_high = zero_high;
        push(e);
    }
    std::string local_word(uint32_t local, int add) {
        return "word [bp" + signed_offset(local_offset_[local] + add) + "]";
    }
    void flush_upto(size_t last);
    void flush_all() {
        if (!state_.stack.empty()) flush_upto(state_.stack.size() - 1);
    }
    void free_ax();
    void set_reg(Reg r, uint32_t value);
    void move_from_pair(Reg low, Reg high, bool zero_high = false);
    void load(const Entry& e, Reg low, Reg high, Reg trash);
    struct Target {
        Entry e;
        Reg low, high;
    };
    void load_operands(const std::vector<Target>& top_first);
    Operand operand_of(const Entry& b);
    void drop_bytes(uint32_t bytes);
    void store_to(const Entry& e, const std::string& low, const std::string& high);

    // Control flow.
    Frame& frame_at(uint32_t depth) { return frames_[frames_.size() - 1 - depth]; }
    void transfer(Frame& target);
    void epilogue();
    void make_canonical(const Frame& f);
    size_t condition_operands() const { return pending_compare_ >= 0 && pending_compare_ != OP_EQZ ? 2 : 1; }
    void condition_jump(bool sense, int label);
    void compare_jump(uint8_t op, const Operand& a, const Operand& b, int label);
    void end_frame();
    void else_frame();
    void branch_table(const Insn& insn);
    bool transfer_is_jump(const Frame& target) const;
    bool in_place_update(uint8_t op, const Insn* next);
    bool set_wide_local(const Insn& insn);

    // Operations.
    void binary(uint8_t op);
    void shift_by_constant(uint8_t op, uint32_t count);
    void divide(uint8_t op);
    void compare_value();
    void load_memory(const Insn& insn);
    void store_memory(const Insn& insn);
    bool memory_operand(const Entry& address, uint32_t offset, uint32_t width, std::string* text);
    bool call(uint32_t index);
    bool call_indirect(uint32_t type);
    bool intrinsic(const Import& im, const FuncType& type);
    void wait_loop(const Entry& count, const char* expected);
    void software_interrupt(uint8_t vector);
};

// Registers ------------------------------------------------------------------------------

void Generator::set_reg(Reg r, uint32_t value) {
    if (value == 0) emit("xor %s, %s", REG_NAMES[r], REG_NAMES[r]);
    else emit("mov %s, %s", REG_NAMES[r], hex(value).c_str());
}

// DX:AX into low and high (high may be NO_REG); with zero_high, AX and a 0.
void Generator::move_from_pair(Reg low, Reg high, bool zero_high) {
    if (zero_high) {
        if (low != AX) emit("mov %s, ax", REG_NAMES[low]);
        if (high != NO_REG) emit("xor %s, %s", REG_NAMES[high], REG_NAMES[high]);
        return;
    }
    if (low == AX && (high == DX || high == NO_REG)) return;
    if (low == DX && high == AX) {
        emit("xchg ax, dx");
    } else if (low == DX) {
        if (high != NO_REG) emit("mov %s, dx", REG_NAMES[high]);
        emit("mov dx, ax");
    } else if (high == AX) {
        emit("mov %s, ax", REG_NAMES[low]);
        emit("mov ax, dx");
    } else {
        if (low != AX) emit("mov %s, ax", REG_NAMES[low]);
        if (high != NO_REG && high != DX) emit("mov %s, dx", REG_NAMES[high]);
    }
}

void Generator::load(const Entry& e, Reg low, Reg high, Reg trash) {
    if (e.size != 4) {
        fail("a 64-bit value used other than by a store");
        return;
    }
    switch (e.kind) {
    case Kind::CONST:
        set_reg(low, uint32_t(e.value) & 0xFFFF);
        if (high != NO_REG) set_reg(high, uint32_t(e.value) >> 16);
        break;
    case Kind::LOCAL:
        emit("mov %s, %s", REG_NAMES[low], local_word(e.local, 0).c_str());
        if (high != NO_REG) emit("mov %s, %s", REG_NAMES[high], local_word(e.local, 2).c_str());
        break;
    case Kind::REG: move_from_pair(low, high, e.zero_high); break;
    case Kind::MEM:
        emit("pop %s", REG_NAMES[low]);
        emit("pop %s", REG_NAMES[high != NO_REG ? high : trash]);
        state_.pushed -= 4;
        break;
    }
}

// Loads taken entries (the former top first) into their registers: the one in DX:AX first,
// so that no other load overwrites it, then the rest in stack order, so that pops come right.
void Generator::load_operands(const std::vector<Target>& top_first) {
    bool used[NO_REG] = {};
    for (const Target& t : top_first) {
        used[t.low] = true;
        if (t.high != NO_REG) used[t.high] = true;
    }
    Reg trash = NO_REG;
    for (Reg r : {DI, SI, BX, CX})
        if (!used[r] && trash == NO_REG) trash = r;
    for (const Target& t : top_first)
        if (t.e.kind == Kind::REG) move_from_pair(t.low, t.high, t.e.zero_high);
    for (const Target& t : top_first)
        if (t.e.kind != Kind::REG) load(t.e, t.low, t.high, trash);
}

// Pushes the pending entries up to and including last onto the machine stack.
void Generator::flush_upto(size_t last) {
    for (size_t i = 0; i <= last; ++i) {
        Entry& e = state_.stack[i];
        switch (e.kind) {
        case Kind::MEM: continue;
        case Kind::CONST:
            for (int word = int(e.size / 2) - 1; word >= 0; --word) {
                uint32_t value = uint32_t(e.value >> (16 * word)) & 0xFFFF;
                if (word == int(e.size / 2) - 1 || value != (uint32_t(e.value >> (16 * (word + 1))) & 0xFFFF))
                    set_reg(DI, value);
                emit("push di");
            }
            break;
        case Kind::LOCAL:
            for (int word = int(e.size / 2) - 1; word >= 0; --word)
                emit("push %s", local_word(e.local, 2 * word).c_str());
            break;
        case Kind::REG:
            if (e.zero_high) emit("xor dx, dx");
            emit("push dx");
            emit("push ax");
            break;
        }
        e.kind = Kind::MEM;
        e.zero_high = false;
        state_.pushed += e.size;
        max_pushed_ = std::max(max_pushed_, state_.pushed);
    }
}

// DX:AX is about to receive a new value: the pending one there goes to the machine stack.
void Generator::free_ax() {
    for (size_t i = 0; i < state_.stack.size(); ++i)
        if (state_.stack[i].kind == Kind::REG) flush_upto(i);
}

// The second operand of an operation on DX:AX: an immediate, a local's words or BX and CX.
Operand Generator::operand_of(const Entry& b) {
    Operand o;
    if (b.kind == Kind::CONST) {
        o.immediate = true;
        o.value = uint32_t(b.value);
        o.low = hex(o.value & 0xFFFF);
        o.high = hex(o.value >> 16);
    } else if (b.kind == Kind::LOCAL) {
        o.low = local_word(b.local, 0);
        o.high = local_word(b.local, 2);
    } else {
        load(b, BX, CX, DI);
        o.low = "bx";
        o.high = "cx";
    }
    return o;
}

void Generator::drop_bytes(uint32_t bytes) {
    if (bytes == 0) return;
    if (bytes <= 4) {
        for (uint32_t i = 0; i < bytes; i += 2) emit("pop di");
    } else {
        emit("add sp, %u", bytes);
    }
}

void Generator::store_to(const Entry& e, const std::string& low, const std::string& high) {
    switch (e.kind) {
    case Kind::CONST:
        emit("mov %s, %s", low.c_str(), hex(uint32_t(e.value) & 0xFFFF).c_str());
        emit("mov %s, %s", high.c_str(), hex(uint32_t(e.value) >> 16).c_str());
        break;
    case Kind::LOCAL:
        emit("mov bx, %s", local_word(e.local, 0).c_str());
        emit("mov cx, %s", local_word(e.local, 2).c_str());
        emit("mov %s, bx", low.c_str());
        emit("mov %s, cx", high.c_str());
        break;
    case Kind::REG:
        emit("mov %s, ax", low.c_str());
        if (e.zero_high) emit("mov %s, 0", high.c_str());
        else emit("mov %s, dx", high.c_str());
        break;
    case Kind::MEM:
        emit("pop %s", low.c_str());
        emit("pop %s", high.c_str());
        state_.pushed -= 4;
        break;
    }
}

// Control flow -----------------------------------------------------------------------------

void Generator::epilogue() {
    if (locals_bytes_ + state_.pushed > 0) emit("mov sp, bp");
    emit("pop bp");
    if (param_bytes_) emit("ret %u", param_bytes_);
    else emit("ret");
}

// A branch to target from the current state, which the caller keeps or discards.
void Generator::transfer(Frame& target) {
    bool result = target.kind != FRAME_LOOP && target.result;
    if (result) load(take(), AX, DX, DI);
    if (target.kind == FRAME_FUNCTION) {
        epilogue();
        return;
    }
    target.used = true;
    drop_bytes(state_.pushed - target.pushed);
    emit("jmp %s", label_name(target.label).c_str());
}

// At the end of a block that control reaches by more than one way: the result in DX:AX.
void Generator::make_canonical(const Frame& f) {
    if (f.result) {
        Entry e = take();
        load(e, AX, DX, DI);
    }
    drop_bytes(state_.pushed - f.pushed);
    state_.stack.resize(f.depth);
    state_.pushed = f.pushed;
    if (f.result) push_reg();
}

// Whether the branch site being translated reaches label with short jumps. Each call is one
// site, in the same order in both passes.
bool Generator::near_site(int label) {
    size_t site = site_++;
    if (first_pass_) {
        site_line_.push_back(bytes_);
        return false;
    }
    auto at = label_line_.find(label);
    if (site >= site_line_.size() || at == label_line_.end()) return false;
    uint32_t from = site_line_[site], to = at->second;
    // The site's own jumps come within its first bytes; a short jump reaches 127 forwards
    // and 128 back from its end.
    const uint32_t SITE_BYTES = 32, SHORT_REACH = 120;
    uint32_t distance = to > from ? to - from : from + SITE_BYTES - to;
    return distance <= SHORT_REACH;
}

// A branch that needs nothing but the jump: no result to move and nothing to pop.
bool Generator::transfer_is_jump(const Frame& target) const {
    if (target.kind == FRAME_FUNCTION) return false;
    bool result = target.kind != FRAME_LOOP && target.result;
    if (result && (state_.stack.empty() || state_.stack.back().kind != Kind::REG || state_.stack.back().zero_high))
        return false;
    return state_.pushed == target.pushed;
}

void Generator::compare_jump(uint8_t op, const Operand& a, const Operand& b, int label) {
    const CompareJumps& c = compare_jumps(op);
    std::string target = label_name(label);
    if (op == OP_EQ || op == OP_NE) {
        if (b.immediate && b.value == 0 && a.low == "ax") {
            emit("or ax, dx");
            emit("%s %s", op == OP_EQ ? "jz" : "jnz", target.c_str());
            return;
        }
        int skip = new_label();
        emit("cmp %s, %s", a.low.c_str(), b.low.c_str());
        emit("jne %s", (op == OP_EQ ? label_name(skip) : target).c_str());
        emit("cmp %s, %s", a.high.c_str(), b.high.c_str());
        emit("%s %s", op == OP_EQ ? "je" : "jne", target.c_str());
        if (op == OP_EQ) place(skip);
        return;
    }
    int skip = new_label();
    emit("cmp %s, %s", a.high.c_str(), b.high.c_str());
    emit("%s %s", c.high, target.c_str());
    emit("jne %s", label_name(skip).c_str());
    emit("cmp %s, %s", a.low.c_str(), b.low.c_str());
    emit("%s %s", c.low, target.c_str());
    place(skip);
}

// Takes the condition (a value, or the operands of the pending comparison) and jumps to the
// near label when it is sense.
void Generator::condition_jump(bool sense, int label) {
    int op = pending_compare_;
    pending_compare_ = -1;
    if (op == OP_EQZ) {
        op = -1;
        sense = !sense;
    }
    if (op < 0) {
        Entry c = take();
        switch (c.kind) {
        case Kind::CONST:
            if ((uint32_t(c.value) != 0) == sense) emit("jmp %s", label_name(label).c_str());
            return;
        case Kind::REG:
            if (c.zero_high) emit("test ax, ax");
            else emit("or ax, dx");
            break;
        case Kind::LOCAL:
            emit("mov bx, %s", local_word(c.local, 0).c_str());
            emit("or bx, %s", local_word(c.local, 2).c_str());
            break;
        case Kind::MEM:
            load(c, BX, CX, DI);
            emit("or bx, cx");
            break;
        }
        emit("%s %s", sense ? "jnz" : "jz", label_name(label).c_str());
        return;
    }
    Entry b = take();
    Entry a = take();
    free_ax();
    if (!sense) op = compare_jumps(uint8_t(op)).negation;
    if (a.kind == Kind::REG && a.zero_high && b.kind == Kind::CONST && (uint32_t(b.value) >> 16) == 0) {
        // Both below 64 Ki: signed or not, the low words decide.
        static const char* const jumps[] = {"je", "jne", "jb", "jb", "ja", "ja", "jbe", "jbe", "jae", "jae"};
        emit("cmp ax, %s", hex(uint32_t(b.value)).c_str());
        emit("%s %s", jumps[op - OP_EQ], label_name(label).c_str());
        return;
    }
    if (a.kind == Kind::REG && a.zero_high && b.kind == Kind::LOCAL && (op == OP_EQ || op == OP_NE)) {
        int skip = new_label();
        emit("cmp ax, %s", local_word(b.local, 0).c_str());
        emit("jne %s", label_name(op == OP_EQ ? skip : label).c_str());
        emit("cmp %s, 0", local_word(b.local, 2).c_str());
        emit("%s %s", op == OP_EQ ? "je" : "jne", label_name(label).c_str());
        if (op == OP_EQ) place(skip);
        return;
    }
    Operand bo = operand_of(b);
    Operand ao;
    if (a.kind == Kind::LOCAL && !(b.kind == Kind::LOCAL)) {
        ao.low = local_word(a.local, 0);
        ao.high = local_word(a.local, 2);
    } else {
        load(a, AX, DX, DI);
        ao.low = "ax";
        ao.high = "dx";
    }
    compare_jump(uint8_t(op), ao, bo, label);
}

void Generator::compare_value() {
    int yes = new_label(), done = new_label();
    if (pending_compare_ < 0 || pending_compare_ == OP_EQZ) {
        // The value's entry is taken by condition_jump; DX:AX receives the result.
        Entry c = state_.stack.back();
        if (c.kind != Kind::REG) {
            state_.stack.pop_back();
            free_ax();
            push(c);
        }
    }
    condition_jump(true, yes);
    emit("xor ax, ax");
    emit("jmp short %s", label_name(done).c_str());
    place(yes);
    emit("mov ax, 1");
    place(done);
    push_reg(true);
}

void Generator::else_frame() {
    Frame& f = frames_.back();
    if (!dead_ && !f.dead_entry) transfer(f);
    if (!f.dead_entry) {
        place(f.else_label);
        state_.stack.resize(f.depth);
        state_.pushed = f.pushed;
    }
    f.has_else = true;
    dead_ = f.dead_entry;
}

void Generator::end_frame() {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.dead_entry) return;
    if (f.kind == FRAME_FUNCTION) {
        if (!dead_) {
            if (f.result) load(take(), AX, DX, DI);
            epilogue();
        }
        return;
    }
    if (f.kind == FRAME_LOOP) return;  // falls through as it stands; its label is at the start
    bool joins = f.used || (f.kind == FRAME_IF && !f.has_else);
    if (!dead_) {
        if (joins) make_canonical(f);
    } else if (joins) {
        state_.stack.resize(f.depth);
        state_.pushed = f.pushed;
        if (f.result) push_reg();
    }
    if (f.kind == FRAME_IF && !f.has_else) place(f.else_label);
    if (joins) place(f.label);
    dead_ = dead_ && !joins;
}

void Generator::branch_table(const Insn& insn) {
    Entry index = take();
    load(index, BX, CX, DI);
    int table = new_label(), in_range = new_label(), outside = new_label();
    uint32_t count = uint32_t(insn.targets.size() - 1);
    jump_if_index_below(count, in_range, outside);
    place(outside);
    // The default's stub is first, right after the jump to it.
    std::map<uint32_t, int> stub_for_depth;
    for (uint32_t depth : insn.targets)
        if (!stub_for_depth.count(depth)) stub_for_depth[depth] = new_label();
    emit("jmp %s", label_name(stub_for_depth[insn.targets.back()]).c_str());
    place(in_range);
    emit("shl bx, 1");
    emit("jmp [cs:%s+bx]", label_name(table).c_str());
    place(table);
    for (uint32_t i = 0; i < count; ++i) emit("dw %s", label_name(stub_for_depth[insn.targets[i]]).c_str());
    for (const auto& [depth, stub] : stub_for_depth) {
        place(stub);
        State saved = state_;
        transfer(frame_at(depth));
        state_ = saved;
    }
    dead_ = true;
}

// Operations -------------------------------------------------------------------------------

void Generator::binary(uint8_t op) {
    Entry b = take();
    Entry a = take();
    bool commutative = op == OP_ADD || op == OP_AND || op == OP_OR || op == OP_XOR;
    if (commutative && b.kind == Kind::REG && a.kind != Kind::MEM) std::swap(a, b);
    free_ax();
    Operand bo;
    if (b.kind == Kind::REG || b.kind == Kind::MEM) {
        load_operands({{b, BX, CX}, {a, AX, DX}});
        bo.low = "bx";
        bo.high = "cx";
    } else {
        bo = operand_of(b);
        bool keeps_zero_high = a.kind == Kind::REG && a.zero_high && bo.immediate && (bo.value >> 16) == 0 &&
                               (op == OP_AND || op == OP_OR || op == OP_XOR);
        if (keeps_zero_high) {
            if (!(op == OP_AND && (bo.value & 0xFFFF) == 0xFFFF) && !(op != OP_AND && bo.value == 0))
                emit("%s ax, %s", op == OP_AND ? "and" : op == OP_OR ? "or" : "xor", bo.low.c_str());
            push_reg(true);
            return;
        }
        load(a, AX, DX, DI);
    }
    const char* low_op = op == OP_ADD ? "add" : op == OP_SUB ? "sub" : op == OP_AND ? "and" : op == OP_OR ? "or" : "xor";
    const char* high_op = op == OP_ADD ? "adc" : op == OP_SUB ? "sbb" : low_op;
    uint32_t low = bo.value & 0xFFFF, high = bo.value >> 16;
    bool skip_low = bo.immediate && ((op != OP_AND && low == 0) || (op == OP_AND && low == 0xFFFF));
    bool skip_high = bo.immediate && op != OP_ADD && op != OP_SUB &&
                     ((op != OP_AND && high == 0) || (op == OP_AND && high == 0xFFFF));
    if (bo.immediate && op == OP_AND && low == 0) emit("xor ax, ax");
    else if (!skip_low) emit("%s ax, %s", low_op, bo.low.c_str());
    bool zero_high = bo.immediate && op == OP_AND && high == 0;
    if (zero_high) {
    } else if (skip_low && (op == OP_ADD || op == OP_SUB)) {
        emit("%s dx, %s", low_op, bo.high.c_str());
    } else if (!skip_high) {
        emit("%s dx, %s", high_op, bo.high.c_str());
    }
    push_reg(zero_high);
}

void Generator::shift_by_constant(uint8_t op, uint32_t count) {
    count &= 31;
    const char* left = op == OP_SHL ? "shl" : op == OP_SHR_S ? "sar" : "shr";
    if (count >= 16) {
        if (op == OP_SHL) {
            emit("mov dx, ax");
            emit("xor ax, ax");
        } else {
            emit("mov ax, dx");
            if (op == OP_SHR_S) emit("cwd");
            else emit("xor dx, dx");
        }
        count -= 16;
        const char* word = op == OP_SHL ? "dx" : "ax";
        if (count <= 2) {
            for (uint32_t i = 0; i < count; ++i) emit("%s %s, 1", left, word);
        } else if (count) {
            emit("mov cl, %u", count);
            emit("%s %s, cl", left, word);
        }
        return;
    }
    if (count == 0) return;
    if (count <= 3) {
        for (uint32_t i = 0; i < count; ++i) {
            if (op == OP_SHL) {
                emit("shl ax, 1");
                emit("rcl dx, 1");
            } else {
                emit("%s dx, 1", left);
                emit("rcr ax, 1");
            }
        }
        return;
    }
    // The word that moves across: its bits shifted the other way by 16 - count.
    const char* from = op == OP_SHL ? "ax" : "dx";
    const char* into = op == OP_SHL ? "dx" : "ax";
    emit("mov bx, %s", from);
    emit("mov cl, %u", 16 - count);
    emit("%s bx, cl", op == OP_SHL ? "shr" : "shl");
    emit("mov cl, %u", count);
    emit("%s %s, cl", op == OP_SHL ? "shl" : "shr", into);
    emit("or %s, bx", into);
    emit("%s %s, cl", left, from);
}

void Generator::divide(uint8_t op) {
    Entry b = take();
    Entry a = take();
    free_ax();
    bool unsigned_op = op == OP_DIV_U || op == OP_REM_U;
    uint32_t divisor = uint32_t(b.value);
    if (unsigned_op && b.kind == Kind::CONST && divisor != 0 && divisor <= 0xFFFF) {
        // Two 32/16 divisions: the high word, then the remainder with the low word.
        load(a, AX, DX, DI);
        set_reg(BX, divisor);
        emit("mov cx, ax");
        emit("mov ax, dx");
        emit("xor dx, dx");
        emit("div bx");
        emit("xchg ax, cx");
        emit("div bx");
        if (op == OP_DIV_U) {
            emit("mov dx, cx");
        } else {
            emit("mov ax, dx");
            emit("xor dx, dx");
        }
        push_reg();
        return;
    }
    load_operands({{b, BX, CX}, {a, AX, DX}});
    Helper h = unsigned_op ? DIVU32 : DIVS32;
    used_helpers_[h] = true;
    emit("call %s", unsigned_op ? "divu32" : "divs32");
    if (op == OP_REM_U || op == OP_REM_S) {
        emit("mov ax, bx");
        emit("mov dx, cx");
    }
    push_reg();
}

// An i64 local set or teed: its four words moved from a constant, another local or the
// machine stack.
bool Generator::set_wide_local(const Insn& insn) {
    Entry e = take();
    if (e.size != 8) return fail("an i64 local set from a narrower value");
    for (const Entry& other : state_.stack)
        if (other.kind == Kind::LOCAL && other.local == insn.a) {
            flush_all();
            break;
        }
    for (int word = 0; word < 4; ++word) {
        std::string to = local_word(insn.a, 2 * word);
        if (e.kind == Kind::CONST) {
            emit("mov %s, %s", to.c_str(), hex(uint32_t(e.value >> (16 * word)) & 0xFFFF).c_str());
        } else if (e.kind == Kind::LOCAL) {
            if (e.local == insn.a) break;
            emit("mov cx, %s", local_word(e.local, 2 * word).c_str());
            emit("mov %s, cx", to.c_str());
        } else {
            emit("pop %s", to.c_str());
        }
    }
    if (e.kind == Kind::MEM) state_.pushed -= 8;
    if (insn.op == OP_LOCAL_TEE) push(Entry{Kind::LOCAL, 8, 0, insn.a});
    return !failed_;
}

// local x = x op b, with b a constant or DX:AX: the operation on the local's words in place.
bool Generator::in_place_update(uint8_t op, const Insn* next) {
    if (!next || (next->op != OP_LOCAL_SET && next->op != OP_LOCAL_TEE)) return false;
    size_t n = state_.stack.size();
    if (n < 2) return false;
    const Entry& a = state_.stack[n - 2];
    const Entry& b = state_.stack[n - 1];
    uint32_t x = next->a;
    if (a.kind != Kind::LOCAL || a.local != x || (b.kind != Kind::CONST && b.kind != Kind::REG)) return false;
    for (size_t i = 0; i + 2 < n; ++i)
        if (state_.stack[i].kind == Kind::LOCAL && state_.stack[i].local == x) return false;
    Entry value = take();
    take();
    std::string low = local_word(x, 0), high = local_word(x, 2);
    bool carries = op == OP_ADD || op == OP_SUB;
    const char* low_op = op == OP_ADD ? "add" : op == OP_SUB ? "sub" : op == OP_AND ? "and" : op == OP_OR ? "or" : "xor";
    const char* high_op = op == OP_ADD ? "adc" : op == OP_SUB ? "sbb" : low_op;
    if (value.kind == Kind::CONST) {
        uint32_t v = uint32_t(value.value), vl = v & 0xFFFF, vh = v >> 16;
        uint32_t identity = op == OP_AND ? 0xFFFF : 0;
        if (carries && vl == 0) {
            if (vh) emit("%s %s, %s", low_op, high.c_str(), hex(vh).c_str());
        } else {
            if (vl != identity) emit("%s %s, %s", low_op, low.c_str(), hex(vl).c_str());
            if (carries || vh != identity) emit("%s %s, %s", high_op, high.c_str(), hex(vh).c_str());
        }
    } else {
        emit("%s %s, ax", low_op, low.c_str());
        if (!value.zero_high) emit("%s %s, dx", high_op, high.c_str());
        else if (carries) emit("%s %s, 0", high_op, high.c_str());
        else if (op == OP_AND) emit("mov %s, 0", high.c_str());
    }
    if (next->op == OP_LOCAL_TEE) push(Entry{Kind::LOCAL, 4, 0, x});
    skip_next_ = true;
    return true;
}

bool Generator::memory_operand(const Entry& address, uint32_t offset, uint32_t width, std::string* text) {
    if (address.kind == Kind::CONST) {
        uint64_t at = uint32_t(address.value) + uint64_t(offset);
        if (at + width > 0x10000) return fail("a constant address past 64 KiB (" + hex(at) + ")");
        *text = "[" + hex(at) + "]";
        return true;
    }
    if (offset >= 0x10000) return fail("an address offset past 64 KiB (" + hex(offset) + ")");
    if (address.kind == Kind::LOCAL) emit("mov bx, %s", local_word(address.local, 0).c_str());
    else if (address.kind == Kind::REG) emit("mov bx, ax");
    else load(address, BX, NO_REG, SI);
    *text = offset ? "[bx+" + hex(offset) + "]" : "[bx]";
    return true;
}

std::string plus(const std::string& memory, int add) {
    return memory.substr(0, memory.size() - 1) + "+" + std::to_string(add) + "]";
}

void Generator::load_memory(const Insn& insn) {
    Entry address = take();
    if (insn.op == OP_LOAD64) {
        // A 64-bit value only moves (a copy of 8 bytes): straight onto the machine stack.
        flush_all();
        std::string at;
        if (!memory_operand(address, insn.b, 8, &at)) return;
        for (int word = 3; word >= 0; --word) emit("push word %s", word ? plus(at, 2 * word).c_str() : at.c_str());
        push(Entry{Kind::MEM, 8});
        state_.pushed += 8;
        max_pushed_ = std::max(max_pushed_, state_.pushed);
        return;
    }
    free_ax();
    uint32_t width = insn.op == OP_LOAD32 ? 4 : insn.op == OP_LOAD16_S || insn.op == OP_LOAD16_U ? 2 : 1;
    std::string at;
    if (!memory_operand(address, insn.b, width, &at)) return;
    switch (insn.op) {
    case OP_LOAD32:
        emit("mov ax, %s", at.c_str());
        emit("mov dx, %s", plus(at, 2).c_str());
        break;
    case OP_LOAD16_U: emit("mov ax, %s", at.c_str()); break;
    case OP_LOAD16_S:
        emit("mov ax, %s", at.c_str());
        emit("cwd");
        break;
    case OP_LOAD8_U:
        emit("mov al, %s", at.c_str());
        emit("xor ah, ah");
        break;
    case OP_LOAD8_S:
        emit("mov al, %s", at.c_str());
        emit("cbw");
        emit("cwd");
        break;
    }
    push_reg(insn.op == OP_LOAD16_U || insn.op == OP_LOAD8_U);
}

void Generator::store_memory(const Insn& insn) {
    Entry value = take();
    Entry address = take();
    uint32_t width = insn.op == OP_STORE64 ? 8 : insn.op == OP_STORE32 ? 4 : insn.op == OP_STORE16 ? 2 : 1;
    if ((insn.op == OP_STORE64) != (value.size == 8)) {
        fail("a 64-bit value stored as a narrower one, or the other way round");
        return;
    }
    if (value.kind == Kind::MEM && value.size == 8) {
        if (address.kind != Kind::MEM) {
            fail("a 64-bit value on the machine stack above an address that is not");
            return;
        }
        // The address lies under the 8 bytes on the machine stack (what is under a pushed
        // value is pushed too).
        emit("mov si, sp");
        emit("mov bx, [si+8]");
        std::string at = insn.b ? "[bx+" + hex(insn.b) + "]" : "[bx]";
        if (insn.b >= 0x10000) {
            fail("an address offset past 64 KiB (" + hex(insn.b) + ")");
            return;
        }
        for (int word = 0; word < 4; ++word) emit("pop word %s", word ? plus(at, 2 * word).c_str() : at.c_str());
        emit("pop di");
        emit("pop di");
        state_.pushed -= 8 + 4;
        return;
    }
    Reg low = CX, high = DI;
    if (value.kind == Kind::REG) {
        low = AX, high = DX;
        if (value.zero_high && width > 2) emit("xor dx, dx");
    }
    else if (value.kind == Kind::MEM) load(value, CX, DI, SI);
    std::string at;
    if (!memory_operand(address, insn.b, width, &at)) return;
    if (value.kind == Kind::LOCAL) {  // word by word through CX
        for (uint32_t word = 0; word < width / 2 || (width == 1 && word == 0); ++word) {
            emit("mov cx, %s", local_word(value.local, int(word * 2)).c_str());
            emit("mov %s, %s", (word ? plus(at, int(word * 2)) : at).c_str(), width == 1 ? "cl" : "cx");
        }
        return;
    }
    for (uint32_t word = 0; word < width / 2 || (width == 1 && word == 0); ++word) {
        std::string where = word ? plus(at, int(word * 2)) : at;
        const char* size = width == 1 ? "byte" : "word";
        if (value.kind == Kind::CONST) {
            uint32_t part = uint32_t(value.value >> (16 * word)) & (width == 1 ? 0xFF : 0xFFFF);
            emit("mov %s %s, %s", size, where.c_str(), hex(part).c_str());
        } else {
            const char* reg = width == 1 ? REG_LOW_BYTES[low] : REG_NAMES[word ? high : low];
            emit("mov %s, %s", where.c_str(), reg);
        }
    }
}

bool Generator::call(uint32_t index) {
    const FuncType& type = m_.type_of(index);
    for (ValueType t : type.params)
        if (t != I32) return fail("a call with a parameter other than i32");
    if (!type.results.empty() && type.results[0] != I32) return fail("a call with a result other than i32");
    if (index < m_.imports.size()) return intrinsic(m_.imports[index], type);
    flush_all();
    emit("call f%u", index);
    state_.stack.resize(state_.stack.size() - type.params.size());
    state_.pushed -= uint32_t(4 * type.params.size());
    if (!type.results.empty()) push_reg();
    return true;
}

bool Generator::call_indirect(uint32_t type_index) {
    if (type_index >= m_.types.size()) return fail("call_indirect of an unknown type");
    // Functions of equal types share a table; slots of other types lead to the trap.
    uint32_t canonical = type_index;
    for (uint32_t t = 0; t < type_index; ++t)
        if (m_.types[t] == m_.types[type_index]) {
            canonical = t;
            break;
        }
    call_tables_.insert(canonical);
    Entry index = take();
    bool in_registers = false;
    if (index.kind == Kind::REG) {
        move_from_pair(BX, CX);
        in_registers = true;
    }
    flush_all();
    if (!in_registers) load(index, BX, CX, DI);
    int bad = new_label(), good = new_label();
    jump_if_index_below(uint32_t(m_.table.size()), good, bad);
    place(bad);
    emit("jmp trap");
    place(good);
    emit("shl bx, 1");
    emit("call [cs:T%u+bx]", canonical);
    const FuncType& type = m_.types[type_index];
    state_.stack.resize(state_.stack.size() - type.params.size());
    state_.pushed -= uint32_t(4 * type.params.size());
    if (!type.results.empty()) push_reg();
    return true;
}

// INT vector with the register set at the pointer on top: the carry goes in and comes out.
void Generator::software_interrupt(uint8_t vector) {
    load_operands({{take(), SI, NO_REG}});
    emit("push bp");
    emit("push si");
    emit("cmp byte [si+12], 1");  // CF = 1 when the carry field is 0
    emit("cmc");
    emit("mov ax, [si]");
    emit("mov bx, [si+2]");
    emit("mov cx, [si+4]");
    emit("mov dx, [si+6]");
    emit("mov di, [si+10]");
    emit("mov si, [si+8]");
    emit("int 0x%02X", vector);
    emit("push si");  // from here on only instructions that keep the flags
    emit("mov si, sp");
    emit("mov si, [si+2]");
    emit("pop word [si+8]");
    emit("mov [si], ax");
    emit("mov [si+2], bx");
    emit("mov [si+4], cx");
    emit("mov [si+6], dx");
    emit("mov [si+10], di");
    emit("mov al, 0");
    emit("adc al, 0");
    emit("mov [si+12], al");
    emit("pop si");
    emit("pop bp");
    emit("push ds");  // some calls answer in ES
    emit("pop es");
}

// Byte reads of port DX until one gives the byte expected (BL, or an immediate) or the count
// of reads is done: AX 1 when one gave it, else 0. A read is IN, CMP and a branch; the reads go
// two to a turn of LOOPNE, so that every other branch is a JE not taken, a quarter of the
// LOOPNE's time on an 8088. An odd count takes its first read alone, CX counts the first turns
// and SI the rounds of 65,536 turns after them; a constant count is halved here, a count in
// SI:CX by the program.
void Generator::wait_loop(const Entry& count, const char* expected) {
    int even = new_label(), turn = new_label(), round = new_label(), seen = new_label(), done = new_label();
    bool constant = count.kind == Kind::CONST;
    uint32_t reads = uint32_t(count.value);
    if (constant) {
        set_reg(CX, (reads >> 1) & 0xFFFF);
        set_reg(SI, reads >> 17);
    } else {
        emit("shr si, 1");
        emit("rcr cx, 1");
        emit("jnc %s", label_name(even).c_str());
    }
    if (!constant || (reads & 1)) {
        emit("in al, dx");
        emit("cmp al, %s", expected);
        emit("je %s", label_name(seen).c_str());
    }
    place(even);
    if (!constant || ((reads >> 1) & 0xFFFF) == 0) emit("jcxz %s", label_name(round).c_str());
    place(turn);
    emit("in al, dx");
    emit("cmp al, %s", expected);
    emit("je %s", label_name(seen).c_str());
    emit("in al, dx");
    emit("cmp al, %s", expected);
    emit("loopne %s", label_name(turn).c_str());
    emit("je %s", label_name(seen).c_str());
    place(round);
    emit("sub si, 1");
    emit("jnc %s", label_name(turn).c_str());
    emit("xor ax, ax");
    emit("jmp short %s", label_name(done).c_str());
    place(seen);
    emit("mov ax, 1");
    place(done);
}

bool Generator::intrinsic(const Import& im, const FuncType& type) {
    if (im.module != "i86") return fail("the import " + im.module + "." + im.name + " is not provided");
    int found = -1;
    uint8_t vector = 0;
    for (size_t i = 0; i < sizeof INTRINSICS / sizeof INTRINSICS[0]; ++i)
        if (im.name == INTRINSICS[i].name) found = int(i);
    if (found < 0 && im.name.size() == 5 && im.name.compare(0, 3, "int") == 0 &&
        isxdigit((unsigned char)im.name[3]) && isxdigit((unsigned char)im.name[4])) {
        vector = uint8_t(strtoul(im.name.c_str() + 3, nullptr, 16));
        if (type.params.size() != 1 || !type.results.empty())
            return fail("the import i86." + im.name + " takes one pointer and returns nothing");
        free_ax();
        software_interrupt(vector);
        return true;
    }
    if (found < 0) return fail("the import i86." + im.name + " is not provided");
    const auto& info = INTRINSICS[found];
    if (type.params.size() != info.params || type.results.empty() == info.result)
        return fail("the import i86." + im.name + " has the wrong type");
    std::vector<Entry> args(info.params);
    for (int i = info.params - 1; i >= 0; --i) args[size_t(i)] = take();
    free_ax();
    switch (info.intrinsic) {
    case IN8:
    case IN16:
        load_operands({{args[0], DX, NO_REG}});
        if (info.intrinsic == IN8) {
            emit("in al, dx");
            emit("xor ah, ah");
        } else {
            emit("in ax, dx");
        }
        break;
    case OUT8:
    case OUT16:
        load_operands({{args[1], AX, NO_REG}, {args[0], DX, NO_REG}});
        emit("out dx, %s", info.intrinsic == OUT8 ? "al" : "ax");
        break;
    case WAIT8: {
        std::vector<Target> loads = {{args[0], DX, NO_REG}};
        bool constant_byte = args[1].kind == Kind::CONST;
        if (!constant_byte) loads.push_back({args[1], BX, NO_REG});
        if (args[2].kind != Kind::CONST) loads.push_back({args[2], CX, SI});
        std::reverse(loads.begin(), loads.end());  // the top of the stack first
        load_operands(loads);
        wait_loop(args[2], constant_byte ? hex(args[1].value & 0xFF).c_str() : "bl");
        break;
    }
    case FAR_READ8:
    case FAR_READ16:
    case FAR_READ32:
        load_operands({{args[1], BX, NO_REG}, {args[0], CX, NO_REG}});
        emit("mov es, cx");
        if (info.intrinsic == FAR_READ8) {
            emit("mov al, [es:bx]");
            emit("xor ah, ah");
        } else if (info.intrinsic == FAR_READ16) {
            emit("mov ax, [es:bx]");
        } else {
            emit("pushf");
            emit("cli");
            emit("mov ax, [es:bx]");
            emit("mov dx, [es:bx+2]");
            emit("popf");
        }
        emit("push ds");
        emit("pop es");
        break;
    case GET_VECTOR:
        load_operands({{args[0], AX, NO_REG}});
        emit("mov ah, 0x35");
        emit("int 0x21");
        emit("mov ax, bx");
        emit("mov dx, es");
        emit("push ds");
        emit("pop es");
        break;
    case SET_VECTOR:
        load_operands({{args[2], DX, NO_REG}, {args[1], CX, NO_REG}, {args[0], AX, NO_REG}});
        emit("mov ah, 0x25");
        emit("push ds");
        emit("mov ds, cx");
        emit("int 0x21");
        emit("pop ds");
        break;
    case IRET_HANDLER:
    case END_HANDLER:
        emit("mov ax, %s", info.intrinsic == IRET_HANDLER ? "iret_handler" : "end_handler");
        emit("mov dx, cs");
        break;
    case FLAGS:
        emit("pushf");
        emit("pop ax");
        break;
    case TIMER_COUNT:  // latch counter 0, then its low and high bytes, no interrupt between
        emit("pushf");
        emit("cli");
        emit("xor al, al");
        emit("out 0x43, al");
        emit("in al, 0x40");
        emit("mov ah, al");
        emit("in al, 0x40");
        emit("xchg al, ah");
        emit("popf");
        break;
    case COPY:
    case COPY_BACK:
        load_operands({{args[2], CX, NO_REG}, {args[1], SI, NO_REG}, {args[0], DI, NO_REG}});
        if (info.intrinsic == COPY_BACK) emit("std");
        emit("rep movsb");
        if (info.intrinsic == COPY_BACK) emit("cld");
        break;
    case FILL:
        load_operands({{args[2], CX, NO_REG}, {args[1], AX, NO_REG}, {args[0], DI, NO_REG}});
        emit("rep stosb");
        break;
    }
    bool narrow = info.intrinsic == IN8 || info.intrinsic == IN16 || info.intrinsic == WAIT8 ||
                  info.intrinsic == FAR_READ8 || info.intrinsic == FAR_READ16 || info.intrinsic == FLAGS ||
                  info.intrinsic == TIMER_COUNT;
    if (info.result) push_reg(narrow);
    return true;
}

// One instruction; next is the one after it (nullptr at the end), for fusing a comparison
// with the branch that uses it.
bool Generator::visit(const Insn& insn, const Insn* next) {
    if (dead_) {
        switch (insn.op) {
        case OP_BLOCK:
        case OP_LOOP:
        case OP_IF: frames_.push_back(Frame{FRAME_BLOCK, 0, 0, 0, 0, false, true}); break;
        case OP_ELSE: else_frame(); break;
        case OP_END: end_frame(); break;
        default: break;
        }
        return !failed_;
    }
    switch (insn.op) {
    case OP_UNREACHABLE:
        emit("jmp trap");
        dead_ = true;
        break;
    case OP_NOP: break;
    case OP_BLOCK:
    case OP_LOOP: {
        flush_all();
        Frame f{insn.op == OP_LOOP ? FRAME_LOOP : FRAME_BLOCK, new_label(), 0, state_.stack.size(), state_.pushed,
                insn.block_type != 0, false};
        if (insn.op == OP_LOOP) place(f.label);
        frames_.push_back(f);
        break;
    }
    case OP_IF: {
        size_t operands = condition_operands();
        if (state_.stack.size() > operands) flush_upto(state_.stack.size() - operands - 1);
        int then = new_label();
        Frame f{FRAME_IF, new_label(), new_label(), 0, 0, insn.block_type != 0, false};
        if (near_site(f.else_label)) {
            condition_jump(false, f.else_label);
        } else {
            condition_jump(true, then);
            emit("jmp %s", label_name(f.else_label).c_str());
        }
        place(then);
        f.depth = state_.stack.size();
        f.pushed = state_.pushed;
        frames_.push_back(f);
        break;
    }
    case OP_ELSE: else_frame(); break;
    case OP_END: end_frame(); break;
    case OP_BR:
        transfer(frame_at(insn.a));
        dead_ = true;
        break;
    case OP_BR_IF: {
        int skip = new_label();
        Frame& target = frame_at(insn.a);
        // The state after the condition is taken decides; it is the same in both passes.
        State after = state_;
        after.stack.resize(after.stack.size() - condition_operands());
        State current = state_;
        state_ = after;
        bool plain_jump = transfer_is_jump(target);
        // A comparison may push a pending DX:AX below its operands first.
        if (condition_operands() == 2)
            for (const Entry& e : after.stack)
                if (e.kind == Kind::REG) plain_jump = false;
        state_ = current;
        if (near_site(target.label) && plain_jump && target.kind != FRAME_FUNCTION) {
            condition_jump(true, target.label);
            target.used = true;
            place(skip);
            break;
        }
        condition_jump(false, skip);
        State saved = state_;
        transfer(frame_at(insn.a));
        state_ = saved;
        place(skip);
        break;
    }
    case OP_BR_TABLE: branch_table(insn); break;
    case OP_RETURN:
        transfer(frames_.front());
        dead_ = true;
        break;
    case OP_CALL: return call(insn.a);
    case OP_CALL_INDIRECT: return call_indirect(insn.a);
    case OP_DROP: {
        Entry e = take();
        if (e.kind == Kind::MEM) {
            drop_bytes(e.size);
            state_.pushed -= e.size;
        }
        break;
    }
    case OP_SELECT: {
        Entry c = take(), b = take(), a = take();
        free_ax();
        load_operands({{c, BX, CX}, {b, DI, SI}, {a, AX, DX}});
        int keep = new_label();
        emit("or bx, cx");
        emit("jnz %s", label_name(keep).c_str());
        emit("mov ax, di");
        emit("mov dx, si");
        place(keep);
        push_reg();
        break;
    }
    case OP_LOCAL_GET:
        if (insn.a >= function_->locals.size()) return fail("local.get of an unknown local");
        push(Entry{Kind::LOCAL, function_->locals[insn.a] == I64 ? 8u : 4u, 0, insn.a});
        break;
    case OP_LOCAL_SET:
    case OP_LOCAL_TEE: {
        if (insn.a >= function_->locals.size()) return fail("local.set of an unknown local");
        if (function_->locals[insn.a] == I64) return set_wide_local(insn);
        Entry e = take();
        for (const Entry& other : state_.stack)
            if (other.kind == Kind::LOCAL && other.local == insn.a) {
                flush_all();
                break;
            }
        // A teed value goes on in DX:AX, where the next operation finds it, unless DX:AX
        // holds another pending value.
        bool ax_free = true;
        for (const Entry& other : state_.stack)
            if (other.kind == Kind::REG) ax_free = false;
        if (insn.op == OP_LOCAL_TEE && (e.kind == Kind::MEM || (e.kind == Kind::LOCAL && e.local != insn.a && ax_free))) {
            load(e, AX, DX, DI);
            e = Entry{Kind::REG};
        }
        if (!(e.kind == Kind::LOCAL && e.local == insn.a))
            store_to(e, local_word(insn.a, 0), local_word(insn.a, 2));
        if (insn.op == OP_LOCAL_TEE) push(e.kind == Kind::LOCAL ? Entry{Kind::LOCAL, 4, 0, insn.a} : e);
        break;
    }
    case OP_GLOBAL_GET: {
        if (insn.a >= m_.globals.size()) return fail("global.get of an unknown global");
        const Global& g = m_.globals[insn.a];
        if (!g.mutable_) {
            push(Entry{Kind::CONST, g.type == I64 ? 8u : 4u, uint64_t(g.init)});
            break;
        }
        free_ax();
        emit("mov ax, [%s]", hex(global_address_[insn.a]).c_str());
        emit("mov dx, [%s]", hex(global_address_[insn.a] + 2).c_str());
        push_reg();
        break;
    }
    case OP_GLOBAL_SET: {
        if (insn.a >= m_.globals.size() || !m_.globals[insn.a].mutable_) return fail("global.set of a constant");
        uint32_t at = global_address_[insn.a];
        store_to(take(), "word [" + hex(at) + "]", "word [" + hex(at + 2) + "]");
        break;
    }
    case OP_LOAD32:
    case OP_LOAD64:
    case OP_LOAD8_S:
    case OP_LOAD8_U:
    case OP_LOAD16_S:
    case OP_LOAD16_U: load_memory(insn); break;
    case OP_STORE32:
    case OP_STORE64:
    case OP_STORE8:
    case OP_STORE16: store_memory(insn); break;
    case OP_CONST32: push(Entry{Kind::CONST, 4, uint64_t(uint32_t(insn.imm))}); break;
    case OP_CONST64: push(Entry{Kind::CONST, 8, uint64_t(insn.imm)}); break;
    case OP_EQZ:
    case OP_EQ:
    case OP_NE:
    case OP_LT_S:
    case OP_LT_U:
    case OP_GT_S:
    case OP_GT_U:
    case OP_LE_S:
    case OP_LE_U:
    case OP_GE_S:
    case OP_GE_U:
        pending_compare_ = insn.op;
        if (next && (next->op == OP_BR_IF || next->op == OP_IF)) break;
        compare_value();
        break;
    case OP_ADD:
    case OP_SUB:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
        if (!in_place_update(insn.op, next)) binary(insn.op);
        break;
    case OP_MUL: {
        Entry b = take(), a = take();
        free_ax();
        load_operands({{b, BX, CX}, {a, AX, DX}});
        used_helpers_[MUL32] = true;
        emit("call mul32");
        push_reg();
        break;
    }
    case OP_DIV_S:
    case OP_DIV_U:
    case OP_REM_S:
    case OP_REM_U: divide(insn.op); break;
    case OP_SHL:
    case OP_SHR_S:
    case OP_SHR_U:
    case OP_ROTL:
    case OP_ROTR: {
        Entry b = take(), a = take();
        free_ax();
        if (b.kind == Kind::CONST && insn.op != OP_ROTL && insn.op != OP_ROTR) {
            load(a, AX, DX, DI);
            shift_by_constant(insn.op, uint32_t(b.value));
        } else {
            load_operands({{b, CX, NO_REG}, {a, AX, DX}});
            static const struct {
                uint8_t op;
                Helper helper;
                const char* name;
            } shifts[] = {{OP_SHL, SHL32, "shl32"}, {OP_SHR_S, SAR32, "sar32"}, {OP_SHR_U, SHR32, "shr32"},
                          {OP_ROTL, ROTL32, "rotl32"}, {OP_ROTR, ROTR32, "rotr32"}};
            for (const auto& s : shifts)
                if (s.op == insn.op) {
                    used_helpers_[s.helper] = true;
                    emit("call %s", s.name);
                }
        }
        push_reg();
        break;
    }
    case OP_EXTEND8_S:
    case OP_EXTEND16_S: {
        Entry a = take();
        free_ax();
        load(a, AX, DX, DI);
        if (insn.op == OP_EXTEND8_S) emit("cbw");
        emit("cwd");
        push_reg();
        break;
    }
    default: return fail("opcode " + hex(insn.op) + " is not supported");
    }
    return !failed_;
}

bool Generator::translate(uint32_t index, const Function& f) {
    function_ = &f;
    const FuncType& type = m_.types[f.type];
    if (type.results.size() == 1 && type.results[0] != I32) return fail("a result other than i32");
    size_t params = type.params.size();
    local_offset_.assign(f.locals.size(), 0);
    // Parameters are i32; a local may be i64, which only moves (8 bytes).
    for (size_t i = 0; i < f.locals.size(); ++i)
        if (f.locals[i] != I32 && (i < params || f.locals[i] != I64))
            return fail("a parameter or local other than i32 (or an i64 local)");
    for (size_t i = 0; i < params; ++i) local_offset_[i] = int(4 + 4 * (params - 1 - i));
    int below = 0;
    for (size_t i = params; i < f.locals.size(); ++i) {
        below += f.locals[i] == I64 ? 8 : 4;
        local_offset_[i] = -below;
    }
    param_bytes_ = uint32_t(4 * params);
    locals_bytes_ = uint32_t(below);
    if (param_bytes_ > 0x7F00 || locals_bytes_ > 0x7F00) return fail("a frame past 32 KiB");

    out_ += "\n; " + f.name + "\nf" + std::to_string(index) + ":\n";
    size_t out_start = out_.size();
    int labels_start = labels_;
    label_line_.clear();
    site_line_.clear();
    for (int pass = 1; pass <= 2 && !failed_; ++pass) {
        first_pass_ = pass == 1;
        out_.resize(out_start);
        labels_ = labels_start;
        bytes_ = 0;
        site_ = 0;
        max_pushed_ = 0;
        translate_body(f, type);
    }
    // The return address, BP, the locals, the operands, and what a sequence pushes for a moment.
    machine_frames_.push_back(4 + locals_bytes_ + max_pushed_ + PASSING_PUSH_BYTES);
    function_ = nullptr;
    return !failed_;
}

void Generator::translate_body(const Function& f, const FuncType& type) {
    emit("push bp");
    emit("mov bp, sp");
    uint32_t words = locals_bytes_ / 2;
    if (words) emit("xor ax, ax");
    if (words > 6) {
        int loop = new_label();
        emit("mov cx, %u", words);
        place(loop);
        emit("push ax");
        emit("loop %s", label_name(loop).c_str());
    } else {
        for (uint32_t i = 0; i < words; ++i) emit("push ax");
    }
    state_ = State{};
    frames_.clear();
    frames_.push_back(Frame{FRAME_FUNCTION, new_label(), 0, 0, 0, !type.results.empty(), false});
    dead_ = false;
    pending_compare_ = -1;
    skip_next_ = false;
    for (size_t i = 0; i < f.body.size() && !failed_; ++i) {
        if (frames_.empty()) {
            fail("instructions after the function's end");
            return;
        }
        at_ = i;
        visit(f.body[i], i + 1 < f.body.size() ? &f.body[i + 1] : nullptr);
        if (skip_next_) {
            skip_next_ = false;
            ++i;
        }
    }
    if (!failed_ && !frames_.empty()) fail("a function body without its end");
}

// Layout and the fixed parts ---------------------------------------------------------------

bool Generator::lay_out_memory() {
    if (m_.memory_pages > 1)
        return fail("the module asks for " + std::to_string(m_.memory_pages) +
                    " pages of memory; an 8086 data segment holds one (64 KiB)");
    for (const DataSegment& d : m_.data) data_end_ = std::max<uint32_t>(data_end_, d.offset + uint32_t(d.bytes.size()));
    memory_end_ = data_end_;
    for (const Global& g : m_.globals)
        if (g.type == I32 && g.mutable_) memory_end_ = std::max<uint32_t>(memory_end_, uint32_t(g.init));
    if (const Export* heap = m_.find_export("__heap_base"))
        if (heap->kind == 3 && heap->index < m_.globals.size())
            memory_end_ = std::max<uint32_t>(memory_end_, uint32_t(m_.globals[heap->index].init));
    data_end_ = (data_end_ + 1) & ~1u;
    memory_end_ = (memory_end_ + 1) & ~1u;
    globals_at_ = memory_end_;
    uint32_t at = globals_at_;
    for (const Global& g : m_.globals) {
        global_address_.push_back(at);
        if (!g.mutable_) continue;
        if (g.type != I32) return fail("a mutable global other than i32");
        at += 4;
    }
    globals_end_ = at;
    uint64_t top = (uint64_t(at) + options_.stack_bytes + 15) & ~uint64_t(15);
    if (top > 0x10000)
        return fail("data, bss, the stacks and the globals need " + std::to_string(top) +
                    " bytes, past one 64 KiB segment");
    stack_top_ = uint32_t(top);
    return true;
}

void Generator::emit_header_and_start() {
    const Export* entry = m_.find_export(options_.entry);
    const Export* psp = m_.find_export("dos_psp");
    out_ += "; Generated by the 8086 code generator from a WebAssembly module.\n";
    out_ += "CPU 8086\nBITS 16\n\n";
    char text[2048];
    snprintf(text, sizeof text,
             "DATA_IMAGE equ %u\n"
             "DATA_SEGMENT equ %u\n"
             "GLOBALS_END equ 0x%X                 ; the machine stack lies between it and SP\n"
             "CODE_BYTES equ code_end - start\n"
             "FILE_SIZE equ 32 + CODE_BYTES + DATA_IMAGE\n"
             "CODE_PARAGRAPHS equ CODE_BYTES / 16\n\n"
             "section .header start=0 vstart=0\n"
             "    dw 0x5A4D                            ; MZ\n"
             "    dw FILE_SIZE %% 512                   ; bytes in the last page\n"
             "    dw (FILE_SIZE + 511) / 512           ; pages\n"
             "    dw 0                                 ; relocations\n"
             "    dw 2                                 ; header paragraphs\n"
             "    dw DATA_SEGMENT / 16 - (DATA_IMAGE + 15) / 16 ; extra paragraphs: bss, globals, stack\n"
             "    dw DATA_SEGMENT / 16 - (DATA_IMAGE + 15) / 16 ; and no more\n"
             "    dw CODE_PARAGRAPHS                   ; SS: the data segment\n"
             "    dw 0x%X                              ; SP\n"
             "    dw 0                                 ; checksum\n"
             "    dw start                             ; IP\n"
             "    dw 0                                 ; CS\n"
             "    dw 0x1C                              ; relocation table\n"
             "    dw 0                                 ; overlay\n"
             "    dd 0\n\n"
             "section .text follows=.header vstart=0 align=16\n"
             "start:\n"
             "    cld\n"
             "    mov ax, ss                           ; the data segment\n"
             "    mov es, ax\n",
             data_end_, stack_top_, globals_end_, stack_top_ & 0xFFFF);
    out_ += text;
    uint32_t zero_end = globals_at_ + 4 * uint32_t(std::count_if(m_.globals.begin(), m_.globals.end(),
                                                                  [](const Global& g) { return g.mutable_; }));
    if (zero_end > data_end_) {
        emit("mov di, %s", hex(data_end_).c_str());
        emit("mov cx, %u", (zero_end - data_end_) / 2);
        emit("xor ax, ax");
        emit("rep stosw");
    }
    if (psp && psp->kind == 3 && psp->index < m_.globals.size()) {
        // DS is still the PSP: its 256 bytes go to the program's copy, once bss is cleared.
        emit("xor si, si");
        emit("mov di, %s", hex(uint32_t(m_.globals[psp->index].init)).c_str());
        emit("mov cx, 128");
        emit("rep movsw");
    }
    emit("push es");
    emit("pop ds");
    for (size_t i = 0; i < m_.globals.size(); ++i) {
        if (!m_.globals[i].mutable_) continue;
        emit("mov word [%s], %s", hex(global_address_[i]).c_str(), hex(uint32_t(m_.globals[i].init) & 0xFFFF).c_str());
        emit("mov word [%s], %s", hex(global_address_[i] + 2).c_str(), hex(uint32_t(m_.globals[i].init) >> 16).c_str());
    }
    emit("call f%u", entry->index);
    emit("mov ah, 0x4C                         ; exit with the entry's result");
    emit("int 0x21");
    if (const Export* exit = m_.find_export(END_HANDLER_CALLS)) {
        // DOS far-calls a Ctrl-C handler on the program's stack, with the registers of the
        // call it was in.
        out_ += "end_handler:                            ; a handler that ends the run\n";
        emit("cld");
        emit("mov ax, ss");
        emit("mov ds, ax");
        emit("mov es, ax");
        emit("call f%u", exit->index);
    }
    out_ +=
        "iret_handler:                           ; a handler that returns at once\n"
        "    iret\n"
        "trap:                                   ; what WebAssembly traps on: report and exit\n"
        "    push cs\n"
        "    pop ds\n"
        "    mov dx, trap_text\n"
        "    mov cx, trap_text_end - trap_text\n"
        "    mov bx, 2\n"
        "    mov ah, 0x40\n"
        "    int 0x21\n"
        "    mov ax, 0x4CFF\n"
        "    int 0x21\n"
        "trap_text: db 13, 10, \"internal error: trap\", 13, 10\n"
        "trap_text_end:\n";
}

// The arithmetic routines: operands in DX:AX and CX:BX (CL for shift counts), result in
// DX:AX; SI and DI may change.
const char* const HELPER_TEXT[HELPER_COUNT] = {
    // MUL32: the low 32 bits of the product.
    "mul32:\n"
    "    mov si, dx\n"
    "    mov di, ax\n"
    "    mul cx\n"
    "    xchg ax, si\n"
    "    mul bx\n"
    "    add si, ax\n"
    "    mov ax, di\n"
    "    mul bx\n"
    "    add dx, si\n"
    "    ret\n",
    // DIVU32: quotient in DX:AX, remainder in CX:BX; a divisor of 0 traps.
    "divu32:\n"
    "    test cx, cx\n"
    "    jnz .long\n"
    "    test bx, bx\n"
    "    jnz .short\n"
    "    jmp trap\n"
    ".short:\n"
    "    mov si, ax\n"
    "    mov ax, dx\n"
    "    xor dx, dx\n"
    "    div bx\n"
    "    mov di, ax\n"
    "    mov ax, si\n"
    "    div bx\n"
    "    mov bx, dx\n"
    "    xor cx, cx\n"
    "    mov dx, di\n"
    "    ret\n"
    ".long:                                  ; bit by bit, the remainder in SI:DI\n"
    "    push bp\n"
    "    xor si, si\n"
    "    xor di, di\n"
    "    mov bp, 32\n"
    ".bit:\n"
    "    shl ax, 1\n"
    "    rcl dx, 1\n"
    "    rcl di, 1\n"
    "    rcl si, 1\n"
    "    jc .subtract\n"
    "    cmp si, cx\n"
    "    jb .next\n"
    "    ja .subtract\n"
    "    cmp di, bx\n"
    "    jb .next\n"
    ".subtract:\n"
    "    sub di, bx\n"
    "    sbb si, cx\n"
    "    inc ax\n"
    ".next:\n"
    "    dec bp\n"
    "    jnz .bit\n"
    "    mov bx, di\n"
    "    mov cx, si\n"
    "    pop bp\n"
    "    ret\n",
    // DIVS32: through DIVU32 on the magnitudes; the remainder takes the dividend's sign.
    "divs32:\n"
    "    mov si, dx\n"
    "    xor si, cx\n"
    "    push si\n"
    "    push dx\n"
    "    test dx, dx\n"
    "    jns .a\n"
    "    neg dx\n"
    "    neg ax\n"
    "    sbb dx, 0\n"
    ".a:\n"
    "    test cx, cx\n"
    "    jns .b\n"
    "    neg cx\n"
    "    neg bx\n"
    "    sbb cx, 0\n"
    ".b:\n"
    "    call divu32\n"
    "    pop si\n"
    "    test si, si\n"
    "    jns .c\n"
    "    neg cx\n"
    "    neg bx\n"
    "    sbb cx, 0\n"
    ".c:\n"
    "    pop si\n"
    "    test si, si\n"
    "    jns .d\n"
    "    neg dx\n"
    "    neg ax\n"
    "    sbb dx, 0\n"
    ".d:\n"
    "    ret\n",
    // SHL32, SHR32, SAR32, ROTL32, ROTR32: the count taken modulo 32, as WebAssembly does
    // (an 8086 does not mask it).
    "shl32:\n"
    "    and cx, 31\n"
    "    jz .done\n"
    "    cmp cl, 16\n"
    "    jb .bit\n"
    "    mov dx, ax\n"
    "    xor ax, ax\n"
    "    sub cl, 16\n"
    "    shl dx, cl\n"
    "    ret\n"
    ".bit:\n"
    "    shl ax, 1\n"
    "    rcl dx, 1\n"
    "    loop .bit\n"
    ".done:\n"
    "    ret\n",
    "shr32:\n"
    "    and cx, 31\n"
    "    jz .done\n"
    "    cmp cl, 16\n"
    "    jb .bit\n"
    "    mov ax, dx\n"
    "    xor dx, dx\n"
    "    sub cl, 16\n"
    "    shr ax, cl\n"
    "    ret\n"
    ".bit:\n"
    "    shr dx, 1\n"
    "    rcr ax, 1\n"
    "    loop .bit\n"
    ".done:\n"
    "    ret\n",
    "sar32:\n"
    "    and cx, 31\n"
    "    jz .done\n"
    "    cmp cl, 16\n"
    "    jb .bit\n"
    "    mov ax, dx\n"
    "    cwd\n"
    "    sub cl, 16\n"
    "    sar ax, cl\n"
    "    ret\n"
    ".bit:\n"
    "    sar dx, 1\n"
    "    rcr ax, 1\n"
    "    loop .bit\n"
    ".done:\n"
    "    ret\n",
    "rotl32:\n"
    "    and cx, 31\n"
    "    jz .done\n"
    ".bit:\n"
    "    shl ax, 1\n"
    "    rcl dx, 1\n"
    "    adc ax, 0\n"
    "    loop .bit\n"
    ".done:\n"
    "    ret\n",
    "rotr32:\n"
    "    and cx, 31\n"
    "    jz .done\n"
    ".bit:\n"
    "    shr dx, 1\n"
    "    rcr ax, 1\n"
    "    jnc .next\n"
    "    or dx, 0x8000\n"
    ".next:\n"
    "    loop .bit\n"
    ".done:\n"
    "    ret\n",
};

void Generator::emit_helpers() {
    if (used_helpers_[DIVS32]) used_helpers_[DIVU32] = true;
    out_ += "\n";
    for (int h = 0; h < HELPER_COUNT; ++h)
        if (used_helpers_[h]) out_ += HELPER_TEXT[h];
}

void Generator::emit_call_tables() {
    for (uint32_t type : call_tables_) {
        out_ += "T" + std::to_string(type) + ":\n";
        for (uint32_t function : m_.table) {
            bool fits = function != NO_FUNCTION && m_.type_of(function) == m_.types[type] &&
                        function >= m_.imports.size();
            if (fits) emit("dw f%u", function);
            else emit("dw trap");
        }
    }
}

void Generator::emit_data() {
    std::vector<uint8_t> image(data_end_, 0);
    for (const DataSegment& d : m_.data) std::copy(d.bytes.begin(), d.bytes.end(), image.begin() + d.offset);
    out_ += "\nsection .data follows=.text vstart=0 align=16\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        std::string line = "    db ";
        for (size_t i = at; i < image.size() && i < at + 16; ++i) {
            if (i > at) line += ',';
            line += std::to_string(image[i]);
        }
        out_ += line + '\n';
    }
}

// The deepest the program's stacks can go: the run's chain of calls, with a Ctrl-C handler's
// on top of it (DOS calls it on the program's stack, from within a DOS call at any depth, and
// it takes C++ frames below the run's), and room for the interrupts of the BIOS, DOS and
// resident programs on the machine stack.
bool Generator::bound_stacks(uint32_t entry, const Export* break_handler) {
    if (!deepest_stack_use(m_, machine_frames_, entry, &stack_use, &error_)) return failed_ = true, false;
    StackUse on_break;
    if (break_handler && !deepest_stack_use(m_, machine_frames_, break_handler->index, &on_break, &error_))
        return failed_ = true, false;
    if (break_handler) on_break.machine += BREAK_CALL_BYTES;
    stack_use.machine += on_break.machine + INTERRUPT_STACK_BYTES;
    stack_use.cxx += on_break.cxx;
    if (stack_use.machine > options_.stack_bytes)
        return fail("the machine stack may need " + std::to_string(stack_use.machine) + " bytes, " +
                    std::to_string(INTERRUPT_STACK_BYTES) + " of them for interrupts; " +
                    std::to_string(options_.stack_bytes) + " are reserved");
    if (options_.cxx_stack_bytes && stack_use.cxx > options_.cxx_stack_bytes)
        return fail("the C++ stack may need " + std::to_string(stack_use.cxx) + " bytes; " +
                    std::to_string(options_.cxx_stack_bytes) + " are reserved");
    return true;
}

bool Generator::run() {
    const Export* entry = m_.find_export(options_.entry);
    if (!entry || entry->kind != 0 || entry->index < m_.imports.size())
        return fail("no exported function " + options_.entry + " to start the program with");
    const FuncType& entry_type = m_.type_of(entry->index);
    if (!entry_type.params.empty() || entry_type.results.size() != 1)
        return fail(options_.entry + " must take nothing and return the exit status");
    const Export* exit = m_.find_export(END_HANDLER_CALLS);
    const Export* break_handler = nullptr;  // what a Ctrl-C calls, when the program installs the handler
    for (const Import& im : m_.imports) {
        if (im.module == "i86" && im.name == "end_handler") {
            if (!exit || exit->kind != 0 || exit->index < m_.imports.size() || !m_.type_of(exit->index).params.empty())
                return fail(std::string("i86.end_handler needs an exported function ") + END_HANDLER_CALLS +
                            " that takes nothing");
            break_handler = exit;
        }
        bool known = im.module == "i86";
        if (known && !(im.name.size() == 5 && im.name.compare(0, 3, "int") == 0)) {
            known = false;
            for (const auto& info : INTRINSICS)
                if (im.name == info.name) known = true;
        }
        if (!known) return fail("the import " + im.module + "." + im.name + " is not provided");
    }
    if (!lay_out_memory()) return false;
    emit_header_and_start();
    for (size_t i = 0; i < m_.functions.size() && !failed_; ++i)
        translate(uint32_t(i + m_.imports.size()), m_.functions[i]);
    if (failed_ || !bound_stacks(entry->index, break_handler)) return false;
    emit_helpers();
    emit_call_tables();
    out_ += "    align 16\ncode_end:\n";
    out_ += "MACHINE_STACK_BOUND equ " + std::to_string(stack_use.machine) + "  ; the deepest the machine stack can go\n";
    // One code segment: the build fails when the code outgrows it.
    out_ += "    times -((code_end - start) > 0xFFF0) db 0\n";
    emit_data();
    return true;
}

}  // namespace

bool generate(const Module& module, const Options& options, std::string* out, std::string* error, StackUse* use) {
    Generator g(module, options, out, error);
    if (!g.run()) return false;
    if (use) *use = g.stack_use;
    return true;
}

}  // namespace w86
