// CD images and WiFi end to end on both programs: listing, loading by number and by name,
// the card's failures and time-outs; name, password, apply and status.
#include "e2e/e2e.h"

#include <cstdio>
#include <sstream>

namespace {

const std::string kClosing = "Korvane initialized!\n";
// The report of a factory card in GUS mode, ULTRASND not set, that ends a normal run.
const ReportText kGusReport = report_text();

std::string start() { return std::string(kBanner) + detected(); }

std::string hex_line(const char* op, unsigned value) {
    char line[32];
    std::snprintf(line, sizeof line, "%s %02x\n", op, value);
    return line;
}

// A string read: the prefix, the register, the text's bytes and its 0.
std::string string_read(unsigned reg, const std::string& text) {
    std::string t = "out8 1d0 cc\n" + hex_line("out8 1d0", reg);
    for (unsigned char c : text) t += hex_line("in8 1d2", c);
    return t + "in8 1d2 00\n";
}

// A string write as the trace shows it; a password's bytes show as "**".
std::string string_write(unsigned reg, const std::string& text, bool secret = false) {
    std::string t = "out8 1d0 cc\n" + hex_line("out8 1d0", reg);
    for (unsigned char c : text) t += secret ? "out8 1d2 **\n" : hex_line("out8 1d2", c);
    return t + "out8 1d2 00\n";
}

// The status poll: busy reads of 0x01, then the final status (none when busy reaches 256).
std::string cd_poll(int busy, int final_status) {
    std::string t = "out8 1d0 cc\nout8 1d0 61\n";
    for (int i = 0; i < busy; ++i) t += "delay 100\nin8 1d2 01\n";
    if (final_status >= 0) t += "delay 100\n" + hex_line("in8 1d2", (unsigned)final_status);
    return t;
}

// The emulated card takes 300 ms for a list and 500 ms for a load.
const int kListBusy = 2;
const int kLoadBusy = 4;

std::string list_start(int loaded) {
    return "out8 1d0 cc\nout8 1d0 64\n" + hex_line("in8 1d2", (unsigned)loaded) + "out8 1d0 63\n";
}

std::string list_bytes(const std::vector<std::string>& names) {
    std::string t = "out8 1d0 63\n";
    for (const std::string& name : names) {
        for (unsigned char c : name) t += hex_line("in8 1d2", c);
        t += "in8 1d2 00\n";
    }
    return t + "in8 1d2 04\n";
}

const std::string kHeading = "Listing CD images on USB drive:\n";
const std::string kMarked = "Currently loaded image marked with \"*\".\n";
const std::string kNoneLoaded = "No image currently loaded.\n";
const std::string kHowToLoad = "Run \"korvset /cdload n\" to load the nth image in the above list, 0 to unload.\n";

const char* const kThreeImages =
    R"({"mode": 5, "cd": {"images": ["doom.iso", "quake.cue", "Descent 2.iso"], "loaded": 2}})";
const std::vector<std::string> kThreeNames = {"doom.iso", "quake.cue", "Descent 2.iso"};

std::string sb_trace() { return detection_trace(kFactoryFirmware, 5); }

// --- Listing ---

// Twelve names listed on 40 x 10, their lines of one to three rows: the fifth, of three, does
// not fit on the one row left after the heading and four lines, and waits for the pause.
const size_t kNarrowLineLengths[] = {50, 50, 50, 20, 100, 30, 70, 90, 10, 45, 60, 119};

std::string narrow_name(int number) {
    return std::string(kNarrowLineLengths[number - 1] - 10, char('a' + number)) + ".iso";  // "   1: " and ".iso"
}

std::string narrow_entries() {
    std::string entries;
    for (int number = 1; number <= int(std::size(kNarrowLineLengths)); ++number) {
        char line_start[12];
        std::snprintf(line_start, sizeof line_start, "%2d", number);
        entries += std::string(number == 3 ? "*" : " ") + " " + line_start + ": " + narrow_name(number) + "\n";
    }
    return kHeading + entries;
}

E2eCase narrow_list_case() {
    std::string images;
    for (int number = 1; number <= int(std::size(kNarrowLineLengths)); ++number)
        images += (number > 1 ? ", \"" : "\"") + narrow_name(number) + "\"";
    const std::string paged = paged_rows(narrow_entries(), 9, 40, false);
    const int pauses = int(std::count(paged.begin(), paged.end(), '\r'));
    E2eCase c = {"list_paged_40_columns", {"/cdlist"}, R"({"cd": {"images": [)" + images + R"(], "loaded": 3}})",
                 start() + paged + kMarked + kHowToLoad, std::string(), 0, "", "", 10,
                 std::string(size_t(pauses), 'k')};
    for (int i = 0; i < pauses; ++i) c.err += "Press any key to continue...";
    c.console_columns = 40;
    return c;
}

const std::vector<E2eCase> kListCases = {
    {"list_marks_the_loaded_image", {"/cdlist"}, kThreeImages,
     start() + kHeading + "   1: doom.iso\n*  2: quake.cue\n   3: Descent 2.iso\n" + kMarked + kHowToLoad, "", 0,
     compress_trace(sb_trace() + list_start(2) + cd_poll(kListBusy, 0) + list_bytes(kThreeNames))},
    // The folder's .iso and .cue files in any letter case, sorted by name; nothing else.
    {"list_drive_folder", {"/CDLIST"}, R"({"cd": {"drive": ".", "images": ["ignored.iso"]}})",
     start() + kHeading + "   1: B.ISO\n   2: a.cue\n   3: c.Iso\n" + kNoneLoaded + kHowToLoad, "", 0, "", "", 0, "",
     {}, {{"c.Iso", ""}, {"a.cue", ""}, {"notes.txt", ""}, {"B.ISO", ""}, {"iso", ""}}},
    // A name holding the list's end mark is no name on the card's drive: left out of the list,
    // which goes on to its end.
    {"list_drive_folder_end_mark_in_a_name", {"/cdlist"}, R"({"cd": {"drive": "usb"}})",
     start() + kHeading + "   1: a.iso\n   2: c.iso\n" + kNoneLoaded + kHowToLoad, "", 0, "", "", 0, "", {},
     {{"usb/a.iso", ""}, {"usb/b\x04.iso", ""}, {"usb/c.iso", ""}}},
    {"list_empty", {"/cdlist"}, R"({"cd": {"images": []}})", start() + kHeading + kNoneLoaded + kHowToLoad, "", 0,
     detection_trace() + list_start(0) + cd_poll(kListBusy, 0) + list_bytes({})},
    {"list_loaded_past_the_list", {"/cdlist"}, R"({"cd": {"images": ["a.iso"], "loaded": 5}})",
     start() + kHeading + "   1: a.iso\n" + kMarked + kHowToLoad, "", 0},
    {"list_card_error", {"/cdlist"}, R"({"cd": {"images": ["a.iso"], "error": "no USB drive inserted"}})",
     start() + kHeading + "Error getting CD image list: no USB drive inserted\n", "", 99,
     detection_trace() + list_start(0) + cd_poll(kListBusy, 0xFF) + string_read(0x62, "no USB drive inserted")},
    {"list_drive_folder_missing", {"/cdlist"}, R"({"cd": {"drive": "no-such-folder"}})",
     start() + kHeading +
         "Error getting CD image list: cannot read the USB drive, folder ./no-such-folder: No such file or directory\n",
     "", 99, "", "", 0, "", {{"KORVSET_CARD", "emulated:card.json"}}},
    // Exactly 256 polls, 100 ms apart, and no cancel.
    {"list_timeout", {"/cdlist"}, R"({"cd": {"images": ["a.iso"]}, "faults": {"cd": "timeout"}})",
     start() + kHeading + "Timeout getting CD image list\n", "", 99,
     detection_trace() + list_start(0) + cd_poll(256, -1)},
    // Ten names of 25 characters and the card's further lines on a console of 5 rows: the
    // heading and the entries are paged, the mark and the closing lines are not.
    {"list_paged", {"/cdlist"}, R"({"cd": {"images": ["1.iso", "2.iso", "3.iso", "4.iso", "5.iso"], "loaded": 4}})",
     start() + kHeading + "   1: 1.iso\n   2: 2.iso\n   3: 3.iso\n\r*  4: 4.iso\n   5: 5.iso\n" + kMarked + kHowToLoad,
     "Press any key to continue...", 0, "", "", 5, "x"},
    // Names that make lines of 2 to 3 rows on a console of 40 x 10: the pause comes before a
    // line that would not fit on what is left of the page (the lengths keep off 40 and 80,
    // where the BIOS and a terminal wrap apart).
    narrow_list_case(),
};

KORVSET_E2E_SUITE(CdList, kListCases);

// The 40-column list holds what it is for: a pause before a line that does not fit, and no line
// of 40 or 80 characters, where the BIOS and a terminal wrap apart.
TEST(CdListNarrowFixture, PausesBeforeALineThatDoesNotFitAndWrapsAlikeEverywhere) {
    const std::string paged = paged_rows(narrow_entries(), 9, 40, false);
    EXPECT_EQ(paged, paged_rows(narrow_entries(), 9, 40, true));
    EXPECT_NE(std::string::npos, paged.find("\n\r   5: ")) << paged;
}

// Names at the edge of the 255 bytes a listed name keeps, between two short ones: each whole
// line as it must read, the name after it on a line of its own.
std::vector<E2eCase> name_length_cases() {
    std::vector<E2eCase> cases;
    for (size_t length : {254, 255, 256}) {
        const std::string name = std::string(length - 4, 'n') + ".iso";
        const std::string shown = name.substr(0, 255);  // a longer name is cut to what fits
        cases.push_back({"list_name_of_" + std::to_string(length) + "_bytes", {"/cdlist"},
                         R"({"mode": 5, "cd": {"images": ["a.iso", ")" + name + R"(", "z.iso"]}})",
                         start() + kHeading + "   1: a.iso\n   2: " + shown + "\n   3: z.iso\n" + kNoneLoaded + kHowToLoad,
                         "", 0,
                         compress_trace(sb_trace() + list_start(0) + cd_poll(kListBusy, 0) +
                                        list_bytes({"a.iso", name, "z.iso"}))});
    }
    return cases;
}

const std::vector<E2eCase> kNameLengthCases = name_length_cases();
KORVSET_E2E_SUITE(CdListNameLength, kNameLengthCases);

// --- Loading ---

std::string load_number_trace(int number, int busy, int final_status) {
    return detection_trace() + "out8 1d0 64\n" + hex_line("out8 1d2", (unsigned)number) + cd_poll(busy, final_status);
}

const char* const kLoadState = R"({"cd": {"images": ["doom.iso", "quake.cue", "Descent 2.iso"], "loaded": 2}})";

const std::string kOddName = "caf\xc3\xa9 \x82.iso";  // UTF-8, then a byte of code page 437
const std::string kOddNameRefused = "no image named \"" + kOddName + "\" on the USB drive";

std::vector<E2eCase> load_cases() {
    std::vector<E2eCase> cases = {
        {"load_by_number", {"/cdload", "3"}, kLoadState, start() + "CD image loaded: Descent 2.iso\n", "", 0,
         load_number_trace(3, kLoadBusy, 0) + "out8 1d0 64\nin8 1d2 03\n" + string_read(0x65, "Descent 2.iso"),
         R"({"cd": {"loaded": 3}})"},
        {"load_zero_unloads", {"/cdload", "0"}, kLoadState, start() + "No CD image loaded.\n", "", 97,
         load_number_trace(0, kLoadBusy, 0) + "out8 1d0 64\nin8 1d2 00\n", R"({"cd": {"loaded": 0}})"},
        {"load_past_the_list", {"/cdload", "4"}, kLoadState,
         start() + "Error loading CD image: there is no image 4 on the USB drive\n", "", 98,
         load_number_trace(4, kLoadBusy, 0xFF) + string_read(0x62, "there is no image 4 on the USB drive"),
         R"({"cd": {"loaded": 2}})"},
        {"load_card_error", {"/cdload", "1"}, R"({"cd": {"images": ["a.iso"], "error": "drive busy"}})",
         start() + "Error loading CD image: drive busy\n", "", 98, "", R"({"cd": {"loaded": 0}})"},
        {"load_timeout", {"/cdload", "1"}, R"({"cd": {"images": ["a.iso"]}, "faults": {"cd": "timeout"}})",
         start() + "Timeout loading CD image.\n", "", 99, load_number_trace(1, 256, -1), R"({"cd": {"loaded": 0}})"},
        {"load_number_missing", {"/cdload"}, kLoadState,
         start() + "Error: Command /cdload requires input argument. \n", "", 1, detection_trace()},
        {"load_number_default", {"/cdload", "Default"}, kLoadState, start(), "", 1, detection_trace()},
        // By name: a quoted name with a blank is one value; letter case does not count on the drive.
        {"load_by_name_with_blank", {"/cdloadname", "descent 2.ISO"}, kLoadState,
         start() + "CD image loaded: Descent 2.iso\n", "", 0,
         detection_trace() + string_write(0x65, "descent 2.ISO") + cd_poll(kLoadBusy, 0) +
             "out8 1d0 64\nin8 1d2 03\n" + string_read(0x65, "Descent 2.iso"),
         R"({"cd": {"loaded": 3}})"},
        // Bytes beyond ASCII go out as they are, and come back in the card's text.
        {"load_by_name_non_ascii", {"/cdloadname", kOddName}, R"({"cd": {"images": ["caf\u00e9 \u00e9.iso"]}})",
         start() + "Error loading CD image: " + kOddNameRefused + "\n", "", 98,
         detection_trace() + string_write(0x65, kOddName) + cd_poll(kLoadBusy, 0xFF) +
             string_read(0x62, kOddNameRefused)},
        {"load_by_name_unknown", {"/cdloadname", "heretic.iso"}, kLoadState,
         start() + "Error loading CD image: no image named \"heretic.iso\" on the USB drive\n", "", 98, "",
         R"({"cd": {"loaded": 2}})"},
        {"load_by_name_missing", {"/cdloadname", "/x"}, kLoadState,
         start() + "Error: Command /cdloadname requires input argument. \n", "", 1, detection_trace()},
    };
    // A number that the number check refuses: the usage text, status 1, no CD register touched.
    for (const char* refused : {"abc", "256", "-1", "2x", "1 ", ""}) {
        std::string name = "load_refused_";
        for (char c : std::string(refused)) name += isalnum((unsigned char)c) ? c : '_';
        cases.push_back({name + std::to_string(cases.size()), {"/cdload", refused}, R"({"mode": 3})",
                         start() + common_help(), "", 1, detection_trace(kFactoryFirmware, 3),
                         R"({"cd": {"loaded": 0}})"});
    }
    return cases;
}

const std::vector<E2eCase> kLoadCases = load_cases();

KORVSET_E2E_SUITE(CdLoad, kLoadCases);

// --- WiFi ---

const std::string kApply = "out8 1d0 53\nout8 1d2 00\n";
const std::string kName40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
const std::string kPassword70 = "pw" + std::string(68, 'x');

std::string status_request() { return "out8 1d0 cc\nout8 1d0 54\nout8 1d2 00\n"; }

std::string status_reads(const std::string& text) {
    std::string t;
    for (unsigned char c : text) t += hex_line("in8 1d2", c);
    return t + "in8 1d2 00\n";
}

const std::vector<E2eCase> kWifiCases = {
    // Name and password in argument order, then one apply write after the last option.
    {"wifi_name_and_password", {"/wifissid", "home net", "/wifipass", "s3cret!", "/sbport", "220"}, "",
     start() + kGusReport.out + kClosing, kGusReport.err, 0,
     compress_trace(detection_trace() + string_write(0x51, "home net") + string_write(0x52, "s3cret!", true) +
             "out8 1d0 06\nout16 1d1 0220\n" + kApply + kGusReport.trace),
     R"({"wifi": {"ssid": "home net", "password": "s3cret!"}})"},
    {"wifi_name_cut_at_32", {"/wifissid", kName40}, "", start() + kGusReport.out + kClosing, kGusReport.err, 0,
     compress_trace(detection_trace() + string_write(0x51, kName40.substr(0, 32)) + kApply + kGusReport.trace),
     R"({"wifi": {"ssid": "0123456789abcdefghijklmnopqrstuv"}})"},
    {"wifi_password_cut_at_63", {"/wifipass", kPassword70}, "", start() + kGusReport.out + kClosing,
     kGusReport.err, 0,
     compress_trace(detection_trace() + string_write(0x52, kPassword70.substr(0, 63), true) + kApply + kGusReport.trace),
     "{\"wifi\": {\"password\": \"" + kPassword70.substr(0, 63) + "\"}}"},
    {"wifi_no_password", {"/wifinopass"}, R"({"wifi": {"ssid": "cafe", "password": "old"}})",
     start() + kGusReport.out + kClosing, kGusReport.err, 0,
     detection_trace() + "out8 1d0 cc\nout8 1d0 52\nout8 1d2 00\n" + kApply + kGusReport.trace,
     R"({"wifi": {"ssid": "cafe", "password": ""}})"},
    {"wifi_name_non_ascii", {"/wifissid", "caf\xc3\xa9-\xe2\x82\xac"}, "", start() + kGusReport.out + kClosing,
     kGusReport.err, 0, detection_trace() + string_write(0x51, "caf\xc3\xa9-\xe2\x82\xac") + kApply + kGusReport.trace,
     R"({"wifi": {"ssid": "caf\u00e9-\u20ac"}})"},
    // A later refusal ends the run before the apply; what was written stays written.
    {"wifi_not_applied_after_a_refusal", {"/wifissid", "net", "/mainvol", "101"}, R"({"mode": 3})",
     start() + common_help(), "", 1, detection_trace(kFactoryFirmware, 3) + string_write(0x51, "net"),
     R"({"wifi": {"ssid": "net"}})"},
    {"wifi_missing_password", {"/wifipass", "/wifinopass"}, "",
     start() + "Error: Command /wifipass requires input argument. \n", "", 1, detection_trace()},
    {"wifi_default_is_no_name", {"/wifissid", "DEFAULT"}, "", start(), "", 1, detection_trace()},
    // The status text: the card's own, or one it makes up from its state.
    {"wifi_status_from_the_card", {"/wifistatus", "/bogus"}, R"({"wifi": {"status": "Connected, IP 10.0.0.7"}})",
     start() + "WiFi status: Connected, IP 10.0.0.7\n", "", 0,
     compress_trace(detection_trace() + status_request() + status_reads("Connected, IP 10.0.0.7"))},
    {"wifi_status_empty", {"/wifistatus"}, R"({"wifi": {"status": ""}})", start() + "WiFi status: \n", "", 0,
     detection_trace() + status_request() + "in8 1d2 00\n"},
    {"wifi_status_no_name", {"/wifistatus"}, "", start() + "WiFi status: not connected, no network name set\n", "",
     0},
    {"wifi_status_connected", {"/wifistatus"}, R"({"wifi": {"ssid": "home", "password": "pw"}})",
     start() + "WiFi status: connected to home\n", "", 0},
    // Written but never applied: /wifistatus ends the run before the apply step.
    {"wifi_status_after_a_new_name", {"/wifissid", "work", "/wifistatus"},
     R"({"wifi": {"ssid": "home", "password": "pw"}})",
     start() + "WiFi status: not connected, new settings for work not applied\n", "", 0,
     compress_trace(detection_trace() + string_write(0x51, "work") + status_request() +
             status_reads("not connected, new settings for work not applied")),
     R"({"wifi": {"ssid": "work"}})"},
    // The not-ready budget counts over the whole text: 9,999 reads of 0xFF still give it.
    {"wifi_status_just_in_time", {"/wifistatus"}, R"({"wifi": {"status": "ok"}, "faults": {"wifi_not_ready": 9999}})",
     start() + "WiFi status: ok\n", "", 0,
     detection_trace() + status_request() + "in8 1d2 ff x9999\n" + status_reads("ok")},
    {"wifi_status_never_ready", {"/wifistatus"}, R"({"wifi": {"status": "ok"}, "faults": {"wifi_not_ready": 10000}})",
     start() + "WiFi status: Error getting WiFI status\n\n", "", 0,
     detection_trace() + status_request() + "in8 1d2 ff x10000\n"},
};

KORVSET_E2E_SUITE(Wifi, kWifiCases);

// --- The card's texts on output ---

// Control characters in the card's texts (an ESC sequence in a file name on the USB drive)
// are shown as "?", in every text the card sends; the card keeps the bytes, and a name typed
// with them loads the image.
const char* const kEscapeImages = R"({"mode": 5, "cd": {"images": ["\u001b[2Jevil.iso", "tab\there\u007f.iso"]}})";

const std::vector<E2eCase> kCardTextCases = {
    {"texts_list", {"/cdlist"}, kEscapeImages,
     start() + kHeading + "   1: ?[2Jevil.iso\n   2: tab?here?.iso\n" + kNoneLoaded + kHowToLoad, "", 0, "",
     R"({"cd": {"images": ["\u001b[2Jevil.iso", "tab\there\u007f.iso"]}})"},
    {"texts_load_by_name", {"/cdloadname", "\x1b[2Jevil.iso"}, kEscapeImages,
     start() + "CD image loaded: ?[2Jevil.iso\n", "", 0, "", R"({"cd": {"loaded": 1}})"},
    {"texts_card_error", {"/cdlist"}, R"({"cd": {"error": "\u001b]0;owned\u0007\u0001\u001f"}})",
     start() + kHeading + "Error getting CD image list: ?]0;owned???\n", "", 99},
    {"texts_wifi_status", {"/wifistatus"}, R"({"wifi": {"status": "\u001b[1mok\r\n"}})",
     start() + "WiFi status: ?[1mok??\n", "", 0},
    {"texts_firmware", {"/wifistatus"}, R"({"firmware": "4.0\u001b[5m\u00e9", "wifi": {"status": "ok"}})",
     std::string(kBanner) + detected("4.0?[5m\xc3\xa9") + "WiFi status: ok\n", "", 0, "",
     R"({"firmware": "4.0\u001b[5m\u00e9"})"},
};

KORVSET_E2E_SUITE(CardTexts, kCardTextCases);

// A mode change on the same command line: the name is written, never applied.
TEST(WifiWithMode, NoApplyWrite) {
    for (Build build : {Build::Host, Build::Dos}) {
        if (build == Build::Dos && !KORVSET_DOS_BUILD) continue;
        E2eCase c{"wifi_with_mode", {"/wifissid", "net", "/mode", "sb"}, "", "", "", 0};
        E2eResult r = run_case(build, c);
        EXPECT_EQ(0, r.status);
        EXPECT_NE(std::string::npos, r.trace.find(string_write(0x51, "net")));
        EXPECT_EQ(std::string::npos, r.trace.find("out8 1d0 53\n")) << r.trace;
        EXPECT_EQ(std::string::npos, r.out.find(kClosing));
    }
}

}  // namespace
