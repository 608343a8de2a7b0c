// The status report that ends a normal run.
#pragma once

// Print the report of the current mode and its settings.
void report_status();
