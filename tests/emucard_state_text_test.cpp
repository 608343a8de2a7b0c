// The card's texts in the state file: every byte 1 to 255 kept, valid UTF-8 written as the
// plain string it always was, other bytes as numbers in a list of pieces, and the files
// written before that form read as they always did.
#include <gtest/gtest.h>

#include <string>

#include "statefile/state_file.h"
#include "support/state_folder.h"
#include "support/test_files.h"

namespace {

// The state through its written text and back.
CardState round_trip(const CardState& state) {
    std::string text = card_state_to_json(state).dump(2);
    CardState back;
    std::string error;
    EXPECT_TRUE(card_state_from_text(text, &back, &error)) << error;
    return back;
}

std::string every_byte() {
    std::string bytes;
    for (int b = 1; b <= 255; ++b) bytes += char(b);
    return bytes;
}

TEST(StateText, EveryTextKeepsEveryByte) {
    CardState state;
    state.firmware = state.wifi.ssid = state.wifi.password = every_byte();
    state.wifi.status = state.cd.error = state.cd.drive = every_byte();
    // Every pair of bytes, so that each lead byte meets each byte that may follow it.
    for (int a = 1; a <= 255; ++a) {
        for (int b = 1; b <= 255; ++b) state.cd.images.push_back(std::string{char(a), char(b)});
    }
    // Sequences of three and four bytes at the edges of what is UTF-8, and cut ones.
    for (const char* s : {"\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBF",
                          "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xE2\x82", "\xF0\x9F\x98", "a\xE2\x82\xACz\xE2\x82"}) {
        state.cd.images.push_back(s);
    }
    CardState back = round_trip(state);
    EXPECT_EQ(state.firmware, back.firmware);
    EXPECT_EQ(state.wifi.ssid, back.wifi.ssid);
    EXPECT_EQ(state.wifi.password, back.wifi.password);
    EXPECT_EQ(state.wifi.status, back.wifi.status);
    EXPECT_EQ(state.cd.error, back.cd.error);
    EXPECT_EQ(state.cd.drive, back.cd.drive);
    ASSERT_EQ(state.cd.images.size(), back.cd.images.size());
    for (size_t i = 0; i < state.cd.images.size(); ++i) EXPECT_EQ(state.cd.images[i], back.cd.images[i]) << i;
}

TEST(StateText, ValidUtf8IsAStringOtherBytesAreNumbers) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"", R"("")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"tab\there\x01", R"("tab\there\u0001")"},
        {"P\x94ssw\x94rd", R"(["P",148,"ssw",148,"rd"])"},  // a code page 437 password
        {"\xFF", "[255]"},
        {"\xC0\x80", "[192,128]"},                // an overlong NUL
        {"\xED\xA0\x80x", R"([237,160,128,"x"])"},  // a surrogate
        {"\xC3\xA9\xC3", "[\"\xC3\xA9\",195]"},   // cut short at the end
    };
    for (const auto& c : cases) {
        CardState state;
        state.wifi.password = c.text;
        EXPECT_EQ(c.written, card_state_to_json(state)["wifi"]["password"].dump()) << c.written;
    }
}

class StateTextFile : public StateFolderTest {};

// Files from before the list form: escapes and replacement characters read as they always
// did, and a run writes them back as they were.
TEST_F(StateTextFile, EarlierFilesReadAndWriteBackTheSame) {
    write_file(path_, R"({"wifi": {"ssid": "caf\u00e9 \ufffd \u0001", "password": "[1]"},
                         "cd": {"images": ["x\\y.iso", "[\"a\"]"]}})");
    ASSERT_EQ(0, run(0));
    nlohmann::json doc = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ("caf\xC3\xA9 \xEF\xBF\xBD \x01", doc["wifi"]["ssid"]);
    EXPECT_EQ("[1]", doc["wifi"]["password"]);
    EXPECT_EQ(nlohmann::json({"x\\y.iso", "[\"a\"]"}), doc["cd"]["images"]);
}

// The list form, through a whole run: the card holds the bytes, and they are written back.
TEST_F(StateTextFile, ListFormThroughARun) {
    const std::string text = R"({"wifi": {"ssid": [80, "\u00e9", 148], "password": ["P", 148, "ssw", 148, "rd"]}})";
    write_file(path_, text);
    CardState state;
    std::string error;
    ASSERT_TRUE(load_state_file(path_, &state, &error)) << error;
    EXPECT_EQ("P\xC3\xA9\x94", state.wifi.ssid);
    EXPECT_EQ("P\x94ssw\x94rd", state.wifi.password);
    ASSERT_EQ(0, run(0));
    nlohmann::json doc = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ(nlohmann::json::parse(R"(["P\u00e9", 148])"), doc["wifi"]["ssid"]);
    EXPECT_EQ(nlohmann::json::parse(R"(["P", 148, "ssw", 148, "rd"])"), doc["wifi"]["password"]);
}

TEST_F(StateTextFile, ListsOfAnythingButTextsAndBytesAreRefused) {
    for (const char* pieces : {"[0]", "[256]", "[-1]", "[1.5]", "[true]", "[[65]]", "[null]", "[\"0x41\", {}]"}) {
        std::string text = std::string(R"({"wifi": {"password": ["ok", )") + (pieces + 1) + "}}";
        write_file(path_, text);
        std::string error;
        EXPECT_EQ(-1, run(0, &error)) << text;
        EXPECT_NE(std::string::npos, error.find("wifi.password[")) << error;
        EXPECT_EQ(text, read_file(path_));
    }
}

}  // namespace

namespace {

// The README's sample state file is one: valid JSON that the card reads, password and all.
TEST(StateFileReadme, SampleIsAStateFile) {
    std::string source = __FILE__;
    std::string readme = read_file(source.substr(0, source.rfind("/tests/")) + "/README.md");
    size_t section = readme.find("## The emulated card's state file");
    ASSERT_NE(std::string::npos, section);
    size_t begin = readme.find("```json\n", section);
    ASSERT_NE(std::string::npos, begin);
    begin += 8;
    size_t end = readme.find("```", begin);
    CardState state;
    std::string error;
    ASSERT_TRUE(card_state_from_text(readme.substr(begin, end - begin), &state, &error)) << error;
    EXPECT_EQ("P\x94ssw\x94rd", state.wifi.password);
    EXPECT_EQ(0x240, state.registers[setting_index_by_name("sb_port")]);
    EXPECT_EQ(2u, state.cd.loaded);
}

}  // namespace
