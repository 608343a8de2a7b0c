// Reading a file that a user names, without ever blocking on it: only a regular file is read;
// and writing a whole buffer to a descriptor.
// A FIFO would block its open until a writer came (the open is non-blocking, and the file is
// refused once it is seen not to be regular), a device could give bytes for ever, and a folder
// opens but reads nothing.
#pragma once
#include <stddef.h>

#include <string>

// Why a file could not be had.
struct FileRefusal {
    enum Kind : unsigned char { NONE, CANNOT_OPEN, NOT_REGULAR, CANNOT_READ, TOO_LARGE };
    Kind kind = NONE;
    int error_number = 0;  // CANNOT_OPEN, CANNOT_READ: the system's errno

    // The open found no file there (ENOENT, ENOTDIR).
    bool missing() const;
    // The reason on one short line: the system's text, "not a regular file", or "larger than
    // LIMIT bytes".
    std::string reason(size_t limit = 0) const;
};

// Open path for reading when it is a regular file: the descriptor, in blocking mode, or -1
// with *refusal (CANNOT_OPEN or NOT_REGULAR).
int open_regular_file(const std::string& path, FileRefusal* refusal);

// Every byte of the regular file at path, of at most limit bytes (a longer one is refused
// having read one byte past the limit); false with *refusal.
bool read_regular_file(const std::string& path, size_t limit, std::string* bytes, FileRefusal* refusal);

// Write all size bytes of data to fd, again after an interruption or a short write. False with
// errno when a write fails (EIO for a write that took nothing).
bool write_all(int fd, const void* data, size_t size);

// A process started without a standard descriptor gets /dev/null in its place, so that no file
// it opens (the trace, the card's state file) takes that number and receives the output. Both
// programs call it first thing.
void open_closed_standard_descriptors();
