// The three command tables. Until the option handlers exist only the end rows stand here,
// so every argument is an invalid command.
#include "cli/commands.h"

const CommandEntry help_commands[] = {
    {nullptr, nullptr, 0, 0, nullptr, 0, 0},
};

const CommandEntry recovery_commands[] = {
    {nullptr, nullptr, 0, 0, nullptr, 0, 0},
};

const CommandEntry main_commands[] = {
    {nullptr, nullptr, 0, 0, nullptr, 0, 0},
};
