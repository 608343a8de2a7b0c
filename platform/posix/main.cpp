// The Linux program: open the card that KORVSET_CARD chooses, then run the program on it.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "hostfs/regular_file.h"  // open_closed_standard_descriptors
#include "platform/posix/host_bus.h"
#include "platform/posix/real_ports.h"
#include "platform/platform.h"  // korvset_main, korvset_host_option, plat_exit

// A value never begins with "/", on Linux as on DOS, so an absolute path after an option is
// read as an option of its own. Where such a word names a file or folder that exists, one line
// on standard error says why; what the run prints on standard output stays as on DOS.
void note_paths_taken_as_options(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        struct stat info;
        if (argv[i - 1][0] != '/' || argv[i][0] != '/' || stat(argv[i], &info) != 0) continue;
        fprintf(stderr,
                "korvset: %s names a %s, but a word that begins with \"/\" is read as an option, not as the "
                "value of %s: write the path relative to the current folder or begin it with ./\n",
                argv[i], S_ISDIR(info.st_mode) ? "folder" : "file", argv[i - 1]);
    }
}

int main(int argc, char** argv) {
    open_closed_standard_descriptors();
    // A reader that goes away must not end the run before the card's state is written back:
    // output then stops quietly (plat_write).
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) makes a write past it fail (EFBIG), which takes the error
    // path of any failed write, instead of ending the run halfway through one.
    signal(SIGXFSZ, SIG_IGN);
    uint8_t status = 0;
    // --help and --version as Linux users expect them; the DOS program knows neither.
    if (argc > 1 && korvset_host_option(argv[1], KORVSET_VERSION, &status)) plat_exit(status);
    note_paths_taken_as_options(argc, argv);
    std::string error;
    if (!host_card().open(open_real_ports, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host_bus = &host_card().bus();
    plat_exit(korvset_main(argc, argv));
}
