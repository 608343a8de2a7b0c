// What a user who is not root is refused, on both programs, and what root is not: root passes
// the access checks that a user fails, so each refusal is run both ways. A read-only state file
// is never replaced, for anyone; a firmware file nobody may read is refused to a user and read
// by root, as DOS would have read it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "emucard/flash_unit.h"  // updated_firmware_text
#include "support/folder_run.h"
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

constexpr unsigned kNobody = 65534;
const std::vector<Uf2Block> kImage = uf2_image(1);

enum class Who { Root, User };
enum class Program { Host, Dos };

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // the file made unwritable or unreadable
    mode_t mode;
    bool user_refused, root_refused;
    int refused_status;
};

const Refusal kRefusals[] = {
    {"read_only_state_file", {"/sbport", "240"}, "card.json", 0444, true, true, 1},
    {"unreadable_firmware_file", {"/flash", "FW.UF2"}, "FW.UF2", 0000, true, false, 10},
};

// The DOS program's CR LF as LF.
std::string without_cr(std::string text) {
    for (size_t i; (i = text.find('\r')) != std::string::npos;) text.erase(i, 1);
    return text;
}

class UserRefusals : public ::testing::TestWithParam<std::tuple<const Refusal*, Who, Program>> {};

TEST_P(UserRefusals, RefusedToAUserAsTheFilesAllow) {
    const Refusal& c = *std::get<0>(GetParam());
    const Who who = std::get<1>(GetParam());
    const Program program = std::get<2>(GetParam());
    if (program == Program::Dos && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const bool root = geteuid() == 0;
    if (who == Who::Root && !root) GTEST_SKIP() << "the tests do not run as root";

    const bool as_nobody = who == Who::User && root;  // otherwise the tests already run as a user
    const std::string bin = as_nobody ? bin_dir_for_other_users() : std::string(KORVSET_BIN_DIR);
    const std::string state = R"({"mode": 5, "registers": {"sb_port": 544}})";
    FolderRun run;
    run.argv = program == Program::Host ? std::vector<std::string>{bin + "/korvset"}
                                        : std::vector<std::string>{bin + "/dosrun", bin + "/KORVSET.EXE"};
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    run.state = state;
    run.files = {{"FW.UF2", uf2_file(kImage)}};
    run.trace = false;
    std::string folder;
    run.prepare = [&](const std::string& dir) {
        folder = dir;
        return chmod((dir + "/" + c.file).c_str(), c.mode) == 0;
    };
    if (as_nobody) run.user = kNobody;
    FolderResult r = run_in_folder(run);

    const bool refused = who == Who::User ? c.user_refused : c.root_refused;
    const std::string path = folder + "/card.json";
    if (!refused) {  // root reads the firmware file and programs the card
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.state.find(updated_firmware_text(uf2_payload_crc(kImage)))) << r.state;
    } else if (std::string(c.file) == "card.json") {
        EXPECT_EQ(c.refused_status, r.status);
        const std::string line = "ERROR: " + path + ": the card's state was not saved: " + path + " is read-only\n";
        const std::string err = without_cr(r.err);
        ASSERT_GE(err.size(), line.size()) << err;
        EXPECT_EQ(line, err.substr(err.size() - line.size())) << err;
        EXPECT_EQ(state, r.state) << "the read-only file was replaced";
    } else {
        EXPECT_EQ(c.refused_status, r.status);
        EXPECT_EQ("ERROR: unable to open firmware file FW.UF2\n", without_cr(r.err));
        EXPECT_EQ(std::string::npos, r.state.find(updated_firmware_text(uf2_payload_crc(kImage))));
    }
}

INSTANTIATE_TEST_SUITE_P(, UserRefusals,
                         ::testing::Combine(::testing::Values(&kRefusals[0], &kRefusals[1]),
                                            ::testing::Values(Who::Root, Who::User),
                                            ::testing::Values(Program::Host, Program::Dos)),
                         [](const ::testing::TestParamInfo<std::tuple<const Refusal*, Who, Program>>& info) {
                             return std::string(std::get<0>(info.param)->name) +
                                    (std::get<1>(info.param) == Who::Root ? "_as_root" : "_as_a_user") +
                                    (std::get<2>(info.param) == Program::Host ? "_host" : "_dos");
                         });

}  // namespace
