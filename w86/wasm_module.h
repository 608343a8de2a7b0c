// A WebAssembly module as the 8086 code generator needs it: types, imports, functions with
// their decoded bodies, the table, globals, exports and data. Only what a freestanding C++
// program compiled for wasm32 uses is accepted; anything else is an error naming it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "w86/opcodes.h"

namespace w86 {

enum ValueType : uint8_t { I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C };

struct FuncType {
    std::vector<ValueType> params;
    std::vector<ValueType> results;
    bool operator==(const FuncType& o) const { return params == o.params && results == o.results; }
};

struct Import {
    std::string module, name;
    uint32_t type;
};

// One decoded instruction. The meaning of a and b depends on the opcode: an index (local,
// global, function, type, label depth), or a memory access's offset in b; imm holds a constant.
struct Insn {
    uint8_t op;
    uint32_t a = 0, b = 0;
    int64_t imm = 0;
    int8_t block_type = 0;  // block, loop, if: 0 none, 1 one i32, 2 one i64
    std::vector<uint32_t> targets;  // br_table: the depths, the default last
};

struct Function {
    uint32_t type;
    std::vector<ValueType> locals;  // params first, then the declared locals
    std::vector<Insn> body;
    std::string name;
    // Why the body cannot be translated, found while reading it (the validator reports it with
    // the function's name, which the module gives only at its end); empty when it can.
    std::string refusal;
    uint32_t refused_at = 0;  // the instruction refused
};

struct Global {
    ValueType type;
    bool mutable_;
    int64_t init;
};

struct Export {
    std::string name;
    uint8_t kind;  // 0 function, 3 global
    uint32_t index;
};

struct DataSegment {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

struct Module {
    std::vector<FuncType> types;
    std::vector<Import> imports;
    std::vector<Function> functions;     // defined ones, indexed after the imports
    std::vector<uint32_t> table;         // function index per table slot; UINT32_MAX: empty
    uint32_t memory_pages = 0;
    std::vector<Global> globals;
    std::vector<Export> exports;
    std::vector<DataSegment> data;

    const FuncType& type_of(uint32_t function) const {
        return types[function < imports.size() ? imports[function].type : functions[function - imports.size()].type];
    }
    const Export* find_export(const std::string& name) const {
        for (const Export& e : exports)
            if (e.name == name) return &e;
        return nullptr;
    }
};

constexpr uint32_t NO_FUNCTION = UINT32_MAX;

// Reads bytes into module; false with a message in error when the module is malformed or
// uses something this translator does not support.
bool read_module(const std::vector<uint8_t>& bytes, Module* module, std::string* error);

}  // namespace w86
