// Where the tests find the built programs, and whether the DOS program is among them: the
// build folder and the build's KORVSET_DOS, unless the environment says otherwise. The test
// command runs the suite once more as a build without the DOS program would run it, without
// a build of its own: KORVSET_TESTS_BIN_DIR names a folder of the programs without
// KORVSET.EXE, and KORVSET_TESTS_DOS=off. Every test file sees this header (the precompiled
// one), through KORVSET_BIN_DIR and KORVSET_DOS_BUILD.
#pragma once
#include <cstdlib>
#include <cstring>

inline const char* korvset_tests_bin_dir() {
    static const char* const dir = [] {
        const char* given = std::getenv("KORVSET_TESTS_BIN_DIR");
        return given && *given ? given : KORVSET_BUILD_DIR;
    }();
    return dir;
}

inline bool korvset_tests_dos_build() {
    static const bool built = [] {
        const char* given = std::getenv("KORVSET_TESTS_DOS");
        return KORVSET_DOS_CONFIGURED && !(given && std::strcmp(given, "off") == 0);
    }();
    return built;
}

// KORVS386.EXE and the tests' other 386 programs: built where g++ compiles for 16-bit real mode
// (KORVSET_DOS386).
inline bool korvset_tests_dos386_build() { return korvset_tests_dos_build() && KORVSET_DOS386_CONFIGURED; }
