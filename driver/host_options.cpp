// The options a host's start-up offers as the first word, before any run: on Linux, --help (or
// -h) and --version, as users there expect. The DOS start-up never calls this, so its image
// links none of it; on DOS these words stay invalid commands.

#include "card/modes.h"       // MODE_NE2000
#include "console/usage.h"    // print_usage
#include "platform/platform.h"  // korvset_host_option
#include "status/exit_status.h"
#include "runtime/rt.h"

bool korvset_host_option(const char* word, const char* version, uint8_t* status) {
    if (rt_strcmp(word, "--help") == 0 || rt_strcmp(word, "-h") == 0) {
        rt_puts_out(
            "korvset [/option [value]]...   configure and inspect the Korvane card\n"
            "korvset --help, -h             this text: the options of every mode\n"
            "korvset --version              the program's version\n"
            "A value never begins with \"/\": give a file as a path relative to the current\n"
            "folder, or begin it with ./ (korvset /flash ./fw.uf2).\n"
            "The card is the emulated card unless KORVSET_CARD chooses: see korvset(1).\n"
            "\n");
        print_usage(MODE_NE2000, true);  // in NE2000 mode all modes means all eight blocks
    } else if (rt_strcmp(word, "--version") == 0) {
        rt_printf("korvset %s\n"
                  "MIT license: free to use, change and pass on, with no warranty.\n",
                  version);
    } else {
        return false;
    }
    *status = rt_finish(EXIT_OK);
    return true;
}
