// The card of this run of the Linux program, shared by main and the platform functions.
#pragma once
#include "hostcard/host_card.h"

HostCard& host_card();

// The bus the port primitives and delays go to; set once the card is open.
extern PortBus* host_bus;
