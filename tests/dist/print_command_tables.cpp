// Prints the program's command tables as the program holds them, one row a line: the table,
// the option, 1 when it takes a value or 0, and the value of "default" ("-" for none). The
// manual check reads the rows from here, so that no spelling of a row in its source can hide
// it from the check.
#include <stdio.h>

#include "cli/commands.h"

namespace {

void print_table(const char* name, const CommandEntry* table) {
    for (const CommandEntry* row = table; row->option; ++row) {
        const char* default_value = command_text(row->default_value);
        printf("%s %s %d %s\n", name, command_text(row->option), row->needs_value, default_value ? default_value : "-");
    }
}

}  // namespace

int main() {
    print_table("help", help_commands);
    print_table("recovery", recovery_commands);
    print_table("main", main_commands);
    return fflush(stdout) == 0 ? 0 : 1;
}
