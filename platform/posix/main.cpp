// The Linux program: open the card that KORVSET_CARD chooses, then run the program on it.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "card/modes.h"          // MODE_NE2000
#include "console/usage.h"       // print_usage
#include "platform/posix/host_bus.h"
#include "platform/posix/real_ports.h"
#include "platform/platform.h"   // korvset_main, plat_exit
#include "runtime/exit_status.h" // EXIT_OK
#include "runtime/rt.h"          // rt_puts_out, rt_finish

namespace {

// What Linux users expect of a program, as its first word: --help prints the usage text of
// every mode and --version the version, on standard output with status 0, and neither
// touches the card. The DOS program knows neither: there they are invalid commands.
bool run_linux_option(const char* word, uint8_t* status) {
    const std::string option = word;
    if (option == "--help") {
        rt_puts_out(
            "korvset [/option [value]]...   configure and inspect the Korvane card\n"
            "korvset --help                 this text: the options of every mode\n"
            "korvset --version              the program's version\n"
            "The card is the emulated card unless KORVSET_CARD chooses: see korvset(1).\n"
            "\n");
        print_usage(MODE_NE2000, true);  // in NE2000 mode all modes means all eight blocks
    } else if (option == "--version") {
        rt_puts_out("korvset " KORVSET_VERSION "\n"
                    "MIT license: free to use, change and pass on, with no warranty.\n");
    } else {
        return false;
    }
    *status = rt_finish(EXIT_OK);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away must not end the run before the card's state is written back:
    // output then stops quietly (plat_write).
    signal(SIGPIPE, SIG_IGN);
    uint8_t status = 0;
    if (argc > 1 && run_linux_option(argv[1], &status)) plat_exit(status);
    std::string error;
    if (!host_card().open(open_real_ports, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host_bus = &host_card().bus();
    plat_exit(korvset_main(argc, argv));
}
