// Reading a WebAssembly binary: the sections a linked freestanding program has, and the
// instructions of the integer subset it uses.
#include "w86/wasm_module.h"

#include <stdio.h>

#include <algorithm>

namespace w86 {
namespace {

std::string hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

class Reader {
public:
    Reader(const uint8_t* begin, const uint8_t* end, std::string* error) : at_(begin), end_(end), error_(error) {}

    bool failed() const { return failed_; }
    bool done() const { return at_ >= end_; }
    const uint8_t* position() const { return at_; }

    bool fail(const std::string& message) {
        if (!failed_) *error_ = message;
        failed_ = true;
        at_ = end_;
        return false;
    }
    uint8_t byte() {
        if (at_ >= end_) {
            fail("the module ends in the middle of a section");
            return 0;
        }
        return *at_++;
    }
    uint64_t uleb(int bits) {
        uint64_t value = 0;
        for (int shift = 0; shift < bits + 7; shift += 7) {
            uint8_t b = byte();
            value |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return value;
        }
        fail("an overlong LEB128 number");
        return 0;
    }
    uint32_t u32() { return uint32_t(uleb(32)); }
    int64_t sleb(int bits) {
        // Built unsigned: the sign fill of a 64-bit number reaches bit 63.
        uint64_t value = 0;
        int shift = 0;
        uint8_t b;
        do {
            if (shift >= bits + 7) {
                fail("an overlong LEB128 number");
                return 0;
            }
            b = byte();
            if (shift < 64) value |= uint64_t(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) value |= ~uint64_t(0) << shift;
        return int64_t(value);
    }
    std::string name() {
        uint32_t length = u32();
        if (uint32_t(end_ - at_) < length) {
            fail("a name runs past the end of its section");
            return "";
        }
        std::string text(reinterpret_cast<const char*>(at_), length);
        at_ += length;
        return text;
    }
    void skip(uint32_t count) { at_ = uint32_t(end_ - at_) < count ? end_ : at_ + count; }
    ValueType value_type() {
        uint8_t t = byte();
        // Floating point is read so that the instruction using it is the one named.
        if (t != I32 && t != I64 && t != F32 && t != F64) fail("a value type that is not a number (" + hex(t, 2) + ")");
        return ValueType(t);
    }
    // A constant expression: i32.const N end (the offsets and global initialisers of a linked program).
    int64_t const_expr() {
        uint8_t op = byte();
        int64_t value = 0;
        if (op == 0x41) value = sleb(32);
        else if (op == 0x42) value = sleb(64);
        else fail("a constant expression other than i32.const or i64.const");
        if (byte() != 0x0B) fail("a constant expression of more than one instruction");
        return value;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
    std::string* error_;
    bool failed_ = false;
};

// A body the code generator cannot translate: the reason is kept for the validator, and the
// rest of the body is skipped.
bool refuse(Function& f, const std::string& reason) {
    f.refusal = reason;
    f.refused_at = uint32_t(f.body.size());
    return true;
}

bool read_body(Reader& r, Function& f) {
    uint32_t groups = r.u32();
    for (uint32_t g = 0; g < groups && !r.failed(); ++g) {
        uint32_t count = r.u32();
        ValueType type = r.value_type();
        if (count > 0x10000) return refuse(f, "too many locals");
        f.locals.insert(f.locals.end(), count, type);
    }
    int depth = 1;
    while (depth > 0 && !r.failed()) {
        Insn insn;
        insn.op = r.byte();
        const OpcodeInfo* info = opcode_info(insn.op);
        if (!info) return refuse(f, "opcode " + hex(insn.op, 2) + " is not supported by the 8086 code generator");
        switch (info->immediates) {
        case NONE: break;
        case BLOCK: {
            uint8_t t = r.byte();
            if (t == 0x40) insn.block_type = 0;
            else if (t == I32) insn.block_type = 1;
            else if (t == I64) insn.block_type = 2;
            else return refuse(f, "a block type other than none, i32 or i64 (" + hex(t, 2) + ")");
            ++depth;
            break;
        }
        case INDEX: insn.a = r.u32(); break;
        case BR_TABLE: {
            uint32_t count = r.u32();
            if (count > 0x4000) return refuse(f, "a br_table too large");
            for (uint32_t i = 0; i <= count; ++i) insn.targets.push_back(r.u32());
            break;
        }
        case CALL_INDIRECT:
            insn.a = r.u32();
            if (r.byte() != 0) return refuse(f, "call_indirect through a table other than the first");
            break;
        case MEMARG:
            insn.a = r.u32();
            insn.b = r.u32();
            break;
        case CONST32: insn.imm = r.sleb(32); break;
        case CONST64: insn.imm = r.sleb(64); break;
        }
        if (insn.op == OP_END) --depth;
        f.body.push_back(insn);
    }
    return !r.failed();
}

// Each section into the module: false with a message in error.
struct Sections {
    Module* m;
    std::vector<uint32_t>& function_types;
    std::string& error_text;  // a nested reader's message
    std::string error;

    bool fail(const std::string& message) {
        error = message;
        return false;
    }
    // The custom section "name": the function names, for labels and messages.
    bool names(Reader& s) {
        if (s.name() != "name") return true;
        while (!s.done() && !s.failed()) {
            uint8_t sub = s.byte();
            uint32_t length = s.u32();
            if (sub != 1) {
                s.skip(length);
                continue;
            }
            uint32_t count = s.u32();
            for (uint32_t i = 0; i < count && !s.failed(); ++i) {
                uint32_t index = s.u32();
                std::string text = s.name();
                if (index >= m->imports.size() && index - m->imports.size() < m->functions.size())
                    m->functions[index - m->imports.size()].name = text;
            }
        }
        return true;  // a damaged name section costs only the names
    }
    bool types(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            if (s.byte() != 0x60) return fail("a type other than a function type");
            FuncType t;
            for (uint32_t n = s.u32(); n > 0 && !s.failed(); --n) t.params.push_back(s.value_type());
            for (uint32_t n = s.u32(); n > 0 && !s.failed(); --n) t.results.push_back(s.value_type());
            if (t.results.size() > 1) return fail("a function type with more than one result");
            m->types.push_back(t);
        }
        return true;
    }
    bool imports(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            Import im;
            im.module = s.name();
            im.name = s.name();
            if (s.byte() != 0) return fail("the import " + im.module + "." + im.name + " is not a function");
            im.type = s.u32();
            if (im.type >= m->types.size()) return fail("the import " + im.name + " has no type");
            m->imports.push_back(im);
        }
        return true;
    }
    bool functions(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            uint32_t t = s.u32();
            if (t >= m->types.size()) return fail("a function without a type");
            function_types.push_back(t);
        }
        return true;
    }
    bool table(Reader& s) {
        if (s.u32() != 1 || s.byte() != 0x70) return fail("a table other than one of functions");
        uint8_t limits = s.byte();
        uint32_t size = s.u32();
        if (limits & 1) s.u32();
        if (size > 0x4000) return fail("a table of more than 16384 functions");
        m->table.assign(size, NO_FUNCTION);
        return true;
    }
    bool memory(Reader& s) {
        if (s.u32() != 1) return fail("a module with more than one memory");
        uint8_t limits = s.byte();
        m->memory_pages = s.u32();
        if (limits & 1) s.u32();
        return true;
    }
    bool globals(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            Global g;
            g.type = s.value_type();
            g.mutable_ = s.byte() != 0;
            g.init = s.const_expr();
            m->globals.push_back(g);
        }
        return true;
    }
    bool exports(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            Export e;
            e.name = s.name();
            e.kind = s.byte();
            e.index = s.u32();
            m->exports.push_back(e);
        }
        return true;
    }
    bool elements(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            if (s.u32() != 0) return fail("an element segment other than an active one of function indices");
            int64_t offset = s.const_expr();
            uint32_t n = s.u32();
            for (uint32_t k = 0; k < n && !s.failed(); ++k) {
                uint32_t function = s.u32();
                uint64_t slot = uint64_t(offset) + k;
                if (slot >= m->table.size()) return fail("an element segment past the end of the table");
                m->table[slot] = function;
            }
        }
        return true;
    }
    bool code(Reader& s) {
        uint32_t count = s.u32();
        if (count != function_types.size()) return fail("the code section's count differs from the functions'");
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            uint32_t size_of_body = s.u32();
            Function f;
            f.type = function_types[i];
            f.locals = m->types[f.type].params;
            f.name = "function " + std::to_string(i + m->imports.size());
            Reader body(s.position(), s.position() + size_of_body, &error_text);
            s.skip(size_of_body);
            if (!read_body(body, f)) return fail(f.name + ": " + error_text);
            m->functions.push_back(f);
        }
        return true;
    }
    bool data(Reader& s) {
        uint32_t count = s.u32();
        for (uint32_t i = 0; i < count && !s.failed(); ++i) {
            if (s.u32() != 0) return fail("a data segment other than an active one in memory 0");
            DataSegment d;
            int64_t offset = s.const_expr();
            uint32_t length = s.u32();
            if (offset < 0 || uint64_t(offset) + length > 0x10000)
                return fail("a data segment past 64 KiB (at " + std::to_string(offset) + ", " +
                              std::to_string(length) + " bytes)");
            d.offset = uint32_t(offset);
            d.bytes.assign(s.position(), s.position() + length);
            s.skip(length);
            m->data.push_back(d);
        }
        return true;
    }
    bool read(uint8_t id, Reader& s) {
        switch (id) {
        case 0: return names(s);
        case 1: return types(s);
        case 2: return imports(s);
        case 3: return functions(s);
        case 4: return table(s);
        case 5: return memory(s);
        case 6: return globals(s);
        case 7: return exports(s);
        case 8: return fail("a start function (the program's entry is an export)");
        case 9: return elements(s);
        case 10: return code(s);
        case 11: return data(s);
        case 12: return true;  // the data count
        default: return fail("an unknown section " + std::to_string(id));
        }
    }
};

bool read_sections(Reader& r, Module* m, std::vector<uint32_t>& function_types) {
    while (!r.done() && !r.failed()) {
        uint8_t id = r.byte();
        uint32_t size = r.u32();
        const uint8_t* start = r.position();
        std::string error_text;
        Reader s(start, start + size, &error_text);
        r.skip(size);
        Sections sections{m, function_types, error_text, ""};
        if (!sections.read(id, s)) return r.fail(sections.error.empty() ? error_text : sections.error);
        if (id != 0 && s.failed()) return r.fail(error_text);
    }
    return !r.failed();
}

}  // namespace

bool read_module(const std::vector<uint8_t>& bytes, Module* module, std::string* error) {
    static const uint8_t header[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    if (bytes.size() < 8 || !std::equal(header, header + 8, bytes.begin())) {
        *error = "not a WebAssembly module (version 1)";
        return false;
    }
    Reader r(bytes.data() + 8, bytes.data() + bytes.size(), error);
    std::vector<uint32_t> function_types;
    if (!read_sections(r, module, function_types)) return false;
    if (module->functions.size() != function_types.size()) {
        *error = "functions without code";
        return false;
    }
    return true;
}

}  // namespace w86
