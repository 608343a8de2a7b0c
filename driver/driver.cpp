// The program driver: one run, from the banner to the exit status.

#include "card/card_commands.h"
#include "card/detect.h"
#include "card/registers.h"
#include "cli/commands.h"
#include "cli/handlers.h"
#include "console/paging.h"
#include "status/exit_status.h"
#include "platform/platform.h"  // korvset_main
#include "report/report.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"

namespace {

// The argument index is 16 bits and reaches the argument count itself at the end of the walk.
constexpr int ARGUMENT_COUNT_MAX = INT16_MAX;

// Every argument in turn against table; false as soon as one fails.
bool walk_arguments(int argc, char** argv, const CommandEntry* table) {
    for (int16_t index = 1; index < argc; ++index) {
        if (!dispatch_argument(argc, argv, &index, table)) return false;
    }
    return true;
}

// Closing steps of a run with the card found: deferred requests, report, save.
uint8_t finish_run() {
    const RunState& run = run_state;
    if (run.requested_mode != 0) return change_mode(run.requested_mode, run.save_requested);
    if (run.wifi_changed) set_byte("0", REG_WIFI_APPLY, 0, 255);  // the card takes the new name and password
    report_status();
    rt_puts_out("Korvane initialized!\n");
    if (run.save_requested) save_settings();
    return EXIT_OK;
}

// The run itself; korvset_main adds the flush the platform relies on.
uint8_t run_program(int argc, char** argv) {
    setup_paging();
    rt_puts_out("Korvset v3.9.0 - configuration utility for the Korvane card\n");
    if (argc > ARGUMENT_COUNT_MAX) {
        rt_puts_err("ERROR: too many arguments\n");
        return EXIT_FAILED;
    }
    switch (detect_card()) {
    case DETECT_NOT_FOUND:
        walk_arguments(argc, argv, help_commands);
        return EXIT_FAILED;
    case DETECT_PROTOCOL_MISMATCH: {
        if (argc <= 1) return EXIT_FAILED;
        int16_t index = 1;
        return dispatch_argument(argc, argv, &index, recovery_commands) ? EXIT_OK : EXIT_FAILED;
    }
    case DETECT_OK:
        break;
    }
    if (!walk_arguments(argc, argv, main_commands)) return EXIT_FAILED;
    return finish_run();
}

}  // namespace

uint8_t korvset_main(int argc, char** argv) { return rt_finish(run_program(argc, argv)); }
