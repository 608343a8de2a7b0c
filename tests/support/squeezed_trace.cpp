// Squeezing runs of trace lines.
#include "support/squeezed_trace.h"

#include <sstream>

namespace {

// Whether last is line followed by " x" and a count.
bool is_run_of(const std::string& last, const std::string& line) {
    const size_t count_at = line.size() + 2;
    if (last.size() <= count_at || last.compare(0, line.size(), line) != 0) return false;
    if (last[line.size()] != ' ' || last[line.size() + 1] != 'x') return false;
    return last.find_first_not_of("0123456789", count_at) == std::string::npos;
}

}  // namespace

// The count is raised in place, digit by digit: unit tests log millions of reads of one port.
void add_squeezed(std::vector<std::string>& lines, const std::string& line) {
    if (!lines.empty()) {
        std::string& last = lines.back();
        if (last == line) {
            last += " x2";
            return;
        }
        if (is_run_of(last, line)) {
            const size_t count_at = line.size() + 2;
            size_t digit = last.size();
            while (digit > count_at && last[digit - 1] == '9') last[--digit] = '0';
            if (digit == count_at)
                last.insert(count_at, 1, '1');
            else
                ++last[digit - 1];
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
