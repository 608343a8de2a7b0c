#include "w86/i86_imports.h"

#include "platform/dos/i86.h"

namespace w86 {
namespace {

const I86Import I86_IMPORTS[] = {
#define W86_I86_ROW(id, name, result_bits, parameters, c_result, c_name, c_parameters) \
    {I86_##id, name, result_bits, parameters},
    KORVSET_I86_IMPORTS(W86_I86_ROW)
#undef W86_I86_ROW
};

}  // namespace

const I86Import* find_i86_import(const Import& im) {
    if (im.module != "i86") return nullptr;
    for (const I86Import& row : I86_IMPORTS)
        if (im.name == row.name) return &row;
    return nullptr;
}

}  // namespace w86
