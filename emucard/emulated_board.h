// The emulated board: the card, what it emulates beside it on the bus (the GUS), and, when the
// state asks for the fault "chaos", the chaos card around them. The host run, the fuzz targets
// and the tests all build their card here, so that none of them wires the board its own way.
#pragma once
#include <memory>

#include "emucard/card_state.h"
#include "emucard/chaos_card.h"
#include "emucard/emulated_card.h"
#include "emucard/emulated_gus.h"
#include "hostbus/device_bus.h"

class EmulatedBoard {
public:
    explicit EmulatedBoard(CardState state = CardState());
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    // What the program's port accesses go to: the chaos card when there is one, else the bus.
    PortBus& bus() { return chaos_ ? static_cast<PortBus&>(*chaos_) : devices_; }

    EmulatedCard& card() { return card_; }
    const EmulatedGus& gus() const { return gus_; }

private:
    EmulatedCard card_;
    EmulatedGus gus_;  // follows the card's state: its mode, its GUS port, "gus"
    DeviceBus devices_;
    std::unique_ptr<ChaosCard> chaos_;
};
