// A WebAssembly module as the 8086 code generator needs it: types, imports, functions with
// their decoded bodies, the table, globals, exports and data. Only what a freestanding C++
// program compiled for wasm32 uses is accepted; anything else is an error naming it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace w86 {

// The opcodes the translator works with by name.
enum Op : uint8_t {
    OP_UNREACHABLE = 0x00, OP_NOP = 0x01, OP_BLOCK = 0x02, OP_LOOP = 0x03, OP_IF = 0x04, OP_ELSE = 0x05,
    OP_END = 0x0B, OP_BR = 0x0C, OP_BR_IF = 0x0D, OP_BR_TABLE = 0x0E, OP_RETURN = 0x0F, OP_CALL = 0x10,
    OP_CALL_INDIRECT = 0x11, OP_DROP = 0x1A, OP_SELECT = 0x1B, OP_LOCAL_GET = 0x20, OP_LOCAL_SET = 0x21,
    OP_LOCAL_TEE = 0x22, OP_GLOBAL_GET = 0x23, OP_GLOBAL_SET = 0x24, OP_LOAD32 = 0x28, OP_LOAD64 = 0x29, OP_LOAD8_S = 0x2C,
    OP_LOAD8_U = 0x2D, OP_LOAD16_S = 0x2E, OP_LOAD16_U = 0x2F, OP_STORE32 = 0x36, OP_STORE64 = 0x37,
    OP_STORE8 = 0x3A, OP_STORE16 = 0x3B, OP_CONST32 = 0x41, OP_CONST64 = 0x42, OP_EQZ = 0x45, OP_EQ = 0x46,
    OP_NE = 0x47, OP_LT_S = 0x48, OP_LT_U = 0x49, OP_GT_S = 0x4A, OP_GT_U = 0x4B, OP_LE_S = 0x4C,
    OP_LE_U = 0x4D, OP_GE_S = 0x4E, OP_GE_U = 0x4F, OP_ADD = 0x6A, OP_SUB = 0x6B, OP_MUL = 0x6C,
    OP_DIV_S = 0x6D, OP_DIV_U = 0x6E, OP_REM_S = 0x6F, OP_REM_U = 0x70, OP_AND = 0x71, OP_OR = 0x72,
    OP_XOR = 0x73, OP_SHL = 0x74, OP_SHR_S = 0x75, OP_SHR_U = 0x76, OP_ROTL = 0x77, OP_ROTR = 0x78,
    OP_EXTEND8_S = 0xC0, OP_EXTEND16_S = 0xC1,
};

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
    int8_t block_type = 0;  // block, loop, if: 0 none, 1 one i32
    std::vector<uint32_t> targets;  // br_table: the depths, the default last
};

struct Function {
    uint32_t type;
    std::vector<ValueType> locals;  // params first, then the declared locals
    std::vector<Insn> body;
    std::string name;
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
