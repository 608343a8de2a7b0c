// The first pass: whether the module can become an 8086 program at all, checked before
// anything is lowered or written. Each refusal is one line naming its cause, and the
// function by name where one is at fault.
#pragma once
#include <string>

#include "w86/codegen.h"
#include "w86/wasm_module.h"

namespace w86 {

bool validate(const Module& module, const Options& options, std::string* error);

}  // namespace w86
