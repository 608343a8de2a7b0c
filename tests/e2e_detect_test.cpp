// Detection and the exit statuses it decides, on both programs.
#include "e2e/e2e.h"

namespace {

// Common ending of both mismatch errors; only the protocol number in front of it differs.
const std::string kMismatchAdvice =
    "Please run the latest Korvane firmware and korvset.exe versions together!\n"
    "To flash new firmware, run korvset /flash korvane.uf2\n";

std::string version_line(const std::string& firmware = kFactoryFirmware) {
    return "Korvane detected: Firmware version: " + firmware + "\n";
}

// Expected only behind a report, so the runs without a card or with another protocol do not have
// it.
const std::string kClosing = "Korvane initialized!\n";
// The report of a factory card in GUS mode, ULTRASND not set.
const ReportText kGusReport = report_text();

// What a mismatch run touches: identification, firmware text, protocol; nothing after it.
std::string mismatch_trace(int protocol) {
    // Starts from the trace of a matching card and swaps the protocol read for one with another
    // value: for 3, everything from "in8 1d2 04" onwards gives way to "in8 1d2 03". The search
    // takes the first match, so no earlier read may return 04.
    std::string t = detection_trace();
    char line[32];
    std::snprintf(line, sizeof line, "in8 1d2 %02x\n", protocol);
    return t.substr(0, t.find("in8 1d2 04\n")) + line;
}

// The arguments of report_text() are the mode and then the hardware number, and detection_trace()
// takes the same two after the firmware text. Both must agree with the card's state in the row.
const std::vector<E2eCase> kDetectCases = {
    {"factory_card", {}, "", std::string(kBanner) + detected() + kGusReport.out + kClosing, kGusReport.err, 0,
     detection_trace() + kGusReport.trace},
    {"no_card", {}, R"({"present": false})", kBanner, "ERROR: no Korvane detected!\n", 1,
     "out8 1d0 cc\nout8 1d0 00\nin8 1d2 ff\n"},
    {"protocol_3", {}, R"({"protocol": 3})", std::string(kBanner) + version_line(),
     "ERROR: Korvane card using protocol 3, needs 4\n" + kMismatchAdvice, 1, mismatch_trace(3)},
    {"protocol_5", {}, R"({"protocol": 5})", std::string(kBanner) + version_line(),
     "ERROR: Korvane card using protocol 5, needs 4\n" + kMismatchAdvice, 1, mismatch_trace(5)},
    {"hardware_0", {}, R"({"hardware": 0})",
     std::string(kBanner) + detected(kFactoryFirmware, "Hardware: Korvane v1.x or Korvane Wren\n") +
         report_text({1, 0}).out + kClosing,
     report_text({1, 0}).err, 0, detection_trace(kFactoryFirmware, 1, 0) + report_text({1, 0}).trace},
    {"hardware_2", {}, R"({"hardware": 2})",
     std::string(kBanner) + detected(kFactoryFirmware, "Hardware: Unknown\n") + report_text({1, 2}).out + kClosing,
     report_text({1, 2}).err, 0, detection_trace(kFactoryFirmware, 1, 2) + report_text({1, 2}).trace},
    {"mode_9_still_detected", {}, R"({"mode": 9})", std::string(kBanner) + detected() + report_text({9}).out + kClosing,
     "", 0, detection_trace(kFactoryFirmware, 9, 1) + report_text({9}).trace},
    {"empty_firmware_text", {}, R"({"firmware": ""})",
     std::string(kBanner) + detected("") + kGusReport.out + kClosing, kGusReport.err, 0,
     detection_trace("") + kGusReport.trace},
};

KORVSET_E2E_SUITE(Detection, kDetectCases);

// The card keeps at most 255 characters of a longer firmware text.
TEST(DetectionLongFirmware, TextCutAt255Characters) {
    // The expected fields stay empty because the test compares the results itself.
    E2eCase c{"long_firmware", {}, R"({"firmware": ")" + std::string(300, 'v') + R"("})", "", "", 0};
    for (Build b : {Build::Host, Build::Dos}) {
        // Moves on instead of skipping the test, so the host result still counts when the DOS
        // build is off.
        if (b == Build::Dos && !KORVSET_DOS_BUILD) continue;
        E2eResult r = run_case(b, c);
        EXPECT_EQ(std::string(kBanner) + detected(std::string(255, 'v')) + kGusReport.out + kClosing, r.out);
        EXPECT_EQ(0, r.status);
    }
}

}  // namespace
