// The card a host run talks to, as KORVSET_CARD chooses it, with the trace that
// KORVSET_TRACE asks for. Used by the Linux program and by the DOS runner alike.
#pragma once
#include <memory>
#include <string>

#include "emucard/port_bus.h"

// Opens the machine's real ports; returns nullptr and sets *error to a whole "ERROR: ..." line
// (without newline) when the system refuses them.
typedef std::unique_ptr<PortBus> (*OpenPortsFn)(std::string* error);

class HostCard {
public:
    HostCard();
    ~HostCard();

    // Read KORVSET_CARD and KORVSET_TRACE from the environment and open the card. open_ports
    // is nullptr where real ports are not offered (the DOS runner): "ports" is then refused.
    // On failure *error holds one "ERROR: ..." line (no newline) and nothing was touched.
    bool open(OpenPortsFn open_ports, std::string* error);

    // The bus the program's port accesses and delays go to (the trace, when one is kept).
    PortBus& bus();

    // End of the run: finish the trace and write the emulated card's state back. Returns
    // the status to exit with: status itself, or 1 in place of 0 when the state could not be
    // written (an "ERROR: ..." line naming the file and the reason is then on standard error).
    int close(int status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
