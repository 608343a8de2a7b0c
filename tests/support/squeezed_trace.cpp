// Squeezing runs of trace lines.
#include "support/squeezed_trace.h"

#include <sstream>

void add_squeezed(std::vector<std::string>& lines, const std::string& line) {
    if (!lines.empty()) {
        std::string& last = lines.back();
        if (last == line) {
            last += " x2";
            return;
        }
        const std::string run = line + " x";
        if (last.size() > run.size() && last.compare(0, run.size(), run) == 0 &&
            last.find_first_not_of("0123456789", run.size()) == std::string::npos) {
            last = run + std::to_string(std::stol(last.substr(run.size())) + 1);
            return;
        }
    }
    lines.push_back(line);
}

std::string compress_trace(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) add_squeezed(lines, line);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}
