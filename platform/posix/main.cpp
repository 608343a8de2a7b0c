// The Linux program: open the card that KORVSET_CARD chooses, then run the program on it.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "platform/posix/host_bus.h"
#include "platform/posix/real_ports.h"
#include "platform/platform.h"  // korvset_main, korvset_host_option, plat_exit

int main(int argc, char** argv) {
    // A reader that goes away must not end the run before the card's state is written back:
    // output then stops quietly (plat_write).
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) makes a write past it fail (EFBIG), which takes the error
    // path of any failed write, instead of ending the run halfway through one.
    signal(SIGXFSZ, SIG_IGN);
    uint8_t status = 0;
    // --help and --version as Linux users expect them; the DOS program knows neither.
    if (argc > 1 && korvset_host_option(argv[1], KORVSET_VERSION, &status)) plat_exit(status);
    std::string error;
    if (!host_card().open(open_real_ports, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host_bus = &host_card().bus();
    plat_exit(korvset_main(argc, argv));
}
