// Paged console output: pauses after each screenful when standard output is the console.
#pragma once
#include <stdint.h>


// Text rows of the screen, from the BIOS data area; 25 when it reports nothing, at most 255.
uint8_t screen_rows();

// Decide whether output is paged; called once at start-up.
void setup_paging();

// A line to standard output, ended by its newline (its last character), counted as the screen
// rows its length takes; then the pause when a page is full. The pause comes first when the
// line would not fit on what is left of the page.
void print_paged(const char* line);
// A line of length characters (its line end not counted) is about to go out in pieces: the
// pause first when it would not fit on what is left of the page. print_paged_char('\n') ends it.
void begin_paged_line(uint16_t length);
// One character to standard output; a "\n" ends a line as a print_paged call does.
void print_paged_char(char c);


void put_text(const char* text);   // to standard output unchanged
void put_error(const char* text);  // to standard error unchanged
