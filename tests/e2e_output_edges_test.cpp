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
class OutputEdges : public ::testing::TestWithParam<int> {
protected:
    static constexpr int kSlices = 8;
    int first() const { return GetParam() * 256 / kSlices; }
    int end() const { return (GetParam() + 1) * 256 / kSlices; }
};

// The firmware text, printed on standard output in the detection line, at every length the
// card can send (0 to 255 characters).
TEST_P(OutputEdges, DetectionLineOfEveryFirmwareLength) {
    for (int length = first(); length < end(); ++length) {
        SCOPED_TRACE("firmware text of " + std::to_string(length) + " characters");
        std::string firmware = text_of_length((size_t)length);
        E2eCase c{"firmware", {}, R"({"mode": 3, "firmware": ")" + firmware + R"("})", "", "", 0};
        E2eResult host = run_case(Build::Host, c);
        ASSERT_NE(std::string::npos, host.raw_out.find("Firmware version: " + firmware + "\n"));
        if (!KORVSET_DOS_BUILD) continue;
        E2eResult dos = run_case(Build::Dos, c);
        EXPECT_EQ(lf_to_crlf(host.raw_out), dos.raw_out);
    }
}

// A refused mode name, echoed on standard error, at every length a DOS command tail leaves room
// for after "/mode ".
TEST_P(OutputEdges, ErrorLineOfEveryWordLength) {
    const int kWordMax = 126 - 7;  // the tail's 126 characters less " /mode "
    for (int length = first() * kWordMax / 256 + 1; length <= end() * kWordMax / 256; ++length) {
        SCOPED_TRACE("mode name of " + std::to_string(length) + " characters");
        std::string word = text_of_length((size_t)length);
        E2eCase c{"mode_word", {"/mode", word}, R"({"mode": 3})", "", "", 1};
        E2eResult host = run_case(Build::Host, c);
        ASSERT_EQ("Invalid mode " + word + ". Valid modes: gus, sb, mpu, psg, adlib, usb\n", host.raw_err);
        if (!KORVSET_DOS_BUILD) continue;
        E2eResult dos = run_case(Build::Dos, c);
        EXPECT_EQ(lf_to_crlf(host.raw_out), dos.raw_out);
        EXPECT_EQ(lf_to_crlf(host.raw_err), dos.raw_err);
    }
}

INSTANTIATE_TEST_SUITE_P(, OutputEdges, ::testing::Range(0, 8));

}  // namespace
