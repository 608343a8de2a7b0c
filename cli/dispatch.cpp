// The dispatcher: table lookup, value resolution and the handler call.
#include "cli/commands.h"

#include "runtime/rt.h"

// Turns one command-line word into one handler call. dispatch_argument finds the row through
// find_command, fetches a value word if the row asks for one, and returns the handler's result.
// The search has no bound other than a row with option 0, so every table must end with one.
const CommandEntry* find_command(const char* text, const CommandEntry* table) {
    for (const CommandEntry* row = table; row->option; ++row) {
        if (rt_strcasecmp(text, command_text(row->option)) == 0) return row;
    }
    return nullptr;
}

bool dispatch_argument(int count, char** args, int16_t* index, const CommandEntry* table) {
    int16_t i = *index;
    if (i >= count) return false;
    const char* word = args[i];
    const CommandEntry* row = find_command(word, table);
    if (!row) {
        rt_outf("Invalid command %s. Run korvset /? for usage help", word);
        return false;
    }
    const char* value = nullptr;
    const char* default_value = command_text(row->default_value);
    if (row->needs_value == 1) {
        if (i + 1 >= count || args[i + 1][0] == '/') {
            rt_outf("Error: Command %s requires input argument. ", word);
            if (default_value) rt_outf("Example: %s %s\n", word, default_value);
            else rt_putc_out('\n');
            return false;
        }
        *index = (int16_t)(i + 1);
        value = args[i + 1];
        if (rt_strcasecmp(value, "default") == 0) {
            if (!default_value) return false;
            value = default_value;
        }
    }
    return row->handler(value, row->reg, row->bit_mask, row->bit_shift);
}
