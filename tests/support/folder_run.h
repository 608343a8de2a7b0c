// Running one of the built programs (dosrun, korvset) in a fresh folder of its own, with the
// emulated card's state file and trace there and its standard streams through files.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct FolderRun {
    std::vector<std::string> argv;  // argv[0] is the program's path; the others as given
    std::string input = {};         // standard input
    std::vector<std::pair<std::string, std::string>> env = {};    // set for the program
    std::vector<std::pair<std::string, std::string>> files = {};  // written into the folder first
    std::string state = {};         // card.json before the run; "" none
    bool trace = true;              // KORVSET_TRACE=trace in the folder
    std::function<bool(const std::string& folder)> prepare = {};  // more set-up; false fails the run
    unsigned user = 0;              // not 0: the run's user and group id (the folder and its
                                    // files become theirs; the tests must run as root)
};

struct FolderResult {
    int status = -1;  // the exit status; 128 + N for a signal; -1 when the run could not be made
    std::string out, err, trace, state, stats;  // stats: the folder's "stats" file, if any
    bool state_exists = false;
};

// Run it in a new folder (its current folder: relative paths in argv are inside it), with
// BLASTER and ULTRASND unset unless env sets them; the folder is removed afterwards.
FolderResult run_in_folder(const FolderRun& run);
