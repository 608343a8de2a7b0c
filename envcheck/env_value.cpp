// Environment values read through a small window.
#include "envcheck/env_value.h"

#include "platform/bytes.h"
#include "platform/platform.h"
#include "runtime/rt.h"

namespace {

// Load the window that starts at chunk_start; false when the variable is gone.
bool load_chunk(EnvValue* value) {
    value->pos = 0;
    if (!plat_getenv(value->name, value->chunk, sizeof value->chunk, value->chunk_start)) {
        value->chunk[0] = 0;
        value->len = 0;
        return false;
    }
    value->len = (uint16_t)rt_strlen(value->chunk);
    return true;
}

// A window filled to the brim may be followed by more of the value.
bool chunk_full(const EnvValue* value) { return value->len == sizeof value->chunk - 1; }

}  // namespace

bool env_open(EnvValue* value, const char* name) {
    value->name = name;
    value->chunk_start = 0;
    return load_chunk(value);
}

char env_peek(EnvValue* value) {
    if (value->pos == value->len && chunk_full(value)) {
        value->chunk_start += value->len;
        load_chunk(value);
    }
    return value->pos < value->len ? value->chunk[value->pos] : 0;
}

void env_advance(EnvValue* value) {
    if (env_peek(value) != 0) ++value->pos;
}

// A run of blanks a window at a time: a long one costs a scan per window, not a call per
// character.
void env_skip_space(EnvValue* value) {
    for (char c; rt_isspace(c = env_peek(value));) {
        uint16_t blanks = c == ' ' ? bytes_skip(value->chunk + value->pos, ' ', uint16_t(value->len - value->pos)) : 1;
        value->pos = uint16_t(value->pos + blanks);
    }
}

bool env_skip_run(EnvValue* value, char c) {
    bool any = false;
    for (; env_peek(value) == c; any = true)
        value->pos = uint16_t(value->pos + bytes_skip(value->chunk + value->pos, c, uint16_t(value->len - value->pos)));
    return any;
}

void env_print_value(const char* name) {
    EnvValue value;
    if (!env_open(&value, name)) return;
    for (;;) {
        rt_puts_err(value.chunk);
        if (!chunk_full(&value)) return;
        value.chunk_start += value.len;
        load_chunk(&value);
    }
}
