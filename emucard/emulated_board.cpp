// The devices of the emulated board, on its bus.
#include "emucard/emulated_board.h"

#include <utility>

EmulatedBoard::EmulatedBoard(CardState state) : card_(std::move(state)), gus_(card_.state()) {
    devices_.attach(&card_);
    devices_.attach(&gus_);
    if (card_.state().faults.chaos) chaos_ = std::make_unique<ChaosCard>(devices_, *card_.state().faults.chaos);
}
