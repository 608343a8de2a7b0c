// The lowering: each WebAssembly function to 8086 instruction records. A function becomes a
// near procedure with a BP frame: parameters above BP (pushed by the caller, lower word first
// in memory), locals below it, 4 bytes each (8 for an i64). The operand stack is kept as a list
// of pending values (constants, locals, the pair DX:AX) that are pushed onto the machine stack
// only when they must be: at a call, at the start of a block, or when DX:AX is needed for
// another value. Pushed values always form the bottom of the list. Where control flow meets, a
// block's i32 result is in DX:AX and everything below it is on the machine stack; an i64
// result is the top 8 bytes of the machine stack.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "w86/analyse.h"
#include "w86/asm.h"
#include "w86/i86_imports.h"
#include "w86/wasm_module.h"

namespace w86 {

// The routines the generated code calls, each in the runtime's arithmetic file and assembled
// only when used.
enum Helper { MUL32, DIVU32, DIVS32, SHL32, SHR32, SAR32, ROTL32, ROTR32, HELPER_COUNT };

// What the lowered functions use of the program around them.
struct ProgramUse {
    bool helpers[HELPER_COUNT] = {};
    std::set<uint32_t> call_tables;  // function types called through the table; label T<type>
};

struct LoweredFunction {
    std::vector<Line> lines;
    uint32_t machine_frame = 0;  // the return address, BP, locals, operands, passing pushes
};

// Lowers the functions of one module; labels are numbered across them.
class Lowerer {
public:
    Lowerer(const Module& m, const std::vector<uint32_t>& global_address, const ModuleFacts& calls, ProgramUse& use,
            std::string& error)
        : m_(m), global_address_(global_address), calls_(calls), use_(use), error_(error) {}
    // False with a message naming the function when it cannot be lowered.
    bool lower(uint32_t index, const Function& f, const FunctionFacts& facts, LoweredFunction* out);

private:
    enum class Kind { MEM, CONST, LOCAL, REG };
    // A pending value of the operand stack.
    struct Entry {
        Kind kind;
        uint32_t size = 4;
        uint64_t value = 0;      // CONST
        uint32_t local = 0;      // LOCAL
        bool zero_high = false;  // REG: the high word is 0 and DX has not been set
        bool low_only = false;   // nothing reads the high word: on the machine stack it is one word
        bool stacked_fit = false;  // below 65,536: on the machine stack one word, its high word 0
    };
    static uint32_t stacked_bytes(const Entry& e) { return e.low_only || e.stacked_fit ? 2 : e.size; }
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
        uint32_t result;  // bytes of its result: 0, 4 or 8
        bool dead_entry;  // entered in unreachable code: nothing of it is emitted
        bool has_else = false, used = false;
    };
    // A 32-bit operand of an instruction: two registers, two memory words or two immediates.
    struct Pair {
        Operand low, high;
        bool immediate = false;
        uint32_t value = 0;
    };
    struct Target {
        Entry e;
        Reg low, high;
    };
    typedef bool (Lowerer::*Lowering)(const Insn&);

    const Module& m_;
    const std::vector<uint32_t>& global_address_;
    const ModuleFacts& calls_;
    ProgramUse& use_;
    std::string& error_;
    bool failed_ = false;
    int labels_ = 0;

    // The function being lowered.
    const Function* function_ = nullptr;
    uint32_t index_ = 0;
    const FunctionFacts* facts_ = nullptr;
    std::vector<int> local_offset_;
    uint32_t locals_bytes_ = 0, param_bytes_ = 0;
    uint32_t max_pushed_ = 0;  // the most bytes of operands on the machine stack at once
    State state_;
    std::vector<Frame> frames_;
    bool dead_ = false;
    int pending_compare_ = -1;
    bool skip_next_ = false;
    size_t at_ = 0;  // the instruction being lowered
    const Insn* next_ = nullptr;  // the one after it, for fusing
    std::vector<Line>* out_ = nullptr;

    // Each function is lowered twice. The first pass marks where every label and every branch
    // site falls, in bytes at most; the second makes a branch one conditional jump where its
    // target is surely within a short jump's reach (the second pass's code between the two is
    // no longer than the first's). Both must meet the analysis's branch sites.
    bool first_pass_ = true;
    std::map<int, uint32_t> label_at_;
    std::vector<uint32_t> site_at_;
    size_t site_ = 0;

    bool fail(const std::string& message);
    void lower_pass(const FuncType& type);
    bool check_sites(const std::vector<Line>& first, const std::vector<Line>& second);
    void measure(const std::vector<Line>& lines);

    // Records.
    void emit(Mnemonic m, Operand a = Operand(), Operand b = Operand());
    void place(int label);
    int new_label() { return labels_++; }
    bool near_site(int label);
    Operand local_word(uint32_t local, int add) { return frame_word(local_offset_[local] + add); }
    // The value being lowered is read in its low word only (the analysis's rules): its high
    // word is left unmade, whatever DX then holds.
    bool low_word_only() const { return facts_->value_bits[at_] == 32 && facts_->used_bits[at_] <= 16; }
    // Only the low word is made of a sum, difference, and, or or xor (whose low word depends on
    // the operands' low words alone): nothing reads its high word, or it is 0 (below 65,536,
    // as the stack pointer's addresses are).
    bool low_word_made() const { return low_word_only() || (facts_->value_bits[at_] == 32 && facts_->fits_word[at_]); }
    // No read of the local takes its high word: its slot's high word is never written.
    bool low_word_local(uint32_t local) const {
        return function_->locals[local] == I32 && facts_->local_used_bits[local] <= 16;
    }
    // A parameter passed as one word: its slot has no high word, to write or to read (where
    // its high word is read, the parameter fits and the high word is 0).
    bool word_param(uint32_t local) const {
        return local < m_.type_of(index_).params.size() && calls_.param_word(index_, local);
    }
    Reg result_high() const { return calls_.result_in_ax(index_) ? NO_REG : DX; }
    // The entry's value is below 65,536: its high word is 0 (a local's slot holds that 0).
    bool fits_word(const Entry& e) const {
        return e.size == 4 && ((e.kind == Kind::CONST && e.value < 0x10000) || (e.kind == Kind::REG && e.zero_high) ||
                               (e.kind == Kind::LOCAL && facts_->local_fits_word[e.local]) ||
                               (e.kind == Kind::MEM && e.stacked_fit));
    }
    void jump_if_index_below(uint32_t n, int inside, int outside);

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
    void pushed_on_machine_stack(uint32_t bytes);
    void flush_upto(size_t last);
    void flush_all() {
        if (!state_.stack.empty()) flush_upto(state_.stack.size() - 1);
    }
    void free_ax();
    void set_reg(Reg r, uint32_t value);
    void move_from_pair(Reg low, Reg high, bool zero_high = false);
    void load(const Entry& e, Reg low, Reg high, Reg trash);
    void load_operands(const std::vector<Target>& top_first);
    Pair operand_of(const Entry& b);
    void drop_bytes(uint32_t bytes);
    void store_to(const Entry& e, const Operand& low, const Operand& high);
    void store_low_word(const Entry& e, const Operand& low);
    void binary_low_word(uint8_t op);

    // Control flow.
    Frame& frame_at(uint32_t depth) { return frames_[frames_.size() - 1 - depth]; }
    void transfer(Frame& target);
    void epilogue();
    void prologue();
    void make_canonical(const Frame& f);
    void take_frame_result(const Frame& f);
    void result_to_canonical(uint32_t bytes, uint32_t base_pushed);
    size_t condition_operands() const { return pending_compare_ >= 0 && pending_compare_ != OP_EQZ ? 2 : 1; }
    void condition_jump(bool sense, int label);
    bool condition_special(int op, const Entry& a, const Entry& b, int label);
    bool compare_words(int op, const Entry& a, const Entry& b, int label);
    void compare_jump(uint8_t op, const Pair& a, const Pair& b, int label);
    void compare_value();
    void end_frame();
    void else_frame();
    bool transfer_is_jump(const Frame& target) const;
    bool in_place_update(uint8_t op);
    bool set_wide_local(const Insn& insn);

    // Operations.
    void shift_by_constant(uint8_t op, uint32_t count);
    bool memory_operand(const Entry& address, uint32_t offset, uint32_t width, Operand* at);
    void wait_loop(const Entry& count, const Operand& expected);
    void software_interrupt(uint8_t vector);
    bool intrinsic(const Import& im);
    void port_intrinsic(I86Id id, const std::vector<Entry>& args);
    void far_read_intrinsic(I86Id id, const std::vector<Entry>& args);
    void vector_intrinsic(I86Id id, const std::vector<Entry>& args);
    void machine_intrinsic(I86Id id);
    void string_intrinsic(I86Id id, const std::vector<Entry>& args);
    bool send_loop(const std::vector<Entry>& args);
    void read_text_loop(const std::vector<Entry>& args);
    bool span_loop(const std::vector<Entry>& args);
    void scan_intrinsic(I86Id id, const std::vector<Entry>& args);
    void load_wide(Entry e);
    void push_wide();
    void push_extended(bool is_signed);
    void shift64_by_32(uint8_t op);
    bool store_wide_from_stack(const Entry& address, uint32_t offset);
    void narrow_wide(Entry e);

    // The lowering of each opcode: opcodes.def says which lowers which.
    bool visit(const Insn& insn);
    static Lowering lowering_of(uint8_t op);
    bool lower_unreachable(const Insn& insn);
    bool lower_nop(const Insn& insn);
    bool lower_block(const Insn& insn);
    bool lower_if(const Insn& insn);
    bool lower_else(const Insn& insn);
    bool lower_end(const Insn& insn);
    bool lower_br(const Insn& insn);
    bool lower_br_if(const Insn& insn);
    bool lower_br_table(const Insn& insn);
    bool lower_return(const Insn& insn);
    bool lower_call(const Insn& insn);
    bool lower_call_indirect(const Insn& insn);
    bool lower_drop(const Insn& insn);
    bool lower_select(const Insn& insn);
    bool lower_local_get(const Insn& insn);
    bool lower_local_set(const Insn& insn);
    bool lower_global_get(const Insn& insn);
    bool lower_global_set(const Insn& insn);
    bool lower_load(const Insn& insn);
    bool lower_store(const Insn& insn);
    bool lower_const(const Insn& insn);
    bool lower_compare(const Insn& insn);
    bool lower_binary(const Insn& insn);
    bool lower_mul(const Insn& insn);
    bool lower_divide(const Insn& insn);
    bool lower_shift(const Insn& insn);
    bool lower_extend(const Insn& insn);
    bool lower_binary64(const Insn& insn);
    bool lower_compare64(const Insn& insn);
    bool lower_shift64(const Insn& insn);
    bool lower_wrap(const Insn& insn);
    bool lower_extend64(const Insn& insn);
};

}  // namespace w86
