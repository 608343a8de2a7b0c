// The emulated card's state file: reading with validation, and the write-back after a run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emucard/card_state.h"
#include "emucard/emulated_card.h"
#include "statefile/state_file.h"
#include "statefile/state_schema.h"
#include "hostcard/host_card.h"
#include "support/state_folder.h"
#include "support/test_files.h"

namespace {

class StateFileTest : public StateFolderTest {
protected:
    CardState load(const std::string& text) {
        write_file(path_, text);
        CardState state;
        std::string error;
        EXPECT_TRUE(load_state_file(path_, &state, &error)) << error;
        return state;
    }

    static uint16_t setting(const CardState& state, const char* name) {
        return state.registers[setting_index_by_name(name)];
    }
};

TEST_F(StateFileTest, MissingFileIsAFactoryCardAndIsCreated) {
    CardState state;
    std::string error;
    ASSERT_TRUE(load_state_file(path_, &state, &error));
    EXPECT_TRUE(state.present);
    EXPECT_EQ(state.firmware, "4.0.2 emulated");
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(setting(state, "gus_port"), 0x240);
    EXPECT_EQ(setting(state, "mouse_sens"), 256);
    EXPECT_EQ(state.flash, state.registers);

    ASSERT_EQ(run(0), 0);
    EXPECT_EQ(file_mode(path_), 0600u);
    nlohmann::json doc = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ(doc["registers"]["gus_port"], 0x240);
    EXPECT_EQ(doc["flash"]["vol_psg"], 100);
    EXPECT_EQ(doc["protocol"], 4);
    EXPECT_EQ(doc["firmware"], "4.0.2 emulated");
    EXPECT_EQ(doc["cd"]["drive"], nullptr);
    EXPECT_EQ(doc["wifi"]["ssid"], "");
}

TEST_F(StateFileTest, NumbersAreIntegersOrCStyleTexts) {
    const struct {
        const char* json;
        uint16_t value;
    } cases[] = {
        {"544", 544}, {"\"544\"", 544}, {"\"0x220\"", 0x220}, {"\"0X22f\"", 0x22F}, {"\"010\"", 8}, {"\"0\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        CardState state = load(std::string("{\"registers\": {\"sb_port\": ") + c.json + "}}");
        EXPECT_EQ(setting(state, "sb_port"), c.value);
        EXPECT_EQ(setting(state, "gus_port"), 0x240);  // the others keep their factory values
    }
    CardState state = load(R"({"protocol": "0x05", "flash": {"sb_irq": "7"}})");
    EXPECT_EQ(state.protocol, 5);
    EXPECT_EQ(state.flash[setting_index_by_name("sb_irq")], 7);
}

// Number forms the program never writes, at every numeric key: a sign, blanks, hexadecimal,
// a fraction. The value read is seen in the state as written back.
TEST_F(StateFileTest, NumberFormsAtEveryNumericKey) {
    const char* const keys[] = {"/protocol", "/hardware", "/mode", "/registers/sb_irq", "/registers/gus_port",
                                "/flash/sb_dma", "/flash/mouse_sens", "/cd/loaded", "/faults/boot_reads",
                                "/faults/wifi_not_ready", "/faults/chaos"};
    const struct {
        const char* json;
        int64_t value;  // -1: refused
    } forms[] = {
        {R"("+5")", 5},   {R"("-0")", 0},   {R"("0x10")", 16}, {R"("+0x10")", 16}, {R"("007")", 7},
        {R"("-1")", -1},  {R"(" 5")", -1},  {R"("5 ")", -1},   {R"("\t5")", -1},  {R"("5\n")", -1},
        {R"("+")", -1},   {R"("-")", -1},   {R"("+-5")", -1},  {R"("- 5")", -1},  {R"("-0x10")", -1},
        {R"("5.0")", -1}, {R"("1e1")", -1}, {R"("08")", -1},   {R"("0x")", -1},   {R"("x10")", -1},
        {"-0", 0},        {"-1", -1},       {"5.0", -1},       {"1e1", -1},       {"-0.0", -1},
    };
    for (const char* key : keys) {
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(key) + " = " + form.json);
            nlohmann::json doc;
            doc[nlohmann::json::json_pointer(key)] = nlohmann::json::parse(form.json);
            CardState state;
            std::string error;
            bool read = card_state_from_text(doc.dump(), &state, &error);
            ASSERT_EQ(form.value >= 0, read) << error;
            if (!read) {
                std::string name = key + 1;  // "registers.sb_irq" as the message names it
                if (name.find('/') != std::string::npos) name[name.find('/')] = '.';
                EXPECT_NE(std::string::npos, error.find("\"" + name + "\"")) << error;
                continue;
            }
            EXPECT_EQ(form.value, card_state_to_json(state)[nlohmann::json::json_pointer(key)].get<int64_t>());
        }
    }
}

// Every numeric key at both ends of its range, as an integer and as a hexadecimal text: 0 and
// 1 read, -1 refused; one below the largest value and the largest read, one past it refused.
TEST_F(StateFileTest, EveryNumericKeyAtItsLimits) {
    const std::vector<std::string> wide_settings = {"gus_port",   "opl_port",   "sb_port",   "mpu_port",
                                                    "tandy_port", "cms_port",   "mouse_port", "mouse_sens",
                                                    "ne2k_port",  "cd_port"};
    std::vector<std::pair<std::string, int64_t>> keys = {
        {"/protocol", 0xFF},          {"/hardware", 0xFF},           {"/mode", 0xFF},
        {"/cd/loaded", 0xFFFFFFFF},   {"/faults/boot_reads", 0xFFFFFFFF},
        {"/faults/wifi_not_ready", 0xFFFFFFFF}, {"/faults/chaos", 0xFFFFFFFF},
    };
    size_t wide = 0;
    for (const SettingInfo& s : SETTINGS) {
        bool is_wide = std::find(wide_settings.begin(), wide_settings.end(), s.name) != wide_settings.end();
        wide += is_wide;
        for (const char* part : {"/registers/", "/flash/"}) keys.push_back({part + std::string(s.name), is_wide ? 0xFFFF : 0xFF});
    }
    ASSERT_EQ(wide_settings.size(), wide) << "a 16-bit setting of this list is missing from the card";
    for (const auto& [key, max] : keys) {
        for (int64_t n : {int64_t(-1), int64_t(0), int64_t(1), max - 1, max, max + 1}) {
            char hex[24];
            std::snprintf(hex, sizeof hex, n < 0 ? "\"-0x%llX\"" : "\"0x%llX\"", (unsigned long long)(n < 0 ? -n : n));
            for (const std::string& json : {std::to_string(n), std::string(hex)}) {
                SCOPED_TRACE(key + " = " + json);
                nlohmann::json doc;
                doc[nlohmann::json::json_pointer(key)] = nlohmann::json::parse(json);
                CardState state;
                std::string error;
                bool read = card_state_from_text(doc.dump(), &state, &error);
                ASSERT_EQ(n >= 0 && n <= max, read) << error;
                if (read) {
                    EXPECT_EQ(n, card_state_to_json(state)[nlohmann::json::json_pointer(key)].get<int64_t>());
                } else if (n > max) {
                    EXPECT_NE(std::string::npos, error.find("out of range")) << error;
                }
            }
        }
    }
}

TEST_F(StateFileTest, WriteBackUsesIntegersAndKeepsEveryPart) {
    const std::string full = R"({
        "present": true, "protocol": "3", "firmware": "x", "hardware": 0, "mode": 255,
        "registers": {"gus_port": "0x260"}, "flash": {"sb_type": 4},
        "cd": {"images": ["a.iso", "b.cue"], "drive": "/media/usb", "loaded": 9, "error": "no drive"},
        "wifi": {"ssid": "net", "password": "secret", "status": ""},
        "gus": {"answers": false},
        "faults": {"reboot": "dead", "cd": "timeout", "wifi_not_ready": 12, "flash": "stop_acking", "chaos": 4294967295}
    })";
    write_file(path_, full);
    ASSERT_EQ(run(0), 0);
    nlohmann::json written = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ(written["registers"]["gus_port"], 0x260);
    EXPECT_EQ(written["protocol"], 3);
    EXPECT_EQ(written["flash"]["sb_type"], 4);
    EXPECT_EQ(written["flash"]["gus_port"], 0x240);

    // What was read is what is written: the later features' parts included.
    nlohmann::json expected = nlohmann::json::parse(full);
    expected["protocol"] = 3;
    for (auto part : {"registers", "flash"}) {
        expected.erase(part);
        written.erase(part);
    }
    EXPECT_EQ(written, expected);
}

TEST_F(StateFileTest, MalformedFilesAreRefusedAndLeftAsTheyWere) {
    const struct {
        const char* text;
        const char* names;  // what the message must name
    } cases[] = {
        {"{\"present\": true,", "JSON"},
        {"", "JSON"},
        {"[1, 2]", "object"},
        {"{\"presnt\": true}", "presnt"},
        {"{\"registers\": {\"gus_prot\": 576}}", "registers.gus_prot"},
        {"{\"cd\": {\"images\": [], \"dirve\": null}}", "cd.dirve"},
        {"{\"faults\": {\"reboot\": \"alive\"}}", "faults.reboot"},
        {"{\"faults\": {\"cpu\": \"hot\"}}", "faults.cpu"},
        {"{\"present\": 1}", "present"},
        {"{\"firmware\": 4}", "firmware"},
        {"{\"registers\": []}", "registers"},
        {"{\"registers\": {\"gus_port\": 1.5}}", "gus_port"},
        {"{\"registers\": {\"gus_port\": true}}", "gus_port"},
        {"{\"cd\": {\"images\": [\"a.iso\", 3]}}", "cd.images[1]"},
        {"{\"registers\": {\"gus_port\": 65536}}", "gus_port"},
        {"{\"registers\": {\"gus_port\": \"0x10000\"}}", "gus_port"},
        {"{\"registers\": {\"sb_irq\": 256}}", "sb_irq"},
        {"{\"flash\": {\"sb_irq\": \"0x100\"}}", "flash.sb_irq"},
        {"{\"registers\": {\"sb_irq\": -1}}", "sb_irq"},
        {"{\"mode\": 256}", "mode"},
        {"{\"registers\": {\"sb_irq\": \"5x\"}}", "sb_irq"},
        {"{\"registers\": {\"sb_irq\": \" 5\"}}", "sb_irq"},
        {"{\"registers\": {\"sb_port\": \"0x\"}}", "sb_port"},
        {"{\"registers\": {\"sb_irq\": \"\"}}", "sb_irq"},
        {"{\"cd\": {\"loaded\": 4294967296}}", "cd.loaded"},
        {"{\"faults\": {\"chaos\": 4294967296}}", "faults.chaos"},
        {"{\"faults\": {\"chaos\": \"seed\"}}", "faults.chaos"},
        // A key given twice, at every level: either value would be dropped.
        {"{\"mode\": 1, \"present\": true, \"mode\": 2}", "key \"mode\" given more than once"},
        {"{\"flash\": {}, \"flash\": {\"sb_irq\": 7}}", "key \"flash\" given more than once"},
        {"{\"registers\": {\"sb_port\": 544, \"sb_irq\": 5, \"sb_port\": 576}}",
         "key \"registers.sb_port\" given more than once"},
        {"{\"flash\": {\"sb_irq\": 5, \"sb_irq\": 5}}", "key \"flash.sb_irq\" given more than once"},
        {"{\"cd\": {\"images\": [\"a.iso\"], \"images\": []}}", "key \"cd.images\" given more than once"},
        {"{\"wifi\": {\"ssid\": \"home\", \"ssid\": \"work\"}}", "key \"wifi.ssid\" given more than once"},
        {"{\"gus\": {\"answers\": true, \"answers\": false}}", "key \"gus.answers\" given more than once"},
        {"{\"faults\": {\"chaos\": 1, \"chaos\": 1}}", "key \"faults.chaos\" given more than once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(path_, c.text);
        chmod(path_.c_str(), 0644);
        std::string error;
        EXPECT_EQ(run(0, &error), -1);
        EXPECT_EQ(error.rfind("ERROR: " + path_ + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(read_file(path_), c.text);
        EXPECT_EQ(file_mode(path_), 0644u);
    }
}

TEST_F(StateFileTest, WriteBackReplacesTheFileAndKeepsItsMode) {
    write_file(path_, "{\"mode\": 5}");
    chmod(path_.c_str(), 0640);
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    ASSERT_EQ(run(0), 0);
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old, not rewritten in place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(nlohmann::json::parse(read_file(path_))["mode"], 5);
    auto entries = std::filesystem::directory_iterator(dir_);
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "a temporary file was left";
}

TEST_F(StateFileTest, WriteBackGoesThroughASymbolicLink) {
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
    std::string target = dir_ + "/real/card.json";
    write_file(target, "{\"hardware\": 0}");
    ASSERT_EQ(symlink("real/card.json", path_.c_str()), 0);  // relative to the link's folder
    ASSERT_EQ(run(0), 0);
    struct stat link_info;
    ASSERT_EQ(lstat(path_.c_str(), &link_info), 0);
    EXPECT_TRUE(S_ISLNK(link_info.st_mode));
    nlohmann::json doc = nlohmann::json::parse(read_file(target));
    EXPECT_EQ(doc["hardware"], 0);
    EXPECT_EQ(doc["registers"]["gus_port"], 0x240);
}

TEST_F(StateFileTest, DanglingLinkCreatesItsTarget) {
    std::string target = dir_ + "/made.json";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    ASSERT_EQ(run(0), 0);
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_EQ(nlohmann::json::parse(read_file(target))["mode"], 1);
}

// Root can write into any folder, so a file in place of the folder forces the failure.
// The write-back can still fail when the file changed under the run (here: it became a folder).
TEST_F(StateFileTest, FailedWriteBackNamesTheFileAndFailsTheRun) {
    for (int status : {0, 3}) {
        HostCard card;
        std::string error;
        ASSERT_TRUE(card.open(nullptr, &error)) << error;
        unlink(path_.c_str());
        ASSERT_EQ(0, mkdir(path_.c_str(), 0700));
        testing::internal::CaptureStderr();
        int result = card.close(status);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, status == 0 ? 1 : status);
        EXPECT_EQ(err, "ERROR: " + path_ + ": the card's state was not saved: " + path_ +
                           " was changed, replaced or moved during the run by a program that takes no lock\n");
        rmdir(path_.c_str());
    }
}

TEST_F(StateFileTest, ARunsChangesReachTheFile) {
    HostCard card;
    std::string error;
    ASSERT_TRUE(card.open(nullptr, &error)) << error;
    PortBus& bus = card.bus();
    bus.write8(0x1D0, 0x04);
    bus.write16(0x1D1, 0x260);
    bus.write8(0x1D0, 0xE1);
    bus.write8(0x1D2, 0xFF);
    ASSERT_EQ(card.close(0), 0);
    nlohmann::json doc = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ(doc["registers"]["gus_port"], 0x260);
    EXPECT_EQ(doc["flash"]["gus_port"], 0x260);
}

}  // namespace
