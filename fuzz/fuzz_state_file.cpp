// Fuzz target: the state-file loader. Whatever the bytes, the loader accepts them or refuses
// them with one short line; what it accepts is written back as a file that reads back the same.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "statefile/state_schema.h"

namespace {

constexpr size_t ERROR_LINE_MAX = 400;  // a refusal quotes a short excerpt, never the file

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CardState state;
    std::string error;
    if (!card_state_from_text(text, &state, &error)) {
        check(!error.empty() && error.size() <= ERROR_LINE_MAX);
        check(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos);
        return 0;
    }
    std::string written = card_state_to_json(state).dump(2, ' ', false, StateJson::error_handler_t::replace);
    CardState again;
    check(card_state_from_text(written, &again, &error));
    check(card_state_to_json(again) == card_state_to_json(state));
    return 0;
}
