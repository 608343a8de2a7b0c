// The CD-ROM drive of the emulated card.
#include "emucard/cd_unit.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr uint8_t STATUS_BUSY = 0x01;
constexpr uint8_t STATUS_DONE = 0x00;
constexpr uint8_t STATUS_FAILED = 0xFF;
constexpr uint8_t LIST_END = 0x04;
constexpr size_t NAME_MAX = 255;      // bytes of a name the card takes for loading
constexpr uint32_t NUMBER_MAX = 255;  // the load register is 8 bits

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_folded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

// An image's name on the drive. A name holding the list's end mark is none: the card's FAT
// drive cannot hold it (its names take no control characters), and in the list it would end
// the list early.
bool is_image_name(const std::string& name) {
    if (name.size() < 4 || name.find(char(LIST_END)) != std::string::npos) return false;
    std::string ending = name.substr(name.size() - 4);
    return same_folded(ending, ".iso") || same_folded(ending, ".cue");
}

}  // namespace

bool CdUnit::images_on_drive(const CdState& cd, std::vector<std::string>* images, std::string* error) {
    if (!cd.drive) {
        *images = cd.images;
        return true;
    }
    namespace fs = std::filesystem;
    fs::path folder = fs::path(cd.drive_base) / *cd.drive;  // an absolute drive stands as it is
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    images->clear();
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (is_image_name(name) && it->is_regular_file(type_ec)) images->push_back(name);
    }
    if (ec) {
        *error = "cannot read the USB drive, folder " + folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(images->begin(), images->end());
    return true;
}

bool CdUnit::start(Command command, uint64_t duration_ms, size_t load_number) {
    if (running_ != Command::NONE) return false;  // the card takes one command at a time
    running_ = command;
    list_ready_ = false;  // a list not fetched before the next command is gone
    finish_at_ = clock_ms_ + duration_ms;
    never_finishes_ = timeout_fault_;
    timeout_fault_ = false;  // it holds for the next command only
    will_fail_.reset();
    will_list_.clear();
    will_load_ = load_number;
    std::string problem;
    if (cd_.error) {
        will_fail_ = *cd_.error;
    } else if (!images_on_drive(cd_, &will_list_, &problem)) {
        will_fail_ = problem;
    } else if (command == Command::LOAD && load_number > will_list_.size()) {
        will_fail_ = "there is no image " + std::to_string(load_number) + " on the USB drive";
    }
    return true;
}

void CdUnit::start_load_by_name() {
    std::vector<std::string> images;
    std::string problem;
    size_t number = 0;
    if (!cd_.error && images_on_drive(cd_, &images, &problem)) {
        // FAT names: letter case does not count. The first image that bears the name is loaded.
        auto found = std::find_if(images.begin(), images.end(),
                                  [this](const std::string& image) { return same_folded(image, name_written_); });
        number = found == images.end() ? 0 : size_t(found - images.begin()) + 1;
    }
    if (start(Command::LOAD, LOAD_MS, number) && number == 0 && !will_fail_) {
        will_fail_ = "no image named \"" + name_written_ + "\" on the USB drive";
    }
}

void CdUnit::settle() {
    if (running_ == Command::NONE || never_finishes_ || clock_ms_ < finish_at_) return;
    Command done = running_;
    running_ = Command::NONE;
    if (will_fail_) {
        status_ = STATUS_FAILED;
        error_ = *will_fail_;
        return;
    }
    status_ = STATUS_DONE;
    if (done == Command::LIST) {
        list_bytes_.clear();
        for (const std::string& name : will_list_) list_bytes_ += name + '\0';
        list_bytes_ += char(LIST_END);
        list_ready_ = true;
    } else {
        cd_.loaded = uint32_t(will_load_);
    }
}

std::string CdUnit::loaded_name() const {
    std::vector<std::string> images;
    std::string problem;
    size_t loaded = cd_.loaded;
    if (loaded == 0 || !images_on_drive(cd_, &images, &problem) || loaded > images.size()) return "";
    return images[loaded - 1];
}

void CdUnit::select(uint8_t reg, bool) {
    settle();
    if (reg == regs_.error) {
        text_ = error_;
        text_pos_ = 0;
    } else if (reg == regs_.name) {
        text_ = loaded_name();
        text_pos_ = 0;
        name_written_.clear();
        name_open_ = true;
    } else if (reg == regs_.list) {
        // The first select asks for the list; the one after the command has finished reads it.
        delivering_ = list_ready_;
        list_ready_ = false;
        list_pos_ = 0;
        if (!delivering_) start(Command::LIST, LIST_MS, 0);
    }
}

uint8_t CdUnit::read8(uint8_t reg) {
    settle();
    if (reg == regs_.status) return running_ != Command::NONE ? STATUS_BUSY : status_;
    // An image from the 255th on reads 255: "loaded, and the name register tells which".
    if (reg == regs_.load) return uint8_t(std::min<uint32_t>(cd_.loaded, NUMBER_MAX));
    if (reg == regs_.error || reg == regs_.name) {
        // The text, then its terminating 0 for as long as the program reads.
        return text_pos_ < text_.size() ? uint8_t(text_[text_pos_++]) : 0;
    }
    if (reg == regs_.list) {
        if (!delivering_) return 0xFF;
        return list_pos_ < list_bytes_.size() ? uint8_t(list_bytes_[list_pos_++]) : LIST_END;
    }
    return 0xFF;
}

void CdUnit::write8(uint8_t reg, uint8_t value) {
    settle();
    if (reg == regs_.load) {
        start(Command::LOAD, LOAD_MS, value);
    } else if (reg == regs_.name && name_open_) {
        if (value == 0) {
            name_open_ = false;
            start_load_by_name();
        } else if (name_written_.size() < NAME_MAX) {
            name_written_ += char(value);
        }
    }
}

void CdUnit::reset() {
    running_ = Command::NONE;
    status_ = STATUS_DONE;
    error_.clear();
    list_ready_ = delivering_ = false;
    name_open_ = false;
    text_.clear();
}
