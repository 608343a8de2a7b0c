// The state file's schema: the emulated card's state as a JSON object, read with full
// validation and written with every key.
#pragma once
#include <string>

#include "emucard/card_state.h"
#include "statefile/state_text.h"  // StateJson

// Build a state from the text of a state file: valid JSON without a NUL byte, then the keys it
// holds; missing keys take the factory values. An unknown key, a wrong type or a value that does
// not fit is refused; on failure *error is one short line saying where and why.
bool card_state_from_text(const std::string& text, CardState* state, std::string* error);

// The whole state, numbers as integers, keys in a fixed order.
StateJson card_state_to_json(const CardState& state);

// The state as its file holds it: the JSON indented by two spaces, and a newline.
std::string card_state_file_text(const CardState& state);
