// CD-ROM image control: listing and loading the images on the card's USB drive, and the
// CD-ROM lines of the status report.
#pragma once

// The CD-ROM lines that end the report of the modes with a CD interface.
void report_cdrom();
