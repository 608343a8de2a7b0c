// The generator's table of the i86 imports, built from the contract's lists
// (platform/dos/i86.h): what the validator checks an import against and the lowering expands.
#pragma once
#include <stdint.h>

#include "platform/dos/i86.h"
#include "w86/wasm_module.h"

namespace w86 {

enum I86Id : uint8_t {
#define W86_I86_ID(id, name, result_bits, parameters, c_result, c_name, c_parameters) I86_##id,
    KORVSET_I86_IMPORTS(W86_I86_ID)
#undef W86_I86_ID
};

struct I86Import {
    I86Id id;
    const char* name;
    uint8_t result_bits;  // 0: none; up to 16: the high word is 0
    uint8_t parameters;
};

// The contract's row of an import, or nullptr when it is not one.
const I86Import* find_i86_import(const Import& im);

}  // namespace w86
