// A fresh folder for each test of the emulated card's state file, with KORVSET_CARD pointing
// at card.json in it, and one run of the card that touches nothing but the file.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "hostcard/host_card.h"
#include "support/test_files.h"

class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_folder("korvset-state");
        ASSERT_NE("", dir_);
        path_ = dir_ + "/card.json";
        unsetenv("KORVSET_TRACE");
        use_card(path_);
    }
    void TearDown() override {
        unsetenv("KORVSET_CARD");
        remove_folder(dir_);
    }
    void use_card(const std::string& path) { setenv("KORVSET_CARD", ("emulated:" + path).c_str(), 1); }

    // Open the card and close it with status; -1, and *error when given, when the open is refused.
    int run(int status, std::string* error = nullptr) {
        HostCard card;
        std::string problem;
        if (!card.open(nullptr, &problem)) {
            if (error) *error = problem;
            return -1;
        }
        return card.close(status);
    }

    std::string dir_;
    std::string path_;
};
