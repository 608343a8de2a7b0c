// Port trace lines as the trace writes them: a run of identical lines is one line, followed by
// " x" and the length of the run. The one squeezer of the tests.
#pragma once
#include <string>
#include <vector>

// Add line after lines, squeezed into the last one when it repeats it.
void add_squeezed(std::vector<std::string>& lines, const std::string& line);

// The text of trace lines (each ended by a newline) with its runs squeezed.
std::string compress_trace(const std::string& text);
