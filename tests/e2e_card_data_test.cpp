// The emulated card's data across runs, on both programs: every byte a command line can carry
// kept in the card's texts, a CD image past the 255th kept as loaded, and a "drive" folder
// named by a relative path found from the state file's folder.
#include "e2e/e2e.h"

#include "statefile/state_file.h"

namespace {

std::string start() { return std::string(kBanner) + detected(); }

std::vector<Build> builds() {
    std::vector<Build> list = {Build::Host};
    if (KORVSET_DOS_BUILD) list.push_back(Build::Dos);
    return list;
}

CardState state_of(const E2eResult& r) {
    CardState state;
    std::string error;
    EXPECT_TRUE(card_state_from_text(r.state, &state, &error)) << error;
    return state;
}

// --- Every byte ---

// The bytes 1 to 255 that a command line carries to the program: all of them on Linux; on
// DOS all but the carriage return, which ends the command tail, and the double quote, which
// the word splitting takes for a quote.
std::string carried_bytes(Build b) {
    std::string bytes;
    for (int c = 1; c <= 255; ++c) {
        if (is_dos(b) && (c == '\r' || c == '"')) continue;
        bytes += char(c);
    }
    return bytes;
}

// The bytes as names of at most 32 and passwords of at most 63, as the card keeps them; none
// begins with the slash of an option.
std::vector<std::pair<std::string, std::string>> name_password_pairs(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t at = 0; at < bytes.size(); at += 32 + 63) {
        std::string name = bytes.substr(at, 32);
        std::string password = at + 32 < bytes.size() ? bytes.substr(at + 32, 63) : "x";
        for (std::string* text : {&name, &password}) {
            if ((*text)[0] == '/') std::swap((*text)[0], (*text)[text->size() > 1 ? 1 : 0]);
        }
        pairs.push_back({name, password});
    }
    return pairs;
}

// Each name and password goes to the card from the command line, reaches the state file, and
// the next run's card holds the same bytes and shows the name in its status, its control
// characters as "?".
TEST(EveryByte, NamesAndPasswordsKeepEveryByteAcrossRuns) {
    for (Build b : builds()) {
        SCOPED_TRACE(program_name(b));
        for (const auto& pair : name_password_pairs(carried_bytes(b))) {
            E2eCase set{"set", {"/wifissid", pair.first, "/wifipass", pair.second}, R"({"mode": 3})", "", "", 0};
            E2eResult first = run_case(b, set);
            ASSERT_EQ(0, first.status) << first.out << first.err;
            CardState after_set = state_of(first);
            EXPECT_EQ(pair.first, after_set.wifi.ssid);
            EXPECT_EQ(pair.second, after_set.wifi.password);

            E2eCase status{"status", {"/wifistatus"}, first.state, "", "", 0};
            E2eResult second = run_case(b, status);
            ASSERT_EQ(0, second.status);
            CardState after_status = state_of(second);
            EXPECT_EQ(pair.first, after_status.wifi.ssid);
            EXPECT_EQ(pair.second, after_status.wifi.password);
            std::string shown = pair.first;  // control characters as "?"
            for (char& c : shown) c = (unsigned char)c < 0x20 || c == 0x7F ? '?' : c;
            EXPECT_NE(std::string::npos, second.out.find("WiFi status: connected to " + shown + "\n"));
        }
    }
}

// The password of the report that asked for this: typed in a DOS code page, kept as typed.
TEST(EveryByte, CodePagePasswordStaysTheSame) {
    const std::string password = "P\x94ssw\x94rd";
    for (Build b : builds()) {
        SCOPED_TRACE(program_name(b));
        E2eResult set = run_case(b, {"set", {"/wifissid", "home", "/wifipass", password}, R"({"mode": 3})", "", "", 0});
        ASSERT_EQ(0, set.status);
        EXPECT_NE(std::string::npos, set.state.find(R"("password": [
      "P",
      148,
      "ssw",
      148,
      "rd"
    ])")) << set.state;
        E2eResult again = run_case(b, {"again", {}, set.state, "", "", 0});
        EXPECT_EQ(password, state_of(again).wifi.password);
    }
}

// --- A CD image past the 255th ---

std::string many_images(int count, int loaded) {
    std::string list;
    for (int i = 1; i <= count; ++i) {
        char name[24];  // room for any int the compiler sees
        std::snprintf(name, sizeof name, "game%03d.iso", i);
        list += (i > 1 ? ", \"" : "\"") + std::string(name) + "\"";
    }
    return R"({"mode": 6, "cd": {"images": [)" + list + "], \"loaded\": " + std::to_string(loaded) + "}}";
}

// Loaded by name, image 300 is what the next run's card has loaded; the 8-bit number register
// reads 255 for it, and the name register names it.
TEST(CdPast255, ImageLoadedByNameStaysLoaded) {
    for (Build b : builds()) {
        SCOPED_TRACE(program_name(b));
        E2eResult load = run_case(b, {"load", {"/cdloadname", "GAME300.ISO"}, many_images(300, 2), "", "", 0});
        EXPECT_EQ(0, load.status);
        EXPECT_EQ(start() + "CD image loaded: game300.iso\n", load.out);
        EXPECT_NE(std::string::npos, load.trace.find("out8 1d0 64\nin8 1d2 ff\n")) << "255 for the number";
        EXPECT_EQ(300u, state_of(load).cd.loaded);

        E2eResult report = run_case(b, {"report", {}, load.state, "", "", 0});
        EXPECT_EQ(0, report.status);
        EXPECT_NE(std::string::npos, report.out.find("\nCD image loaded: game300.iso\n")) << report.out;
        EXPECT_EQ(300u, state_of(report).cd.loaded);
    }
}

// The listing marks the 255th entry: the number register cannot tell 255 from a later one.
const std::vector<E2eCase> kPast255 = {
    {"cd_list_with_image_300_loaded", {"/cdlist"}, many_images(300, 300), "", "", 0, "", R"({"cd": {"loaded": 300}})"},
    {"cd_load_number_255", {"/cdload", "255"}, many_images(300, 300), start() + "CD image loaded: game255.iso\n", "",
     0, "", R"({"cd": {"loaded": 255}})"},
};

TEST(CdPast255, ListingMarksThe255th) {
    for (Build b : builds()) {
        SCOPED_TRACE(program_name(b));
        E2eResult r = run_case(b, kPast255[0]);
        EXPECT_EQ(0, r.status);
        EXPECT_NE(std::string::npos, r.out.find("\n* 255: game255.iso\n  256: game256.iso\n")) << r.out.substr(0, 300);
        EXPECT_NE(std::string::npos, r.out.find("\n  300: game300.iso\nCurrently loaded image marked"));
        check_case(b, kPast255[1]);
    }
}

// --- A relative drive folder ---

const char* const kHeading = "Listing CD images on USB drive:\n";
const char* const kHowToLoad = "Run \"korvset /cdload n\" to load the nth image in the above list, 0 to unload.\n";
const std::pair<std::string, std::string> kStateInSub = {"KORVSET_CARD", "emulated:sub/card.json"};

const std::vector<E2eCase> kRelativeDrive = {
    // The program runs in the folder above the state file's; the drive is beside the state file.
    {"relative_drive_beside_the_state_file", {"/cdlist"}, "",
     start() + kHeading + "   1: right.iso\nCurrently loaded image marked with \"*\".\n" + kHowToLoad, "", 0, "", "",
     0, "", {kStateInSub},
     {{"sub/card.json", R"({"cd": {"drive": "isos", "loaded": 2}})"}, {"sub/isos/right.iso", ""},
      {"isos/wrong.iso", ""}, {"isos/wrong2.iso", ""}}},
    {"relative_drive_up_a_folder", {"/cdloadname", "UP.ISO"}, "", start() + "CD image loaded: up.iso\n", "", 0, "",
     "", 0, "", {kStateInSub}, {{"sub/card.json", R"({"cd": {"drive": "../usb"}})"}, {"usb/up.iso", ""}}},
    // An unreadable drive: the card's text names the folder it looked in.
    {"relative_drive_missing", {"/cdlist"}, "",
     start() + kHeading +
         "Error getting CD image list: cannot read the USB drive, folder sub/isos: No such file or directory\n",
     "", 99, "", "", 0, "", {kStateInSub}, {{"sub/card.json", R"({"cd": {"drive": "isos"}})"}, {"isos/a.iso", ""}}},
    {"relative_drive_is_a_file", {"/cdload", "1"}, "",
     start() + "Error loading CD image: cannot read the USB drive, folder sub/isos: Not a directory\n", "", 98, "",
     "", 0, "", {kStateInSub}, {{"sub/card.json", R"({"cd": {"drive": "isos"}})"}, {"sub/isos", "a file"}}},
};
KORVSET_E2E_SUITE(CdRelativeDrive, kRelativeDrive);

}  // namespace
