// The state file's text parsed into a document.
#include "statefile/state_json.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while
// parsing value - invalid literal; last read: 'tru'" gives "syntax error while parsing
// value - invalid literal": the position and the text read are told separately.
std::string brief_reason(std::string what) {
    size_t tag_end = what.find("] ");
    if (tag_end != std::string::npos) what.erase(0, tag_end + 2);
    size_t column = what.find(", column ");
    size_t after = column == std::string::npos ? column : what.find(": ", column);
    if (after != std::string::npos) what.erase(0, after + 2);
    for (const char* tail : {"; last read", " parsing '"}) {
        size_t at = what.find(tail);
        if (at != std::string::npos) what.erase(at);
    }
    return what;
}

// Builds the document of a text, or keeps where and why the text is not JSON. An object's
// members are kept as they come, in one pass: a key written twice is not looked up (a lookup
// in each insertion would make a large object's parse quadratic); the reader finds it among
// the sorted keys and refuses the file.
class DocumentParser : public StateJson::json_sax_t {
public:
    explicit DocumentParser(StateJson* root) : root_(root) {}

    size_t position = 0;  // characters read when the error showed
    std::string reason;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(StateJson::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(StateJson::object()); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(StateJson::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
        position = at;
        reason = excerpt(brief_reason(e.what()), 2 * EXCERPT_MAX);
        return false;
    }

private:
    // Put value where the parse is: the root, the end of the open array, or the open object
    // under the last key. The containers open are each the last of their parent's elements, so
    // the pointers to them stay good while their children are added.
    StateJson* place(StateJson&& value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        StateJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        StateJson::object_t& members = parent.get_ref<StateJson::object_t&>();
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
    bool add(StateJson&& value) {
        place(std::move(value));
        return true;
    }
    bool open(StateJson&& container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    StateJson* root_;
    std::vector<StateJson*> open_;
    std::string key_;
};

// "not valid JSON at line L, column C (reason): near "...", the excerpt ending just past the
// character at index position.
std::string bad_json(const std::string& text, size_t position, const std::string& reason) {
    if (position > text.size()) position = text.size();
    size_t line = 1, column = 1;
    for (size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    size_t end = position < text.size() ? position + 1 : position;
    return "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + " (" +
           reason + "): near \"" + excerpt_before(text, end) + "\"";
}

}  // namespace

// The parser would take a NUL byte for the end of the text.
bool parse_state_json(const std::string& text, StateJson* doc, std::string* error) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        *error = bad_json(text, nul, "a NUL byte");
        return false;
    }
    DocumentParser parser(doc);
    if (StateJson::sax_parse(text, &parser)) return true;
    *error = bad_json(text, parser.position > 0 ? parser.position - 1 : 0, parser.reason);
    return false;
}
