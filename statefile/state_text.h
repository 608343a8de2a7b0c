// The card's texts in the state file, every byte kept, and the file's text as a message
// quotes it.
//
// The card's texts are bytes: a name typed in a DOS code page is not UTF-8. A text that is
// valid UTF-8 is written as a JSON string, as before; any other is written as a list of pieces,
// each run of valid UTF-8 a string and each byte outside one its number:
// "P\x94ssw\x94rd" is ["P", 148, "ssw", 148, "rd"]. Files written before hold strings only,
// and read as they always did.
#pragma once
#include <stddef.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

// The one JSON type of the state file's code: an object keeps its keys in the order written.
using StateJson = nlohmann::ordered_json;

constexpr size_t EXCERPT_MAX = 60;  // characters of the file an error message quotes

// Text from the file as a message may quote it: every byte outside printable ASCII as \xNN,
// at most longest characters of that, and "..." where it was cut, so that the message stays
// one short line and cannot drive the terminal.
std::string excerpt(const std::string& text, size_t longest = EXCERPT_MAX);

// The excerpt of the text just before end: as much as EXCERPT_MAX characters show.
std::string excerpt_before(const std::string& text, size_t end);

// A card text as the file holds it: a string when it is valid UTF-8, else its pieces.
StateJson text_to_json(const std::string& text);

// Where in a value and why it is not a text.
struct TextProblem {
    std::string at;  // "" for the value itself, "[N]" for its piece N
    std::string problem;
};

// The card text a value holds: a string, or the list of pieces a text that is not UTF-8 is
// written as. False with *problem when it is neither.
bool text_from_json(const StateJson& value, std::string* text, TextProblem* problem);
