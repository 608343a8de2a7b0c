#include "w86/analyse.h"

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
    Analysis(const Module& m, const Function& f, FunctionFacts& facts, std::string& error)
        : m_(m), f_(f), facts_(facts), error_(error) {}

    bool run() {
        size_t n = f_.body.size();
        facts_.block_end.assign(n, NO_INSN);
        facts_.block_else.assign(n, NO_INSN);
        facts_.reachable.assign(n, false);
        facts_.value_bits.assign(n, 0);
        const FuncType& type = m_.types[f_.type];
        frames_.push_back(Frame{FUNCTION_FRAME, NO_INSN, false, false, false, 0,
                                uint8_t(type.results.empty() ? 0 : bits_of(type.results[0]))});
        for (uint32_t i = 0; i < n; ++i) {
            if (frames_.empty()) return fail("instructions after the function's end");
            facts_.reachable[i] = !dead_;
            if (!step(i)) return false;
        }
        if (!frames_.empty()) return fail("a function body without its end");
        return true;
    }

private:
    const Module& m_;
    const Function& f_;
    FunctionFacts& facts_;
    std::string& error_;
    std::vector<Frame> frames_;
    std::vector<uint8_t> stack_;  // the widths of the values on the operand stack
    bool dead_ = false;

    bool fail(const std::string& message) {
        error_ = message;
        return false;
    }
    Frame& target(uint32_t depth) { return frames_[frames_.size() - 1 - depth]; }
    void mark_used(uint32_t depth) {
        if (depth < frames_.size() && target(depth).kind != FUNCTION_FRAME) target(depth).used = true;
    }
    void pop(size_t count) {
        for (size_t k = 0; k < count && !stack_.empty(); ++k) stack_.pop_back();
    }
    void set_dead() {
        dead_ = true;
        stack_.resize(frames_.back().height);
    }
    bool step(uint32_t i);
    bool structure(uint32_t i);
    uint8_t value_of(const Insn& insn);
};

bool Analysis::structure(uint32_t i) {
    const Insn& insn = f_.body[i];
    if (insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF) {
        if (!dead_ && insn.op == OP_IF) {
            facts_.branch_sites.push_back(i);
            pop(operand_count(m_, insn));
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
        stack_.resize(f.height);
        return true;
    }
    // OP_END
    Frame ended = f;
    frames_.pop_back();
    if (ended.start != NO_INSN) facts_.block_end[ended.start] = i;
    if (ended.dead_entry || ended.kind == FUNCTION_FRAME) return true;
    stack_.resize(ended.height);
    if (ended.result_bits) stack_.push_back(ended.result_bits);
    facts_.value_bits[i] = ended.result_bits;
    if (ended.kind == LOOP_FRAME) return true;
    bool joins = ended.used || (ended.kind == IF_FRAME && !ended.has_else);
    dead_ = dead_ && !joins;
    return true;
}

// The width of what insn leaves, after taking its operands off the stack.
uint8_t Analysis::value_of(const Insn& insn) {
    uint8_t second = stack_.size() >= 2 ? stack_[stack_.size() - 2] : 32;  // select's first value
    pop(operand_count(m_, insn));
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
        set_dead();
        return true;
    case OP_BR_IF:
        if (insn.a >= frames_.size()) return fail("a branch to an unknown block");
        facts_.branch_sites.push_back(i);
        mark_used(insn.a);
        break;
    case OP_BR_TABLE:
        for (uint32_t depth : insn.targets) {
            if (depth >= frames_.size()) return fail("a branch to an unknown block");
            mark_used(depth);
        }
        set_dead();
        return true;
    case OP_RETURN:
    case OP_UNREACHABLE: set_dead(); return true;
    default: break;
    }
    uint8_t bits = value_of(insn);
    facts_.value_bits[i] = bits;
    if (bits) stack_.push_back(bits);
    return true;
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

bool analyse(const Module& module, const Function& f, FunctionFacts* facts, std::string* error) {
    *facts = FunctionFacts{};
    return Analysis(module, f, *facts, *error).run();
}

}  // namespace w86
