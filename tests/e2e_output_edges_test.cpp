// Output at the edges of the output buffers: lines of every length up to what a card string or
// a command word can hold come out whole and in order, the DOS program's as CR LF, byte for byte
// what the Linux program writes.
#include "e2e/e2e.h"

#include <string>

namespace {

std::string lf_to_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string text_of_length(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += (char)('a' + i % 26);
    return text;
}

// A slice of the lengths, so that the slices run side by side.
class OutputEdgeSlices : public ::testing::TestWithParam<int> {
protected:
    static constexpr int kSlices = 8;
    int first() const { return GetParam() * 256 / kSlices; }
    int end() const { return (GetParam() + 1) * 256 / kSlices; }
};

// The firmware text, printed on standard output in the detection line, at every length the
// card can send (0 to 255 characters).
TEST_P(OutputEdgeSlices, DetectionLineOfEveryFirmwareLength) {
    std::vector<E2eCase> cases;
    for (int length = first(); length < end(); ++length) {
        std::string firmware = text_of_length((size_t)length);
        cases.push_back({"firmware", {}, R"({"mode": 3, "firmware": ")" + firmware + R"("})", "", "", 0});
    }
    // The DOS program's runs in one dosrun process.
    std::vector<E2eResult> dos = KORVSET_DOS_BUILD ? run_dos_cases(cases) : std::vector<E2eResult>();
    for (size_t i = 0; i < cases.size(); ++i) {
        size_t length = (size_t)first() + i;
        SCOPED_TRACE("firmware text of " + std::to_string(length) + " characters");
        E2eResult host = run_case(Build::Host, cases[i]);
        ASSERT_NE(std::string::npos, host.raw_out.find("Firmware version: " + text_of_length(length) + "\n"));
        if (!KORVSET_DOS_BUILD) continue;
        EXPECT_EQ(lf_to_crlf(host.raw_out), dos[i].raw_out);
    }
}

// A refused mode name, echoed on standard error, at every length a DOS command tail leaves room
// for after "/mode ".
TEST_P(OutputEdgeSlices, ErrorLineOfEveryWordLength) {
    const int kWordMax = 126 - 7;  // the tail's 126 characters less " /mode "
    const int from = first() * kWordMax / 256 + 1;
    std::vector<E2eCase> cases;
    for (int length = from; length <= end() * kWordMax / 256; ++length)
        cases.push_back({"mode_word", {"/mode", text_of_length((size_t)length)}, R"({"mode": 3})", "", "", 1});
    // The DOS program's runs in one dosrun process.
    std::vector<E2eResult> dos = KORVSET_DOS_BUILD ? run_dos_cases(cases) : std::vector<E2eResult>();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& word = cases[i].args[1];
        SCOPED_TRACE("mode name of " + std::to_string(word.size()) + " characters");
        E2eResult host = run_case(Build::Host, cases[i]);
        ASSERT_EQ("Invalid mode " + word + ". Valid modes: gus, sb, mpu, psg, adlib, usb\n", host.raw_err);
        if (!KORVSET_DOS_BUILD) continue;
        EXPECT_EQ(lf_to_crlf(host.raw_out), dos[i].raw_out);
        EXPECT_EQ(lf_to_crlf(host.raw_err), dos[i].raw_err);
    }
}

INSTANTIATE_TEST_SUITE_P(, OutputEdgeSlices, ::testing::Range(0, 8));

}  // namespace

namespace {

// Both streams in one file (2>&1): the lines come in the order the program wrote them, standard
// output flushed before each write to standard error.
TEST(BothStreamsInOne, LinesInTheOrderWritten) {
    const struct {
        E2eCase c;
        std::string merged;
    } cases[] = {
        {{"mismatch", {}, R"({"protocol": 3, "firmware": "3.1"})", "", "", 1},
         std::string(kBanner) + "Korvane detected: Firmware version: 3.1\n" +
             "ERROR: Korvane card using protocol 3, needs 4\n"
             "Please run the latest Korvane firmware and korvset.exe versions together!\n"
             "To flash new firmware, run korvset /flash korvane.uf2\n"},
        {{"no_card_help", {"/?", "/mode"}, R"({"present": false})", "", "", 1},
         std::string(kBanner) + "ERROR: no Korvane detected!\n" + "Usage:\n"},
    };
    for (const auto& k : cases) {
        for (Build b : {Build::Host, Build::Dos}) {
            if (b == Build::Dos && !KORVSET_DOS_BUILD) continue;
            SCOPED_TRACE(k.c.name + (b == Build::Host ? " host" : " dos"));
            E2eResult r = run_case(b, k.c, true);
            EXPECT_EQ(k.c.status, r.status);
            EXPECT_EQ(k.merged, r.out.substr(0, k.merged.size()));
        }
    }
}

}  // namespace
