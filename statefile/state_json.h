// The state file's text as a JSON document: every byte judged, and where and why a text is
// not JSON said in one short line.
#pragma once
#include <string>

#include "statefile/state_text.h"  // StateJson

// The document in text, or false with *error: "not valid JSON at line L, column C (reason):
// near "..."". A NUL byte is refused like any other stray byte. An object's members are kept
// as they come, a key written twice included: the schema refuses it.
bool parse_state_json(const std::string& text, StateJson* doc, std::string* error);
