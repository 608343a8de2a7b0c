// The machine's own I/O ports, for KORVSET_CARD=ports.
#pragma once
#include <memory>
#include <string>

#include "hostbus/port_bus.h"

// Ask the kernel for the ports 0 to 0x3FF; nullptr and a whole "ERROR: " line when refused.
std::unique_ptr<PortBus> open_real_ports(std::string* error);
