// The card a host run talks to, as KORVSET_CARD chooses it, with the trace that
// KORVSET_TRACE asks for. Used by the Linux program and by the DOS runner alike.
#pragma once
#include <memory>
#include <string>

#include "hostbus/port_bus.h"

// Opens the machine's real ports; returns nullptr and sets *error to a whole "ERROR: ..." line
// (without newline) when the system refuses them.
typedef std::unique_ptr<PortBus> (*OpenPortsFn)(std::string* error);

class HostCard {
public:
    HostCard();
    ~HostCard();

    // Read KORVSET_CARD and KORVSET_TRACE from the environment, open the trace (refused where it
    // is the card's state file), then the card: the emulated card's state file is locked (runs
    // on one card take turns) and read, its folders and the file itself made first where
    // missing. open_ports is nullptr where real ports are not offered (the DOS runner): "ports"
    // is then refused. On failure *error holds one "ERROR: ..." line (no newline) and nothing was
    // touched; a trace or a lock that cannot be had are such failures. From here to the close,
    // memory that runs out anywhere in the process ends it at once with one "ERROR: ..." line
    // and status 1, the state file as it was (the new-handler).
    bool open(OpenPortsFn open_ports, std::string* error);

    // The bus the program's port accesses and delays go to (the trace, when one is kept).
    PortBus& bus();

    // End of the run: finish the trace and write the emulated card's state back. Returns the
    // status to exit with: status itself, or 1 when the trace or the state could not be written
    // (an "ERROR: ..." line naming the file and the reason is then on standard error) and status
    // tells of a success (0, or 97: no CD image loaded). The memory the write-back needs is set
    // aside at the open, so that a run that printed a save cannot lose it for want of memory.
    int close(int status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
