// The passes in order, and what the program has besides its functions: the data segment's
// layout, the stack bound, the start-up's parameters, the call tables and the data image.
#include "w86/codegen.h"

#include <algorithm>

#include "w86/analyse.h"
#include "w86/lower.h"
#include "w86/registers.h"
#include "w86/shrink.h"
#include "w86/zeroing.h"
#include "w86/validate.h"

namespace w86 {
namespace {

// Machine stack beyond the frames: DOS's far call of the Ctrl-C handler with the handler's
// call, and what the BIOS's and DOS's services and hardware interrupts (the timer, the
// keyboard, a resident program on them) may push.
constexpr uint32_t BREAK_CALL_BYTES = 8;
// Counted for every program, whether or not it handles Ctrl-C, against the stack bytes the options
// reserve.
constexpr uint32_t INTERRUPT_STACK_BYTES = 1024;

const char* const HELPER_NAMES[HELPER_COUNT] = {"MUL32", "DIVU32", "DIVS32", "SHL32",
                                                "SHR32", "SAR32",  "ROTL32", "ROTR32"};

// The data segment: linear memory from 0, the mutable globals, the machine stack (as deep as
// its bound, interrupts' reserve included; its top, the start SP, on a paragraph).
struct Layout {
    uint32_t data_end = 0, memory_end = 0, globals_at = 0, zero_end = 0, stack_top = 0;
    std::vector<uint32_t> global_address;
};

bool place_machine_stack(Layout* l, uint32_t bytes, std::string* error);

// Where everything goes; the machine stack as deep as it may be asked to go, until its bound
// is known.
bool lay_out_memory(const Module& m, const Options& options, Layout* l, std::string* error) {
    for (const DataSegment& d : m.data) l->data_end = std::max<uint32_t>(l->data_end, d.offset + uint32_t(d.bytes.size()));
    l->memory_end = l->data_end;
    for (const Global& g : m.globals)
        if (g.type == I32 && g.mutable_) l->memory_end = std::max<uint32_t>(l->memory_end, uint32_t(g.init));
    if (const Export* heap = m.find_export(KORVSET_I86_HEAP_BASE))
        if (heap->kind == 3 && heap->index < m.globals.size())
            l->memory_end = std::max<uint32_t>(l->memory_end, uint32_t(m.globals[heap->index].init));
    l->data_end = (l->data_end + 1) & ~1u;
    l->memory_end = (l->memory_end + 1) & ~1u;
    l->globals_at = l->memory_end;
    uint32_t at = l->globals_at;
    for (const Global& g : m.globals) {
        l->global_address.push_back(at);
        if (g.mutable_) at += 4;
    }
    l->zero_end = at;
    return place_machine_stack(l, options.stack_bytes, error);
}

bool place_machine_stack(Layout* l, uint32_t bytes, std::string* error) {
    uint64_t top = (uint64_t(l->zero_end) + bytes + 15) & ~uint64_t(15);
    if (top > 0x10000) {
        *error = "data, bss, the stacks and the globals need " + std::to_string(top) + " bytes, past one 64 KiB segment";
        return false;
    }
    l->stack_top = uint32_t(top);
    return true;
}

// The deepest the program's stacks can go: the run's chain of calls, with a Ctrl-C handler's
// on top of it (DOS calls it on the program's stack, from within a DOS call at any depth, and
// it takes C++ frames below the run's), and room for the interrupts of the BIOS, DOS and
// resident programs on the machine stack.
bool bound_stacks(const Module& m, const Options& options, const std::vector<uint32_t>& frames, StackUse* use,
                  std::string* error) {
    const Export* entry = m.find_export(options.entry);
    const Export* break_handler = nullptr;  // what a Ctrl-C calls, when the program installs the handler
    for (const Import& im : m.imports)
        if (im.module == "i86" && im.name == "end_handler") break_handler = m.find_export(KORVSET_I86_CTRL_C_EXIT);
    if (!deepest_stack_use(m, frames, entry->index, use, error)) return false;
    StackUse on_break;
    if (break_handler && !deepest_stack_use(m, frames, break_handler->index, &on_break, error)) return false;
    if (break_handler) on_break.machine += BREAK_CALL_BYTES;
    use->machine += on_break.machine + INTERRUPT_STACK_BYTES;
    use->cxx += on_break.cxx;
    if (use->machine > options.stack_bytes) {
        *error = "the machine stack may need " + std::to_string(use->machine) + " bytes, " +
                 std::to_string(INTERRUPT_STACK_BYTES) + " of them for interrupts; " +
                 "at most " + std::to_string(options.stack_bytes) + " are allowed";
        return false;
    }
    if (options.cxx_stack_bytes && use->cxx > options.cxx_stack_bytes) {
        *error = "the C++ stack may need " + std::to_string(use->cxx) + " bytes; " +
                 std::to_string(options.cxx_stack_bytes) + " are reserved";
        return false;
    }
    return true;
}

// Where the stack bound keeps the C++ stack pointer below 64 KiB: every frame is followed
// through values, and the pointer's start less the deepest the C++ stack can go is at least 0.
// Then the pointer's global is one word (its high word stays the 0 it starts with), and so is
// every value that is the pointer as a function found it less some bytes (at least the start
// less the bound), or more by fewer bytes than lie between the start and 64 KiB.
bool find_stack_addresses(const Module& m, const Options& options, ModuleFacts* facts, std::string* error) {
    uint32_t sp = stack_pointer_global(m);
    std::vector<std::vector<int64_t>> below;
    if (sp == UINT32_MAX || m.globals[sp].type != I32 || !stack_pointer_values(m, &below)) return true;
    int64_t start = int64_t(uint32_t(m.globals[sp].init));
    StackUse use;
    if (!bound_stacks(m, options, std::vector<uint32_t>(m.functions.size(), 0), &use, error)) return false;
    if (start >= 0x10000 || int64_t(use.cxx) > start) return true;
    facts->word_global = sp;
    facts->stack_addresses.assign(m.functions.size(), std::vector<bool>());
    for (size_t f = 0; f < m.functions.size(); ++f)
        for (int64_t bytes : below[f])
            facts->stack_addresses[f].push_back(bytes != NOT_FROM_POINTER && start - bytes < 0x10000);
    return true;
}

// The shrinking pass over every function, with what calls and returns read over the program.
void shrink_functions(const Module& m, std::vector<LoweredFunction>& lowered, const ProgramUse& use,
                      ShrinkFigures* figures) {
    CallGraph program;
    for (size_t i = 0; i < lowered.size(); ++i) {
        program.functions.push_back(&lowered[i].lines);
        program.labels.push_back("f" + std::to_string(i + m.imports.size()));
    }
    for (uint32_t type : use.call_tables) {
        std::vector<std::string>& rows = program.tables["T" + std::to_string(type)];
        for (uint32_t function : m.table)
            if (function != NO_FUNCTION && m.type_of(function) == m.types[type] && function >= m.imports.size())
                rows.push_back("f" + std::to_string(function));
    }
    CallFacts calls;
    find_call_facts(program, &calls);
    for (LoweredFunction& f : lowered) shrink(f.lines, calls, figures);
}

// The lines of every lowered function, for the passes over the whole program.
std::vector<std::vector<Line>*> lines_of(std::vector<LoweredFunction>& lowered) {
    std::vector<std::vector<Line>*> functions;
    for (LoweredFunction& f : lowered) functions.push_back(&f.lines);
    return functions;
}

// The most used frame words of every function in the registers the function leaves free.
void frame_words_in_registers(const Module& m, std::vector<LoweredFunction>& lowered, RegisterFigures* figures) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < lowered.size(); ++i) labels.push_back("f" + std::to_string(i + m.imports.size()));
    frame_words_to_registers(lines_of(lowered), labels, figures);
}

class Writer {
public:
    Writer(const Module& m, const Options& o, const Layout& l, std::string& out) : m_(m), options_(o), l_(l), out_(out) {}
    void start();
    void functions(const std::vector<LoweredFunction>& lowered) {
        for (const LoweredFunction& f : lowered)
            for (const Line& line : f.lines)
                if (line.kind != Line::SITE) out_ += render(line) + "\n";
    }
    void helpers(const ProgramUse& use);
    void call_tables(const ProgramUse& use);
    void data();

private:
    const Module& m_;
    const Options& options_;
    const Layout& l_;
    std::string& out_;
    void include(const char* file) { out_ += "%include \"" + options_.runtime_dir + "/" + file + "\"\n"; }
    void line(const std::string& text) { out_ += text + "\n"; }
};

void Writer::start() {
    line("; Generated by the 8086 code generator from a WebAssembly module.");
    line("CPU 8086\nBITS 16\n");
    line("DATA_IMAGE equ " + std::to_string(l_.data_end));
    line("DATA_SEGMENT equ " + std::to_string(l_.stack_top));
    line("ZERO_FROM equ " + hex(l_.data_end));
    line("ZERO_WORDS equ " + std::to_string(l_.zero_end > l_.data_end ? (l_.zero_end - l_.data_end) / 2 : 0));
    line("GLOBALS_END equ " + hex(l_.zero_end) + "  ; the machine stack lies between it and SP");
    const Export* psp = m_.find_export(KORVSET_I86_PSP);
    if (psp && psp->kind == 3 && psp->index < m_.globals.size())
        line("%define PSP_COPY " + hex(uint32_t(m_.globals[psp->index].init)));
    line("%define START_FUNCTION f" + std::to_string(m_.find_export(options_.entry)->index));
    if (const Export* exit = m_.find_export(KORVSET_I86_CTRL_C_EXIT))
        if (exit->kind == 0) line("%define CTRL_C_EXIT_FUNCTION f" + std::to_string(exit->index));
    line("%macro w86_set_globals 0");
    for (size_t i = 0; i < m_.globals.size(); ++i) {
        if (!m_.globals[i].mutable_) continue;
        uint32_t at = l_.global_address[i], init = uint32_t(m_.globals[i].init);
        line("    mov word [" + hex(at) + "], " + hex(init & 0xFFFF));
        line("    mov word [" + hex(at + 2) + "], " + hex(init >> 16));
    }
    line("%endmacro\n");
    include("header.asm");
    line("start:");
    include("start.asm");
    include("trap.asm");
}

void Writer::helpers(const ProgramUse& use) {
    out_ += "\n";
    bool any = false;
    for (int h = 0; h < HELPER_COUNT; ++h) {
        bool used = use.helpers[h] || (h == DIVU32 && use.helpers[DIVS32]);
        if (used) line(std::string("%define W86_USE_") + HELPER_NAMES[h]);
        any = any || used;
    }
    if (any) include("arith.asm");
}

void Writer::call_tables(const ProgramUse& use) {
    for (uint32_t type : use.call_tables) {
        line("T" + std::to_string(type) + ":");
        for (uint32_t function : m_.table) {
            bool fits = function != NO_FUNCTION && m_.type_of(function) == m_.types[type] && function >= m_.imports.size();
            line(fits ? "    dw f" + std::to_string(function) : "    dw trap");
        }
    }
    line("    align 16\ncode_end:");
    // One code segment: the build fails when the code outgrows it.
    line("    times -((code_end - start) > 0xFFF0) db 0");
}

void Writer::data() {
    std::vector<uint8_t> image(l_.data_end, 0);
    for (const DataSegment& d : m_.data) std::copy(d.bytes.begin(), d.bytes.end(), image.begin() + d.offset);
    out_ += "\nsection .data follows=.text vstart=0 align=16\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        std::string text = "    db ";
        for (size_t i = at; i < image.size() && i < at + 16; ++i) {
            if (i > at) text += ',';
            text += std::to_string(image[i]);
        }
        line(text);
    }
}

}  // namespace

bool generate(const Module& module, const Options& options, std::string* out, std::string* error, StackUse* use,
              ShrinkFigures* shrunk, RegisterFigures* registers, ZeroingFigures* zeroing) {
    Layout layout;
    if (!validate(module, options, error) || !lay_out_memory(module, options, &layout, error)) return false;
    ProgramUse program_use;
    std::vector<FunctionFacts> facts;
    ModuleFacts calls;
    if (!find_stack_addresses(module, options, &calls, error) || !analyse_module(module, &facts, &calls, error))
        return false;
    Lowerer lowerer(module, layout.global_address, calls, program_use, *error);
    std::vector<LoweredFunction> lowered(module.functions.size());
    std::vector<uint32_t> frames;
    for (size_t i = 0; i < module.functions.size(); ++i) {
        const Function& f = module.functions[i];
        if (!lowerer.lower(uint32_t(i + module.imports.size()), f, facts[i], &lowered[i])) return false;
        frames.push_back(lowered[i].machine_frame);
    }
    // Shrunk first, so that the words' uses are counted as they stay; shrunk again after, as
    // registers in place of slots leave more for the shrinking pass to do.
    if (options.shrink) shrink_functions(module, lowered, program_use, shrunk);
    if (options.registers) {
        frame_words_in_registers(module, lowered, registers);
        if (options.shrink) shrink_functions(module, lowered, program_use, shrunk);
    }
    if (options.read_zeros_only) zero_only_read_locals(lines_of(lowered), zeroing);
    StackUse stacks;
    if (!bound_stacks(module, options, frames, &stacks, error) || !place_machine_stack(&layout, stacks.machine, error))
        return false;
    Writer writer(module, options, layout, *out);
    writer.start();
    writer.functions(lowered);
    writer.helpers(program_use);
    writer.call_tables(program_use);
    writer.data();
    *out += "MACHINE_STACK_BOUND equ " + std::to_string(stacks.machine) + "  ; the deepest the machine stack can go\n";
    if (use) *use = stacks;
    return true;
}

}  // namespace w86
