#include "w86/analyse.h"

#include <algorithm>
#include <array>

namespace w86 {
namespace {

enum FrameKind : uint8_t { BLOCK_FRAME, LOOP_FRAME, IF_FRAME, FUNCTION_FRAME };

struct Frame {
    FrameKind kind;
    uint32_t start;
    bool dead_entry, used = false, has_else = false;
    size_t height;  // operand stack values below it
    uint8_t result_bits;
};

uint8_t bits_of(ValueType t) { return t == I64 ? 64 : 32; }
uint8_t block_bits(const Insn& insn) { return insn.block_type == 2 ? 64 : insn.block_type == 1 ? 32 : 0; }

// One pass over the body with the lowering's rule of reachability: code after a branch,
// return or trap is dead up to the else or end of its block; a block's end is reached again
// when a branch targets it (or an if without else falls through).
class Analysis {
public:
    Analysis(const Module& m, uint32_t index, const ModuleFacts& calls, FunctionFacts& facts, std::string& error)
        : m_(m), f_(m.functions[index - m.imports.size()]), index_(index), calls_(calls), facts_(facts),
          error_(error) {}

    bool run() {
        size_t n = f_.body.size();
        facts_.block_end.assign(n, NO_INSN);
        facts_.block_else.assign(n, NO_INSN);
        facts_.reachable.assign(n, false);
        facts_.value_bits.assign(n, 0);
        facts_.used_bits.assign(n, 0);
        facts_.local_used_bits.assign(f_.locals.size(), 0);
        operands_.assign(n, Operands{{NO_INSN, NO_INSN, NO_INSN}});
        call_args_.assign(n, std::vector<uint32_t>());
        returned_.clear();
        const FuncType& type = m_.types[f_.type];
        frames_.push_back(Frame{FUNCTION_FRAME, NO_INSN, false, false, false, 0,
                                uint8_t(type.results.empty() ? 0 : bits_of(type.results[0]))});
        for (uint32_t i = 0; i < n; ++i) {
            if (frames_.empty()) return fail("instructions after the function's end");
            facts_.reachable[i] = !dead_;
            if (!step(i)) return false;
        }
        if (!frames_.empty()) return fail("a function body without its end");
        while (propagate_uses()) {
        }
        find_words();
        for (uint32_t i = 0; i < n; ++i) {
            if (!facts_.reachable[i] || f_.body[i].op != OP_CALL) continue;
            const std::vector<uint32_t>& args = call_args_[i];
            for (size_t k = 0; k < args.size(); ++k)
                if (args[k] == NO_INSN || !facts_.fits_word[args[k]])
                    facts_.wide_args.push_back({f_.body[i].a, uint32_t(args.size() - 1 - k)});
        }
        facts_.result_fits = true;
        for (uint32_t producer : returned_)
            facts_.result_fits = facts_.result_fits && producer != NO_INSN && facts_.fits_word[producer];
        find_stacked_words();
        return true;
    }

private:
    const Module& m_;
    const Function& f_;
    uint32_t index_;
    const ModuleFacts& calls_;
    FunctionFacts& facts_;
    // Per call: its arguments' producers, last first (through the table: the index first).
    std::vector<std::vector<uint32_t>> call_args_;
    std::vector<uint32_t> returned_;  // the producers of the values the function returns
    std::string& error_;
    std::vector<Frame> frames_;
    std::vector<uint8_t> stack_;  // the widths of the values on the operand stack
    std::vector<uint32_t> producer_;  // beside it, the instruction that left each
    // Per instruction, the producers of the values it took (up to three; calls' are in call_args_).
    typedef std::array<uint32_t, 3> Operands;
    std::vector<Operands> operands_;
    bool dead_ = false;

    bool fail(const std::string& message) {
        error_ = message;
        return false;
    }
    Frame& target(uint32_t depth) { return frames_[frames_.size() - 1 - depth]; }
    void mark_used(uint32_t depth) {
        if (depth < frames_.size() && target(depth).kind != FUNCTION_FRAME) target(depth).used = true;
    }
    // Takes count values for the instruction consumer; those it keeps no record of are used whole.
    void pop(size_t count, uint32_t consumer) {
        for (size_t k = 0; k < count && !stack_.empty(); ++k) {
            uint8_t op = f_.body[consumer].op;
            if (op == OP_CALL || op == OP_CALL_INDIRECT) call_args_[consumer].push_back(producer_.back());
            else if (k < 3) operands_[consumer][k] = producer_.back();
            else use(producer_.back(), 32);
            stack_.pop_back();
            producer_.pop_back();
        }
    }
    void push(uint8_t bits, uint32_t producer) {
        stack_.push_back(bits);
        producer_.push_back(producer);
    }
    // Values left where control meets, carried by a branch or thrown away with a block: the
    // rule does not follow them, so they count as used whole.
    void discard_to(size_t height) {
        while (stack_.size() > height) {
            use(producer_.back(), 32);
            stack_.pop_back();
            producer_.pop_back();
        }
    }
    void set_dead() {
        dead_ = true;
        discard_to(frames_.back().height);
    }
    // The value on top goes back to the function's caller, which reads what its conventions
    // say of it.
    void return_top() {
        if (stack_.empty()) {
            returned_.push_back(NO_INSN);
            return;
        }
        returned_.push_back(producer_.back());
        use(producer_.back(), calls_.result_bits[index_]);
        stack_.pop_back();
        producer_.pop_back();
    }
    bool returns_value(uint32_t depth) {
        return depth < frames_.size() && target(depth).kind == FUNCTION_FRAME && target(depth).result_bits;
    }
    bool use(uint32_t producer, uint8_t bits) {
        if (producer == NO_INSN || facts_.used_bits[producer] >= bits) return false;
        facts_.used_bits[producer] = bits;
        return true;
    }
    bool propagate_uses();
    bool uses_of(uint32_t i);
    bool fits(uint32_t i) const;
    void find_words();
    void find_stacked_words();
    bool step(uint32_t i);
    bool structure(uint32_t i);
    uint8_t value_of(uint32_t i);
};

bool Analysis::structure(uint32_t i) {
    const Insn& insn = f_.body[i];
    if (insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF) {
        if (!dead_ && insn.op == OP_IF) {
            facts_.branch_sites.push_back(i);
            pop(operand_count(m_, insn), i);
        }
        FrameKind kind = insn.op == OP_LOOP ? LOOP_FRAME : insn.op == OP_IF ? IF_FRAME : BLOCK_FRAME;
        frames_.push_back(Frame{kind, i, dead_, false, false, stack_.size(), block_bits(insn)});
        return true;
    }
    Frame& f = frames_.back();
    if (insn.op == OP_ELSE) {
        if (f.kind != IF_FRAME) return fail("an else outside an if");
        if (!dead_ && !f.dead_entry) f.used = true;  // the then-branch's jump to the end
        facts_.block_else[f.start] = i;
        f.has_else = true;
        dead_ = f.dead_entry;
        discard_to(f.height);
        return true;
    }
    // OP_END
    Frame ended = f;
    frames_.pop_back();
    if (ended.start != NO_INSN) facts_.block_end[ended.start] = i;
    if (ended.kind == FUNCTION_FRAME) {
        if (!dead_ && ended.result_bits) return_top();
        discard_to(0);
        return true;
    }
    if (ended.dead_entry) return true;
    bool joins = ended.kind != LOOP_FRAME && (ended.used || (ended.kind == IF_FRAME && !ended.has_else));
    // Where control reaches the end only by falling through, the result is the value left
    // there, as it stands.
    uint32_t through = NO_INSN;
    if (!joins && !dead_ && ended.result_bits && stack_.size() > ended.height) {
        through = producer_.back();
        stack_.pop_back();
        producer_.pop_back();
    }
    discard_to(ended.height);
    if (ended.result_bits) push(ended.result_bits, i);
    facts_.value_bits[i] = ended.result_bits;
    operands_[i][0] = through;
    dead_ = dead_ && !joins;
    return true;
}

// The width of what insn leaves, after taking its operands off the stack.
uint8_t Analysis::value_of(uint32_t i) {
    const Insn& insn = f_.body[i];
    uint8_t second = stack_.size() >= 2 ? stack_[stack_.size() - 2] : 32;  // select's first value
    pop(operand_count(m_, insn), i);
    switch (insn.op) {
    case OP_LOCAL_GET:
    case OP_LOCAL_TEE: return insn.a < f_.locals.size() ? bits_of(f_.locals[insn.a]) : 32;
    case OP_GLOBAL_GET: return insn.a < m_.globals.size() ? bits_of(m_.globals[insn.a].type) : 32;
    case OP_SELECT: return second;
    case OP_CALL:
    case OP_CALL_INDIRECT: {
        bool direct = insn.op == OP_CALL;
        if (direct ? insn.a >= m_.imports.size() + m_.functions.size() : insn.a >= m_.types.size()) return 0;
        const FuncType& t = direct ? m_.type_of(insn.a) : m_.types[insn.a];
        return t.results.empty() ? 0 : bits_of(t.results[0]);
    }
    default: break;
    }
    const OpcodeInfo* info = opcode_info(insn.op);
    return info->value == V_I64 ? 64 : info->value == V_I32 ? 32 : 0;
}

bool Analysis::step(uint32_t i) {
    const Insn& insn = f_.body[i];
    if (insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF || insn.op == OP_ELSE || insn.op == OP_END)
        return structure(i);
    if (dead_) return true;
    switch (insn.op) {
    case OP_BR:
        if (insn.a >= frames_.size()) return fail("a branch to an unknown block");
        mark_used(insn.a);
        if (returns_value(insn.a)) return_top();
        set_dead();
        return true;
    case OP_BR_IF:
        if (insn.a >= frames_.size()) return fail("a branch to an unknown block");
        facts_.branch_sites.push_back(i);
        mark_used(insn.a);
        // The value a taken branch carries to its block's end, or to the caller.
        if (returns_value(insn.a)) {
            returned_.push_back(stack_.size() >= 2 ? producer_[producer_.size() - 2] : NO_INSN);
            use(producer_[producer_.size() - 2], calls_.result_bits[index_]);
        } else if (target(insn.a).kind != LOOP_FRAME && target(insn.a).result_bits && stack_.size() >= 2) {
            use(producer_[producer_.size() - 2], 32);
        }
        break;
    case OP_BR_TABLE:
        for (uint32_t depth : insn.targets) {
            if (depth >= frames_.size()) return fail("a branch to an unknown block");
            mark_used(depth);
            // The value under the index, taken whole as every carried value is.
            if (returns_value(depth)) returned_.push_back(stack_.size() >= 2 ? producer_[producer_.size() - 2] : NO_INSN);
        }
        set_dead();
        return true;
    case OP_RETURN:
        if (returns_value(uint32_t(frames_.size() - 1))) return_top();
        set_dead();
        return true;
    case OP_UNREACHABLE: set_dead(); return true;
    default: break;
    }
    uint8_t bits = value_of(i);
    facts_.value_bits[i] = bits;
    if (bits) push(bits, i);
    return true;
}

// The bits of its operands that instruction i takes, from the bits taken of its own value.
// The rules, each exact for every input:
// - The low word of a sum, difference, product, and, or, xor, or a left shift by a constant
//   depends on the low words of the operands only (carries and products move upwards); a
//   select's on the low words of the two values it chooses between.
// - An and with a constant below 65,536 takes only the low word of its other operand.
// - An address takes only its low word: every address is below 64 KiB (one data segment;
//   the lowering addresses memory by the low word alone). A byte or word store takes only the
//   low word of its value; extend8_s and extend16_s take only the low word.
// - A local.set gives its value the bits the local's reads take; a local.tee those and the
//   ones its own value's uses take; a local.get adds its value's to the local's.
// - A direct call gives each argument what the callee reads of that parameter (over the
//   module, as analyse_module finds it); an import takes its arguments whole.
// - A value the function returns gives what its direct callers take of the result (over the
//   module, as analyse_module finds it; all of it where the function is fixed).
// - The end of a block that control reaches only by falling through passes its uses to the
//   value left there.
// - A dropped value is not used; everything else (comparisons, divisions, right shifts,
//   globals, a select's condition, values carried to a block's end) takes all bits.
bool Analysis::uses_of(uint32_t i) {
    const Insn& insn = f_.body[i];
    const Operands& in = operands_[i];
    uint8_t own = facts_.used_bits[i];
    uint8_t low = own ? 16 : 0;
    bool changed = false;
    auto is_constant = [&](uint32_t producer) { return producer != NO_INSN && f_.body[producer].op == OP_CONST32; };
    auto constant_below = [&](uint32_t producer, uint32_t limit) {
        return is_constant(producer) && uint32_t(f_.body[producer].imm) < limit;
    };
    switch (insn.op) {
    case OP_LOCAL_GET:
        if (insn.a < facts_.local_used_bits.size() && facts_.local_used_bits[insn.a] < own) {
            facts_.local_used_bits[insn.a] = own;
            changed = true;
        }
        return changed;
    case OP_LOCAL_SET:
    case OP_LOCAL_TEE: {
        uint8_t local = insn.a < facts_.local_used_bits.size() ? facts_.local_used_bits[insn.a] : 32;
        return use(in[0], insn.op == OP_LOCAL_TEE ? std::max(local, own) : local);
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_OR:
    case OP_XOR:
        changed |= use(in[0], own);
        changed |= use(in[1], own);
        return changed;
    case OP_AND:  // in[0] is the top: the second operand
        changed |= use(in[0], constant_below(in[1], 0x10000) ? std::min(own, uint8_t(16)) : own);
        changed |= use(in[1], constant_below(in[0], 0x10000) ? std::min(own, uint8_t(16)) : own);
        return changed;
    case OP_SHL:
        if (is_constant(in[0])) return use(in[1], own);
        break;
    case OP_SELECT:  // in[0] is the condition
        changed |= use(in[0], 32);
        changed |= use(in[1], own);
        changed |= use(in[2], own);
        return changed;
    case OP_EXTEND8_S:
    case OP_EXTEND16_S: return use(in[0], low);
    case OP_DROP: return false;
    case OP_END: return use(in[0], own);
    case OP_CALL_INDIRECT:
        for (uint32_t producer : call_args_[i]) changed |= use(producer, 32);
        return changed;
    case OP_CALL: {  // each argument as much as the callee reads of it
        const std::vector<uint32_t>& args = call_args_[i];
        const std::vector<uint8_t>* reads = insn.a < calls_.param_bits.size() ? &calls_.param_bits[insn.a] : nullptr;
        for (size_t k = 0; k < args.size(); ++k) {
            size_t param = args.size() - 1 - k;
            changed |= use(args[k], reads && param < reads->size() ? (*reads)[param] : 32);
        }
        return changed;
    }
    case OP_LOAD32: case OP_LOAD64: case OP_LOAD8_S: case OP_LOAD8_U: case OP_LOAD16_S: case OP_LOAD16_U:
    case OP_I64_LOAD8_S: case OP_I64_LOAD8_U: case OP_I64_LOAD16_S: case OP_I64_LOAD16_U:
    case OP_I64_LOAD32_S: case OP_I64_LOAD32_U: return use(in[0], 16);
    case OP_STORE8:
    case OP_STORE16:
        changed |= use(in[0], 16);
        changed |= use(in[1], 16);
        return changed;
    case OP_STORE32: case OP_STORE64: case OP_I64_STORE8: case OP_I64_STORE16: case OP_I64_STORE32:
        changed |= use(in[0], 32);
        changed |= use(in[1], 16);
        return changed;
    default: break;
    }
    for (uint32_t producer : in) changed |= use(producer, 32);
    return changed;
}

// Whether the i32 value of instruction i is below 65,536 for every input, by these rules:
// - a constant below 65,536, an unsigned byte or word load, a comparison (0 or 1);
// - an and with an operand that fits, an or or xor of two that fit, a select of two that fit;
// - a right shift of a value that fits, or an unsigned one by a constant count of 16 to 31;
// - an unsigned division of a value that fits; an unsigned remainder where either operand
//   fits (it is below the divisor and at most the dividend);
// - a local.get of a local that fits, a local.tee of a value that fits;
// - a direct call of a function whose every returned value fits (over the module);
// - the end of a block reached only by falling through, where the value left there fits;
// - the stack pointer, and an address the stack bound finds to be the stack pointer's, give or
//   take a constant, where the bound keeps it below 65,536.
// Sums, differences, products, left shifts and other block results are not taken to fit.
bool Analysis::fits(uint32_t i) const {
    const Insn& insn = f_.body[i];
    const Operands& in = operands_[i];  // in[0] is the top: the last operand
    auto word = [&](uint32_t producer) { return producer != NO_INSN && facts_.fits_word[producer]; };
    if (calls_.stack_address(uint32_t(index_ - m_.imports.size()), i)) return true;
    switch (insn.op) {
    case OP_CONST32: return uint32_t(insn.imm) < 0x10000;
    case OP_LOAD8_U:
    case OP_LOAD16_U: return true;
    case OP_AND: return word(in[0]) || word(in[1]);
    case OP_OR:
    case OP_XOR: return word(in[0]) && word(in[1]);
    case OP_SELECT: return word(in[1]) && word(in[2]);
    case OP_SHR_S: return word(in[1]);  // of a value that fits, the sign is 0
    case OP_SHR_U:
        return word(in[1]) || (in[0] != NO_INSN && f_.body[in[0]].op == OP_CONST32 &&
                               (uint32_t(f_.body[in[0]].imm) & 31) >= 16);
    case OP_DIV_U: return word(in[1]);
    case OP_REM_U: return word(in[0]) || word(in[1]);
    case OP_LOCAL_GET: return insn.a < facts_.local_fits_word.size() && facts_.local_fits_word[insn.a];
    case OP_LOCAL_TEE: return word(in[0]);
    case OP_GLOBAL_GET: return insn.a == calls_.word_global;
    case OP_END: return word(in[0]);
    case OP_CALL:
        return insn.a >= m_.imports.size() && insn.a < calls_.result_fits.size() && calls_.result_fits[insn.a];
    default: break;
    }
    return (insn.op >= OP_EQZ && insn.op <= OP_GE_U) || (insn.op >= OP_I64_EQZ && insn.op <= OP_I64_NE);
}

// The locals that fit, as the largest set that keeps itself: assumed of every i32 local that
// is not a parameter and of each parameter every call gives a value that fits (over the
// module), then taken back from each that is set to a value that may not fit, until none is
// taken back. Operands come before their instruction, so one sweep in order finds
// every value's fit from its operands'.
void Analysis::find_words() {
    size_t n = f_.body.size();
    size_t params = m_.types[f_.type].params.size();
    facts_.fits_word.assign(n, false);
    facts_.local_fits_word.assign(f_.locals.size(), false);
    for (size_t l = params; l < f_.locals.size(); ++l) facts_.local_fits_word[l] = f_.locals[l] == I32;
    for (size_t p = 0; p < params && p < f_.locals.size(); ++p) facts_.local_fits_word[p] = calls_.param_fits[index_][p];
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t i = 0; i < n; ++i)
            facts_.fits_word[i] = facts_.reachable[i] && facts_.value_bits[i] == 32 && fits(i);
        for (uint32_t i = 0; i < n; ++i) {
            const Insn& insn = f_.body[i];
            if (!facts_.reachable[i] || (insn.op != OP_LOCAL_SET && insn.op != OP_LOCAL_TEE)) continue;
            uint32_t value = operands_[i][0];
            bool value_fits = value != NO_INSN && facts_.fits_word[value];
            if (insn.a < f_.locals.size() && facts_.local_fits_word[insn.a] && !value_fits) {
                facts_.local_fits_word[insn.a] = false;
                changed = true;
            }
        }
    }
}

// A value is pushed as one word where nothing reads its high word, where it is the argument of
// a parameter passed as one word, or where it is below 65,536 (its high word read back as 0);
// not where a call passes it whole: as the argument of a parameter the callee takes in 4 bytes
// or of a call through the table. The value a block end reached by falling through leaves for
// such an argument is its argument too.
void Analysis::find_stacked_words() {
    size_t n = f_.body.size();
    std::vector<bool> whole(n, false), word_arg(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        bool indirect = f_.body[i].op == OP_CALL_INDIRECT;
        if (!facts_.reachable[i] || (f_.body[i].op != OP_CALL && !indirect)) continue;
        const std::vector<uint32_t>& args = call_args_[i];
        for (size_t k = 0; k < args.size(); ++k) {
            if (args[k] == NO_INSN) continue;
            bool word = !indirect && calls_.param_word(f_.body[i].a, args.size() - 1 - k);
            whole[args[k]] = !word;
            word_arg[args[k]] = word;
        }
    }
    for (uint32_t i = uint32_t(n); i-- > 0;)
        if (f_.body[i].op == OP_END && operands_[i][0] != NO_INSN) {
            whole[operands_[i][0]] = whole[operands_[i][0]] || whole[i];
            word_arg[operands_[i][0]] = word_arg[operands_[i][0]] || word_arg[i];
        }
    facts_.stacked_word.assign(n, false);
    facts_.stacked_fit.assign(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        bool one_word = facts_.reachable[i] && facts_.value_bits[i] == 32 && !whole[i];
        facts_.stacked_word[i] = one_word && (facts_.used_bits[i] <= 16 || word_arg[i]);
        facts_.stacked_fit[i] = one_word && !facts_.stacked_word[i] && facts_.fits_word[i];
    }
}

// One sweep from the end; the uses only grow, so sweeps until nothing changes end.
bool Analysis::propagate_uses() {
    bool changed = false;
    for (uint32_t i = uint32_t(f_.body.size()); i-- > 0;)
        if (facts_.reachable[i]) changed |= uses_of(i);
    return changed;
}

}  // namespace

size_t operand_count(const Module& m, const Insn& insn) {
    const OpcodeInfo* info = opcode_info(insn.op);
    if (!info) return 0;
    if (info->operands >= 0) return size_t(info->operands);
    bool direct = insn.op == OP_CALL;
    if (direct ? insn.a >= m.imports.size() + m.functions.size() : insn.a >= m.types.size()) return 0;
    const FuncType& t = direct ? m.type_of(insn.a) : m.types[insn.a];
    return t.params.size() + (direct ? 0 : 1);
}

bool analyse(const Module& module, uint32_t index, const ModuleFacts& calls, FunctionFacts* facts,
             std::string* error) {
    *facts = FunctionFacts{};
    return Analysis(module, index, calls, *facts, *error).run();
}

bool analyse_module(const Module& module, std::vector<FunctionFacts>* facts, ModuleFacts* calls,
                    std::string* error) {
    size_t imports = module.imports.size(), count = imports + module.functions.size();
    ModuleFacts& c = *calls;
    c.fixed.assign(count, false);
    for (size_t i = 0; i < imports; ++i) c.fixed[i] = true;
    for (uint32_t function : module.table)
        if (function < count) c.fixed[function] = true;
    for (const Export& e : module.exports)
        if (e.kind == 0 && e.index < count) c.fixed[e.index] = true;
    c.param_bits.assign(count, std::vector<uint8_t>());
    c.param_fits.assign(count, std::vector<bool>());
    c.result_bits.assign(count, 0);
    c.result_fits.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        uint8_t start = c.fixed[i] ? 32 : 0;
        for (ValueType t : module.type_of(uint32_t(i)).params) {  // an i64 parameter always whole
            c.param_bits[i].push_back(t == I32 ? start : 32);
            c.param_fits[i].push_back(!c.fixed[i] && t == I32);
        }
        c.result_bits[i] = start;
        c.result_fits[i] = i >= imports;
    }
    facts->assign(module.functions.size(), FunctionFacts{});
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < module.functions.size(); ++i) {
            uint32_t index = uint32_t(imports + i);
            FunctionFacts& f = (*facts)[i];
            if (!analyse(module, index, c, &f, error)) {
                *error = module.functions[i].name + ": " + *error;
                return false;
            }
            std::vector<uint8_t>& reads = c.param_bits[index];
            for (size_t p = 0; p < reads.size(); ++p)
                if (f.local_used_bits[p] > reads[p]) {
                    reads[p] = f.local_used_bits[p];
                    changed = true;
                }
            if (c.result_fits[index] && !f.result_fits) {
                c.result_fits[index] = false;
                changed = true;
            }
            for (size_t p = 0; p < reads.size(); ++p)
                if (c.param_fits[index][p] && !f.local_fits_word[p]) {  // set to a value that may not fit
                    c.param_fits[index][p] = false;
                    changed = true;
                }
            for (const std::pair<uint32_t, uint32_t>& arg : f.wide_args)
                if (arg.first < count && arg.second < c.param_fits[arg.first].size() && c.param_fits[arg.first][arg.second]) {
                    c.param_fits[arg.first][arg.second] = false;
                    changed = true;
                }
        }
        for (size_t i = 0; i < module.functions.size(); ++i) {
            const std::vector<Insn>& body = module.functions[i].body;
            for (size_t at = 0; at < body.size(); ++at) {
                uint32_t callee = body[at].a;
                if (body[at].op != OP_CALL || !(*facts)[i].reachable[at] || callee < imports || callee >= count) continue;
                if ((*facts)[i].used_bits[at] > c.result_bits[callee]) {
                    c.result_bits[callee] = (*facts)[i].used_bits[at];
                    changed = true;
                }
            }
        }
    }
    return true;
}

}  // namespace w86
