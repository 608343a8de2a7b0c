#include "w86/validate.h"

#include "w86/i86_imports.h"

namespace w86 {
namespace {

bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

bool validate_exports(const Module& m, const Options& options, std::string* error) {
    const Export* entry = m.find_export(options.entry);
    if (!entry || entry->kind != 0 || entry->index < m.imports.size() ||
        entry->index >= m.imports.size() + m.functions.size())
        return fail(error, "no exported function " + options.entry + " to start the program with");
    const FuncType& entry_type = m.type_of(entry->index);
    if (!entry_type.params.empty() || entry_type.results.size() != 1)
        return fail(error, options.entry + " must take nothing and return the exit status");
    return true;
}

bool validate_imports(const Module& m, std::string* error) {
    for (const Import& im : m.imports) {
        const I86Import* info = find_i86_import(im);
        if (!info) return fail(error, "the import " + im.module + "." + im.name + " is not provided");
        const FuncType& type = m.types[im.type];
        if (type.params.size() != info->parameters || type.results.empty() != (info->result_bits == 0))
            return fail(error, "the import i86." + im.name + " has the wrong type");
        if (info->id != I86_END_HANDLER) continue;
        const Export* exit = m.find_export(KORVSET_I86_CTRL_C_EXIT);
        if (!exit || exit->kind != 0 || exit->index < m.imports.size() || !m.type_of(exit->index).params.empty())
            return fail(error, std::string("i86.end_handler needs an exported function ") + KORVSET_I86_CTRL_C_EXIT +
                                   " that takes nothing");
    }
    return true;
}

bool validate_memory(const Module& m, std::string* error) {
    if (m.memory_pages > 1)
        return fail(error, "the module asks for " + std::to_string(m.memory_pages) +
                               " pages of memory; an 8086 data segment holds one (64 KiB)");
    for (const Global& g : m.globals)
        if (g.mutable_ && g.type != I32) return fail(error, "a mutable global other than i32");
    return true;
}

// What an instruction refers to exists and has a type the lowering handles.
std::string check_insn(const Module& m, const Function& f, const Insn& insn) {
    switch (insn.op) {
    case OP_LOCAL_GET:
    case OP_LOCAL_SET:
    case OP_LOCAL_TEE:
        if (insn.a >= f.locals.size()) return "an unknown local";
        break;
    case OP_GLOBAL_GET:
        if (insn.a >= m.globals.size()) return "an unknown global";
        break;
    case OP_GLOBAL_SET:
        if (insn.a >= m.globals.size() || !m.globals[insn.a].mutable_) return "global.set of a constant";
        break;
    case OP_CALL: {
        if (insn.a >= m.imports.size() + m.functions.size()) return "a call of an unknown function";
        const FuncType& type = m.type_of(insn.a);
        for (ValueType t : type.params)
            if (t != I32) return "a call with a parameter other than i32";
        if (!type.results.empty() && type.results[0] != I32) return "a call with a result other than i32";
        break;
    }
    case OP_CALL_INDIRECT: {
        if (insn.a >= m.types.size()) return "call_indirect of an unknown type";
        for (ValueType t : m.types[insn.a].params)
            if (t != I32) return "a call with a parameter other than i32";
        if (!m.types[insn.a].results.empty() && m.types[insn.a].results[0] != I32)
            return "a call with a result other than i32";
        break;
    }
    default: break;
    }
    return "";
}

bool validate_function(const Module& m, const Function& f, std::string* error) {
    auto refuse = [&](size_t at, const std::string& why) {
        const OpcodeInfo* info = at < f.body.size() ? opcode_info(f.body[at].op) : nullptr;
        return fail(error, f.name + ", instruction " + std::to_string(at) + (info ? std::string(" (") + info->text + ")" : "") +
                               ": " + why);
    };
    if (!f.refusal.empty()) return refuse(f.refused_at, f.refusal);
    const FuncType& type = m.types[f.type];
    if (type.results.size() == 1 && type.results[0] != I32) return fail(error, f.name + ": a result other than i32");
    // Parameters are i32; a local may be i64 as well.
    for (size_t i = 0; i < f.locals.size(); ++i)
        if (f.locals[i] != I32 && (i < type.params.size() || f.locals[i] != I64))
            return fail(error, f.name + ": a parameter or local other than i32 (or an i64 local)");
    for (size_t i = 0; i < f.body.size(); ++i) {
        std::string why = check_insn(m, f, f.body[i]);
        if (!why.empty()) return refuse(i, why);
    }
    return true;
}

}  // namespace

bool validate(const Module& module, const Options& options, std::string* error) {
    if (!validate_exports(module, options, error) || !validate_imports(module, error) ||
        !validate_memory(module, error))
        return false;
    for (const Function& f : module.functions)
        if (!validate_function(module, f, error)) return false;
    return true;
}

}  // namespace w86
