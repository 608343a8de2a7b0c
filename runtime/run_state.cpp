// The one record of the run.
#include "runtime/run_state.h"

RunState run_state;

void reset_run_state() { run_state = RunState(); }
