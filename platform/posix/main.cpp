// The Linux program: open the card that KORVSET_CARD chooses, then run the program on it.
#include <stdio.h>

#include <string>

#include "platform/posix/host_bus.h"
#include "platform/posix/real_ports.h"
#include "platform/platform.h"  // korvset_main, plat_exit

int main(int argc, char** argv) {
    std::string error;
    if (!host_card().open(open_real_ports, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host_bus = &host_card().bus();
    plat_exit(korvset_main(argc, argv));
}
