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
// constant. Anything else is not matched, nor is the stack pointer read inside a loop, where a
// frame may be taken on every turn. (An array of a size only the run knows in a function that
// calls none would not show here: the compile flags refuse such arrays.)
bool cxx_frame(const Function& f, uint32_t stack_pointer, uint32_t* bytes) {
    *bytes = 0;
    const std::vector<Insn>& b = f.body;
    auto is = [&](size_t i, uint8_t op) { return i < b.size() && b[i].op == op; };
    auto reads_pointer = [&](size_t i) { return is(i, OP_GLOBAL_GET) && b[i].a == stack_pointer; };
    auto keeps = [&](size_t i) { return is(i, OP_LOCAL_SET) || is(i, OP_LOCAL_TEE); };
    std::vector<bool> holds_frame(f.locals.size(), false);
    std::vector<bool> open_loops;  // per open block: whether it is a loop
    size_t loops = 0;              // of them
    for (size_t i = 0; i < b.size(); ++i) {
        if (is(i, OP_BLOCK) || is(i, OP_LOOP) || is(i, OP_IF)) {
            open_loops.push_back(is(i, OP_LOOP));
            loops += is(i, OP_LOOP);
        }
        if (is(i, OP_END) && !open_loops.empty()) {
            loops -= open_loops.back();
            open_loops.pop_back();
        }
        if (reads_pointer(i) && loops > 0) return false;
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
        if (from + 3 == i && moved_down(b, i - 1) > 0) *bytes += uint32_t(moved_down(b, i - 1));  // further down
    }
    return true;
}

// Which parameter each defined function gives back as its result (-1: none or not known), as
// memcpy and memset give back their destination: the value of the body's last local.get of a
// parameter never assigned, in a body with no other way out.
std::vector<int> returned_params(const Module& m) {
    std::vector<int> out(m.functions.size(), -1);
    for (size_t g = 0; g < m.functions.size(); ++g) {
        const Function& f = m.functions[g];
        const FuncType& type = m.types[f.type];
        const std::vector<Insn>& b = f.body;
        size_t n = b.size();
        if (type.results.size() != 1 || n < 2 || b[n - 1].op != OP_END || b[n - 2].op != OP_LOCAL_GET ||
            b[n - 2].a >= type.params.size())
            continue;
        uint32_t param = b[n - 2].a;
        bool only_way_out = true;
        size_t depth = 0;  // blocks open inside the body
        for (size_t i = 0; i + 1 < n && only_way_out; ++i) {
            const Insn& insn = b[i];
            if (insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF) ++depth;
            if (insn.op == OP_END && depth > 0) --depth;
            bool leaves = insn.op == OP_RETURN || ((insn.op == OP_BR || insn.op == OP_BR_IF) && insn.a >= depth);
            for (uint32_t target : insn.targets) leaves = leaves || (insn.op == OP_BR_TABLE && target >= depth);
            bool assigns = (insn.op == OP_LOCAL_SET || insn.op == OP_LOCAL_TEE) && insn.a == param;
            only_way_out = !leaves && !assigns;
        }
        if (only_way_out) out[g] = int(param);
    }
    return out;
}

// The C++ stack frame of f, followed through values rather than patterns, for code that keeps
// the frame's address in locals that also hold other values, or gets it back as a call's
// result: each value is a constant, the stack pointer as f found it less some bytes, or
// unknown; the locals and the stack pointer are followed along the control flow (a loop until
// what reaches its head no longer changes; where paths meet, a value they disagree on is
// unknown). The stack pointer may take only the pointer less some bytes and must be as f found
// it when f returns. The frame is the most bytes below the pointer f computes on any path.
class FrameValues {
public:
    FrameValues(const Module& m, const Function& f, uint32_t stack_pointer, const std::vector<int>& returned)
        : m_(m), f_(f), sp_(stack_pointer), returned_(returned) {}

    // Where to keep each instruction's value (NOT_FROM_POINTER where not the pointer's).
    void record(std::vector<int64_t>* below) {
        seen_ = below;
        seen_->assign(f_.body.size(), UNSEEN);
    }
    // False when the stack pointer takes a value not followed; bytes is set either way.
    bool run(uint32_t* bytes) {
        const FuncType& type = m_.types[f_.type];
        State s;
        s.live = true;
        s.locals.assign(f_.locals.size(), Value{Value::CONSTANT, 0});
        for (size_t p = 0; p < type.params.size() && p < s.locals.size(); ++p) s.locals[p] = Value{};
        labels_.push_back(Label{false, f_.body.size(), 0, uint32_t(type.results.size()), false, s, State{}});
        // Each loop turn at most widens a local or the pointer to unknown: a bound on the turns.
        size_t budget = (f_.body.size() + 1) * (f_.locals.size() + 2) * 4;
        for (size_t i = 0; i < f_.body.size() && !labels_.empty(); ++i) {
            if (budget-- == 0) {  // (not reached by any program seen)
                followed_ = false;
                break;
            }
            at_ = i;
            i = step(i, s);
        }
        if (seen_)
            for (int64_t& v : *seen_)
                if (v == UNSEEN) v = NOT_FROM_POINTER;
        *bytes = uint32_t(deepest_);
        return followed_;
    }

private:
    struct Value {
        enum Kind { UNKNOWN, CONSTANT, POINTER } kind = UNKNOWN;
        int64_t n = 0;  // the constant, or the bytes below the pointer
        bool operator==(const Value& o) const { return kind == o.kind && (kind == UNKNOWN || n == o.n); }
    };
    struct State {
        bool live = false;  // reached on some path
        std::vector<Value> locals;
        Value pointer{Value::POINTER, 0};
        bool operator==(const State& o) const { return live == o.live && locals == o.locals && pointer == o.pointer; }
    };
    struct Label {
        bool loop;
        size_t start;   // the block, loop or if
        size_t height;  // of the operand stack at its start
        uint32_t arity;
        bool has_else;
        State entry;     // a loop's head, an if's state for its else
        State branched;  // what branches bring: to a loop's head, else to the end
    };
    const Module& m_;
    const Function& f_;
    uint32_t sp_;
    const std::vector<int>& returned_;
    std::vector<Value> stack_;
    std::vector<Label> labels_;
    int64_t deepest_ = 0;
    bool followed_ = true;
    static constexpr int64_t UNSEEN = INT64_MAX;
    std::vector<int64_t>* seen_ = nullptr;
    size_t at_ = 0;  // the instruction being stepped

    static Value meet(Value a, Value b) { return a == b ? a : Value{}; }
    static State meet(const State& a, const State& b) {
        if (!a.live) return b;
        if (!b.live) return a;
        State out = a;
        for (size_t k = 0; k < out.locals.size(); ++k) out.locals[k] = meet(a.locals[k], b.locals[k]);
        out.pointer = meet(a.pointer, b.pointer);
        return out;
    }
    Value pop() {
        if (stack_.size() <= labels_.back().height) return Value{};
        Value v = stack_.back();
        stack_.pop_back();
        return v;
    }
    void push(const State& s, Value v) {
        if (s.live && v.kind == Value::POINTER) deepest_ = std::max(deepest_, v.n);
        if (s.live && seen_ && at_ < seen_->size()) {
            int64_t& seen = (*seen_)[at_];
            int64_t now = v.kind == Value::POINTER ? v.n : NOT_FROM_POINTER;
            seen = seen == UNSEEN || seen == now ? now : NOT_FROM_POINTER;
        }
        stack_.push_back(v);
    }
    void branch(uint32_t depth, const State& s) {
        if (depth >= labels_.size()) {
            followed_ = false;
            return;
        }
        Label& target = labels_[labels_.size() - 1 - depth];
        if (depth == labels_.size() - 1) leave(s);
        else target.branched = meet(target.branched, s);
    }
    void leave(const State& s) {
        if (s.live && !(s.pointer == Value{Value::POINTER, 0})) followed_ = false;
    }
    void end_path(State& s) {
        s.live = false;
        stack_.resize(labels_.back().height);
    }
    // a + b or a - b.
    static Value arithmetic(Value a, Value b, bool subtract) {
        if (a.kind == Value::CONSTANT && b.kind == Value::CONSTANT)
            return Value{Value::CONSTANT, subtract ? a.n - b.n : a.n + b.n};
        if (a.kind == Value::POINTER && b.kind == Value::CONSTANT) return Value{Value::POINTER, subtract ? a.n + b.n : a.n - b.n};
        if (!subtract && a.kind == Value::CONSTANT && b.kind == Value::POINTER) return Value{Value::POINTER, b.n - a.n};
        return Value{};
    }
    // The instruction at i on the state s; gives the index of the last instruction taken (a loop
    // not yet settled starts over).
    size_t step(size_t i, State& s);
    size_t structure(size_t i, State& s);
    void call(const Insn& insn, const State& s);
};

size_t FrameValues::structure(size_t i, State& s) {
    const Insn& insn = f_.body[i];
    if (insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF) {
        if (insn.op == OP_IF) pop();
        labels_.push_back(Label{insn.op == OP_LOOP, i, stack_.size(), insn.block_type != 0 ? 1u : 0u, false, s, State{}});
        return i;
    }
    Label& l = labels_.back();
    if (insn.op == OP_ELSE) {
        l.branched = meet(l.branched, s);
        l.has_else = true;
        s = l.entry;
        stack_.resize(l.height);
        return i;
    }
    // The end of a loop, a block, an if or the body.
    if (labels_.size() == 1) {
        leave(s);
        labels_.pop_back();
        return i;
    }
    if (l.loop) {
        State head = meet(l.entry, l.branched);
        if (!(head == l.entry)) {  // the loop again, from what now reaches its head
            l.entry = head;
            l.branched = State{};
            s = head;
            stack_.resize(l.height);
            return l.start;
        }
    } else if (f_.body[l.start].op == OP_IF && !l.has_else) {
        s = meet(s, l.entry);
    }
    Value result = stack_.size() > l.height && (l.loop || !l.branched.live) ? stack_.back() : Value{};
    if (!l.loop) s = meet(s, l.branched);
    size_t height = l.height;
    uint32_t arity = l.arity;
    labels_.pop_back();
    stack_.resize(height);
    if (arity) push(s, result);
    return i;
}

void FrameValues::call(const Insn& insn, const State& s) {
    size_t count = operand_count(m_, insn);
    std::vector<Value> arguments(count);
    for (size_t k = count; k > 0; --k) arguments[k - 1] = pop();
    bool direct = insn.op == OP_CALL;
    if (direct ? insn.a >= m_.imports.size() + m_.functions.size() : insn.a >= m_.types.size()) return;
    if (!(direct ? m_.type_of(insn.a) : m_.types[insn.a]).results.empty()) {
        int given = direct && insn.a >= m_.imports.size() ? returned_[insn.a - m_.imports.size()] : -1;
        push(s, given >= 0 && size_t(given) < count ? arguments[size_t(given)] : Value{});
    }
}

size_t FrameValues::step(size_t i, State& s) {
    const Insn& insn = f_.body[i];
    bool is_local = insn.a < s.locals.size();
    switch (insn.op) {
    case OP_BLOCK:
    case OP_LOOP:
    case OP_IF:
    case OP_ELSE:
    case OP_END: return structure(i, s);
    case OP_BR: branch(insn.a, s); end_path(s); return i;
    case OP_BR_IF: pop(); branch(insn.a, s); return i;
    case OP_BR_TABLE:
        pop();
        for (uint32_t depth : insn.targets) branch(depth, s);
        end_path(s);
        return i;
    case OP_RETURN: leave(s); end_path(s); return i;
    case OP_UNREACHABLE: end_path(s); return i;
    case OP_CONST32: push(s, Value{Value::CONSTANT, int64_t(int32_t(insn.imm))}); return i;
    case OP_LOCAL_GET: push(s, is_local ? s.locals[insn.a] : Value{}); return i;
    case OP_LOCAL_SET:
    case OP_LOCAL_TEE: {
        Value v = pop();
        if (is_local) s.locals[insn.a] = v;
        if (insn.op == OP_LOCAL_TEE) push(s, v);
        return i;
    }
    case OP_GLOBAL_GET: push(s, insn.a == sp_ ? s.pointer : Value{}); return i;
    case OP_GLOBAL_SET: {
        Value v = pop();
        if (insn.a != sp_) return i;
        if (s.live && (v.kind != Value::POINTER || v.n < 0)) followed_ = false;
        s.pointer = v;
        return i;
    }
    case OP_ADD:
    case OP_SUB: {
        Value b = pop(), a = pop();
        push(s, arithmetic(a, b, insn.op == OP_SUB));
        return i;
    }
    case OP_SELECT: {
        pop();
        Value b = pop(), a = pop();
        push(s, meet(a, b));
        return i;
    }
    case OP_CALL:
    case OP_CALL_INDIRECT: call(insn, s); return i;
    default: break;
    }
    const OpcodeInfo* info = opcode_info(insn.op);
    for (size_t k = operand_count(m_, insn); k > 0; --k) pop();
    if (info->value == V_I32 || info->value == V_I64) push(s, Value{});
    return i;
}

struct Walk {
    const Module& m;
    const std::vector<uint32_t>& machine_frames;
    uint32_t stack_pointer;
    std::vector<uint8_t> state;  // per defined function: 0 not seen, 1 on the chain, 2 done
    std::vector<StackUse> deepest;
    std::vector<int> returned;  // returned_params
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
        // Either way of reading the frame will do; the frame is the larger of what they find (the
        // patterns sum the frames that inlined calls take one after another, which overstates).
        uint32_t by_values = 0;
        bool followed = FrameValues(m, f, stack_pointer, returned).run(&by_values);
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

uint32_t stack_pointer_global(const Module& module) {
    for (size_t g = 0; g < module.globals.size(); ++g)
        if (module.globals[g].mutable_) return uint32_t(g);
    return UINT32_MAX;  // none: no function has a C++ frame
}

bool stack_pointer_values(const Module& module, std::vector<std::vector<int64_t>>* below) {
    uint32_t stack_pointer = stack_pointer_global(module);
    std::vector<int> returned = returned_params(module);
    below->assign(module.functions.size(), std::vector<int64_t>());
    bool followed = stack_pointer != UINT32_MAX;
    for (size_t g = 0; g < module.functions.size(); ++g) {
        FrameValues values(module, module.functions[g], stack_pointer, returned);
        values.record(&(*below)[g]);
        uint32_t bytes = 0;
        followed = values.run(&bytes) && followed;
    }
    return followed;
}

bool deepest_stack_use(const Module& module, const std::vector<uint32_t>& machine_frames, uint32_t from,
                       StackUse* use, std::string* error) {
    uint32_t stack_pointer = stack_pointer_global(module);
    Walk walk{module, machine_frames, stack_pointer, std::vector<uint8_t>(module.functions.size(), 0),
              std::vector<StackUse>(module.functions.size()), returned_params(module), error};
    if (from < module.imports.size() || !walk.visit(from)) return false;
    *use = walk.deepest[from - module.imports.size()];
    return true;
}

}  // namespace w86
