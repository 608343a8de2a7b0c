// Reading an environment variable's value piece by piece: values of any length are parsed and
// printed whole through a small fixed buffer.
#pragma once
#include <stdint.h>

struct EnvValue {
    const char* name;
    uint32_t chunk_start;  // index in the value of chunk[0]
    uint16_t pos;          // next character in chunk
    uint16_t len;          // characters in chunk
    char chunk[64];
};

// Start reading name's value; false when the variable is not set.
bool env_open(EnvValue* value, const char* name);
// The next character, 0 at the end of the value.
char env_peek(EnvValue* value);
void env_advance(EnvValue* value);
// Past the white space (rt_isspace) from here on.
void env_skip_space(EnvValue* value);
// Past a run of c from here on; false when there is none.
bool env_skip_run(EnvValue* value, char c);

// Print name's value in full on standard error (nothing when it is not set).
void env_print_value(const char* name);
