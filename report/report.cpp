// The status report. Its sections follow with the settings they report.
#include "report/report.h"

void report_status() {}
