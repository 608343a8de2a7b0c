#include "w86/stack_bound.h"

#include <algorithm>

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
        if (!cxx_frame(f, stack_pointer, &own_cxx)) {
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
