#include "w86/stack_bound.h"

#include <algorithm>

#include "w86/analyse.h"

namespace w86 {
namespace {

// The bytes "value op constant" moves the stack pointer down, where op sits at i: a constant
// subtracted, or a negative one added (-1 for anything else).
int64_t moved_down(const std::vector<Insn>& b, size_t i) {
    if (i < 1 || i >= b.size() || b[i - 1].op != OP_CONST32) return -1;
    if (b[i].op == OP_SUB) return b[i - 1].imm;
    if (b[i].op == OP_ADD) return -b[i - 1].imm;
    return -1;
}

// The C++ stack frame of f: the sum of every "stack pointer moved down by a constant" it
// computes, whether it stores it back or, as a function that calls none may, only uses the
// memory below (a frame taken in two places counts twice, which only overstates). Beside
// that, f may keep the stack pointer in a local, and store back into it only a frame or a
// restore from a local that holds a frame's address or the pointer as it was, give or take a
// constant. Anything else is a frame of a size only the run knows. (An array of a size only
// the run knows in a function that calls none would not show here: the compile flags refuse
// such arrays.)
bool cxx_frame(const Function& f, uint32_t stack_pointer, uint32_t* bytes) {
    *bytes = 0;
    const std::vector<Insn>& b = f.body;
    auto is = [&](size_t i, uint8_t op) { return i < b.size() && b[i].op == op; };
    auto reads_pointer = [&](size_t i) { return is(i, OP_GLOBAL_GET) && b[i].a == stack_pointer; };
    auto keeps = [&](size_t i) { return is(i, OP_LOCAL_SET) || is(i, OP_LOCAL_TEE); };
    std::vector<bool> holds_frame(f.locals.size(), false);
    for (size_t i = 0; i < b.size(); ++i) {
        if (reads_pointer(i)) {
            int64_t down = moved_down(b, i + 2);
            if (down >= 0) *bytes += uint32_t(down);
            else if (!keeps(i + 1)) return false;
        }
        // A copy of a local that holds one holds one too (wasm-opt coalesces locals so).
        bool copy = is(i - 1, OP_LOCAL_GET) && b[i - 1].a < f.locals.size() && holds_frame[b[i - 1].a];
        if (keeps(i) && b[i].a < f.locals.size())
            holds_frame[b[i].a] = reads_pointer(i - 1) || (reads_pointer(i - 3) && moved_down(b, i - 1) >= 0) || copy;
        if (b[i].op != OP_GLOBAL_SET || b[i].a != stack_pointer) continue;
        size_t at = is(i - 1, OP_LOCAL_TEE) ? i - 1 : i;  // the frame's address kept as well
        if (reads_pointer(at - 3) && moved_down(b, at - 1) >= 0) continue;  // a frame, counted above
        size_t from = is(i - 1, OP_LOCAL_GET) ? i - 1
                      : is(i - 2, OP_CONST32) && (is(i - 1, OP_ADD) || is(i - 1, OP_SUB)) ? i - 3
                                                                                          : b.size();
        if (!is(from, OP_LOCAL_GET) || b[from].a >= f.locals.size() || !holds_frame[b[from].a]) return false;
    }
    return true;
}

// The C++ stack frame of f, followed through values rather than patterns, for code that keeps
// the frame's size and address in locals of their own (as clang does without optimising): a
// value is a constant, the stack pointer as f found it less some bytes, or unknown; a local
// assigned once keeps its value; the stack pointer may take only the pointer less some bytes.
// The frame is the most bytes below the pointer f computes.
class FrameValues {
public:
    FrameValues(const Module& m, const Function& f, uint32_t stack_pointer) : m_(m), f_(f), sp_(stack_pointer) {}

    // False when the stack pointer takes a value not followed; bytes is set either way.
    bool run(uint32_t* bytes) {
        std::vector<uint32_t> assignments(f_.locals.size(), 0);
        for (const Insn& insn : f_.body)
            if ((insn.op == OP_LOCAL_SET || insn.op == OP_LOCAL_TEE) && insn.a < f_.locals.size()) ++assignments[insn.a];
        locals_.assign(f_.locals.size(), Value{});
        bool followed = true;
        for (const Insn& insn : f_.body) {
            bool single = insn.a < f_.locals.size() && assignments[insn.a] == 1;
            followed = step(insn, single) && followed;
        }
        *bytes = uint32_t(deepest_);
        return followed;
    }

private:
    struct Value {
        enum Kind { UNKNOWN, CONSTANT, POINTER } kind = UNKNOWN;
        int64_t n = 0;  // the constant, or the bytes below the pointer
    };
    const Module& m_;
    const Function& f_;
    uint32_t sp_;
    std::vector<Value> stack_, locals_;
    Value pointer_{Value::POINTER, 0};
    int64_t deepest_ = 0;

    Value pop() {
        if (stack_.empty()) return Value{};
        Value v = stack_.back();
        stack_.pop_back();
        return v;
    }
    void push(Value v) {
        if (v.kind == Value::POINTER) deepest_ = std::max(deepest_, v.n);
        stack_.push_back(v);
    }
    // a + b or a - b.
    static Value arithmetic(Value a, Value b, bool subtract) {
        if (a.kind == Value::CONSTANT && b.kind == Value::CONSTANT)
            return Value{Value::CONSTANT, subtract ? a.n - b.n : a.n + b.n};
        if (a.kind == Value::POINTER && b.kind == Value::CONSTANT) return Value{Value::POINTER, subtract ? a.n + b.n : a.n - b.n};
        if (!subtract && a.kind == Value::CONSTANT && b.kind == Value::POINTER) return Value{Value::POINTER, b.n - a.n};
        return Value{};
    }
    bool step(const Insn& insn, bool single) {
        switch (insn.op) {
        case OP_CONST32: push(Value{Value::CONSTANT, int64_t(int32_t(insn.imm))}); return true;
        case OP_LOCAL_GET: push(single ? locals_[insn.a] : Value{}); return true;
        case OP_LOCAL_SET:
        case OP_LOCAL_TEE: {
            Value v = pop();
            if (single) locals_[insn.a] = v;
            if (insn.op == OP_LOCAL_TEE) push(v);
            return true;
        }
        case OP_GLOBAL_GET: push(insn.a == sp_ ? pointer_ : Value{}); return true;
        case OP_GLOBAL_SET: {
            Value v = pop();
            if (insn.a != sp_) return true;
            if (v.kind != Value::POINTER || v.n < 0) return false;
            pointer_ = v;
            return true;
        }
        case OP_ADD:
        case OP_SUB: {
            Value b = pop(), a = pop();
            push(arithmetic(a, b, insn.op == OP_SUB));
            return true;
        }
        default: break;
        }
        // Control flow: what was on the stack is not followed across it.
        const OpcodeInfo* info = opcode_info(insn.op);
        if (info->immediates == BLOCK || insn.op == OP_ELSE || insn.op == OP_END || insn.op == OP_BR ||
            insn.op == OP_BR_TABLE || insn.op == OP_RETURN || insn.op == OP_UNREACHABLE) {
            stack_.clear();
            return true;
        }
        for (size_t k = operand_count(m_, insn); k > 0; --k) pop();
        bool value = info->value == V_I32 || info->value == V_I64 || insn.op == OP_SELECT ||
                     ((insn.op == OP_CALL || insn.op == OP_CALL_INDIRECT) && insn.a < m_.types.size() + m_.imports.size() &&
                      !(insn.op == OP_CALL ? m_.type_of(insn.a) : m_.types[insn.a]).results.empty());
        if (value) push(Value{});
        return true;
    }
};

struct Walk {
    const Module& m;
    const std::vector<uint32_t>& machine_frames;
    uint32_t stack_pointer;
    std::vector<uint8_t> state;  // per defined function: 0 not seen, 1 on the chain, 2 done
    std::vector<StackUse> deepest;
    std::string* error;

    // The functions a call from f may reach.
    std::vector<uint32_t> callees(const Function& f) const {
        std::vector<uint32_t> out;
        for (const Insn& insn : f.body) {
            if (insn.op == OP_CALL && insn.a >= m.imports.size()) out.push_back(insn.a);
            if (insn.op != OP_CALL_INDIRECT) continue;
            for (uint32_t slot : m.table)
                if (slot != NO_FUNCTION && slot >= m.imports.size() && m.type_of(slot) == m.types[insn.a])
                    out.push_back(slot);
        }
        return out;
    }

    bool visit(uint32_t index) {
        size_t i = index - m.imports.size();
        const Function& f = m.functions[i];
        if (state[i] == 2) return true;
        if (state[i] == 1) {
            *error = f.name + " can call itself: the stack has no bound";
            return false;
        }
        state[i] = 1;
        uint32_t own_cxx = 0;
        // Either way of reading the frame will do; the frame is the larger of what they find.
        uint32_t by_values = 0;
        bool followed = FrameValues(m, f, stack_pointer).run(&by_values);
        bool matched = cxx_frame(f, stack_pointer, &own_cxx);
        own_cxx = std::max(matched ? own_cxx : 0, by_values);
        if (!matched && !followed) {
            *error = f.name + " takes a C++ stack frame of a size only the run knows";
            return false;
        }
        StackUse below;
        for (uint32_t callee : callees(f)) {
            if (!visit(callee)) return false;
            const StackUse& d = deepest[callee - m.imports.size()];
            below.machine = std::max(below.machine, d.machine);
            below.cxx = std::max(below.cxx, d.cxx);
        }
        deepest[i] = {machine_frames[i] + below.machine, own_cxx + below.cxx};
        state[i] = 2;
        return true;
    }
};

}  // namespace

bool deepest_stack_use(const Module& module, const std::vector<uint32_t>& machine_frames, uint32_t from,
                       StackUse* use, std::string* error) {
    uint32_t stack_pointer = UINT32_MAX;  // none: no function has a C++ frame
    for (size_t g = 0; g < module.globals.size() && stack_pointer == UINT32_MAX; ++g)
        if (module.globals[g].mutable_) stack_pointer = uint32_t(g);
    Walk walk{module, machine_frames, stack_pointer, std::vector<uint8_t>(module.functions.size(), 0),
              std::vector<StackUse>(module.functions.size()), error};
    if (from < module.imports.size() || !walk.visit(from)) return false;
    *use = walk.deepest[from - module.imports.size()];
    return true;
}

}  // namespace w86
