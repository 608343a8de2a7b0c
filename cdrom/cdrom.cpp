// CD-ROM image control.
#include "cdrom/cdrom.h"

void report_cdrom() {}
