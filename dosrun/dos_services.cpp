// INT 21h, INT 20h and INT 15h as DOS and the BIOS answer them, for one program.
#include "dosrun/dos_services.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dosrun/program_image.h"  // linear
#include "hostfs/regular_file.h"

namespace {

constexpr size_t HANDLE_COUNT = 20;  // the PSP's handle table
constexpr size_t DOS_PATH_MAX = 128;

// DOS error codes returned in AX with CF set.
constexpr uint16_t DOS_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t DOS_ACCESS_DENIED = 5;
constexpr uint16_t DOS_INVALID_HANDLE = 6;
constexpr uint16_t DOS_NOT_ENOUGH_MEMORY = 8;
constexpr uint16_t DOS_INVALID_BLOCK = 9;

// Device-information words of INT 21h AX=4400h.
constexpr uint16_t INFO_CONSOLE = 0x80D3;    // character device: console input and output
constexpr uint16_t INFO_FILE_C = 0x0002;     // a file on drive C that has been written to
constexpr uint16_t INFO_OPENED_FILE = 0x0042;  // a file on drive C, not written since opened
constexpr uint16_t INFO_AUX = 0x80C0;
constexpr uint16_t INFO_PRN = 0xA8C0;
constexpr uint16_t INFO_NUL = 0x8084;
constexpr uint16_t INFO_CLOCK = 0x8088;

uint16_t stdout_info(StdoutDevice device) {
    switch (device) {
    case StdoutDevice::FILE: return INFO_FILE_C;
    case StdoutDevice::CONSOLE: return INFO_CONSOLE;
    case StdoutDevice::NUL: return INFO_NUL;
    case StdoutDevice::PRN: return INFO_PRN;
    case StdoutDevice::AUX: return INFO_AUX;
    }
    return INFO_FILE_C;
}

std::string hex8(uint8_t v) {
    char s[8];
    snprintf(s, sizeof s, "%02Xh", v);
    return s;
}

std::string hex16(uint16_t v) {
    char s[8];
    snprintf(s, sizeof s, "%04Xh", v);
    return s;
}

// The entry of folder whose name equals name but for letter case, or name itself.
std::string match_case(const std::string& folder, const std::string& name) {
    struct stat st;
    std::string exact = folder.empty() ? name : folder + "/" + name;
    if (lstat(exact.c_str(), &st) == 0) return exact;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return exact;
    std::string found = exact;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = folder.empty() ? entry->d_name : folder + "/" + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

constexpr size_t DOS_NAME_MAX = 8, DOS_EXTENSION_MAX = 3;
constexpr size_t DOS_FULL_PATH_MAX = 64;  // from the root's backslash on, the drive not counted

// One part of a DOS path as DOS takes it: the name cut to 8 characters and the extension to 3,
// letters in upper case.
std::string dos_part(const std::string& part) {
    size_t dot = part.find('.');
    std::string name = part.substr(0, dot).substr(0, DOS_NAME_MAX);
    std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1).substr(0, DOS_EXTENSION_MAX);
    std::string out = extension.empty() ? name : name + "." + extension;
    for (char& c : out) c = char(toupper(static_cast<unsigned char>(c)));
    return out;
}

// The parts of a DOS path from the root, "." and ".." taken away; false when ".." would
// climb above the root or the whole is longer than DOS allows.
bool dos_parts(const std::string& dos_path, std::vector<std::string>* parts) {
    std::string path = dos_path;
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    size_t at = 0, length = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts->empty()) return false;
            parts->pop_back();
            continue;
        }
        parts->push_back(dos_part(part));
    }
    for (const std::string& part : *parts) length += 1 + part.size();
    return !parts->empty() && length <= DOS_FULL_PATH_MAX;
}

uint16_t dos_error_of(int error) {
    switch (error) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    default: return DOS_ACCESS_DENIED;
    }
}

ssize_t read_some(int fd, uint8_t* data, size_t size) {
    ssize_t n;
    do n = read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

DosServices::DosServices(Guest& guest, PortBus& bus, RunEnd& end, const RunSettings& settings,
                         const DosMemory& memory, BiosClock& clock)
    : guest_(guest), bus_(bus), end_(end), settings_(settings), memory_(memory), clock_(clock),
      handles_(HANDLE_COUNT) {
    const HandleKind standard[] = {HandleKind::STDIN, HandleKind::STDOUT, HandleKind::STDERR, HandleKind::AUX,
                                   HandleKind::PRN};
    for (size_t i = 0; i < 5; ++i) handles_[i].kind = standard[i];
    blocks_.push_back({memory.environment_segment, memory.environment_paragraphs});
    blocks_.push_back({memory.psp, memory.program_paragraphs});
    owned_.assign(0x10000, false);
    for (const MemoryBlock& b : blocks_) own(b.segment, b.paragraphs);
    guest_.set_vector(0x23, DOS_CTRL_C_HANDLER);
}

DosServices::~DosServices() {
    for (Handle& h : handles_)
        if (h.kind == HandleKind::FILE) close(h.fd);
}

void DosServices::interrupt(uint8_t vector, GuestRegs& r) {
    switch (vector) {
    case 0x20: end_.exit(0); break;
    case 0x21: int21(r); break;
    case 0x15: int15(r); break;
    default: unsupported(vector, "AH=" + hex8(r.ah())); break;
    }
}

void DosServices::unsupported(uint8_t vector, const std::string& function) {
    end_.fail("dosrun: unsupported INT " + hex8(vector) + " " + function);
}

void DosServices::int21(GuestRegs& r) {
    r.set_carry(false);
    switch (r.ah()) {
    case 0x00: end_.exit(0); break;
    case 0x08: read_key(r); break;
    case 0x25: set_vector(r); break;
    case 0x30:  // DOS 5.0
        r.set_ax(0x0005);
        r.set_bx(0xFF00);
        r.set_cx(0);
        break;
    case 0x35: get_vector(r); break;
    case 0x3D: open_file(r); break;
    case 0x3E: close_handle(r); break;
    case 0x3F: read_handle(r); break;
    case 0x40:
        if (!ctrl_c_typed(r)) write_handle(r);
        break;
    case 0x42: seek(r); break;
    case 0x44:
        if (r.al() == 0x00)
            device_info(r);
        else
            unsupported(0x21, "AX=" + hex16(r.ax()));
        break;
    case 0x48: allocate(r); break;
    case 0x49: release(r); break;
    case 0x4A: resize(r); break;
    case 0x4C: end_.exit(r.al()); break;
    case 0x62: r.set_bx(memory_.psp); break;
    default: unsupported(0x21, "AH=" + hex8(r.ah())); break;
    }
}

// INT 15h AH=86h: wait CX:DX microseconds (less when the BIOS's wait runs short). The time
// passes on the clock; the card hears of it with the rest of the pause.
void DosServices::int15(GuestRegs& r) {
    if (r.ah() != 0x86) {
        unsupported(0x15, "AH=" + hex8(r.ah()));
        return;
    }
    if (settings_.bios_wait_cli) r.eflags &= ~INTERRUPT_FLAG;  // a handler that leaves them off
    if (settings_.bios_wait_ignored) return;  // a handler that does not know the function
    if (settings_.bios_wait_refused) {  // CF set, AH = 86h: "function not supported"
        r.eax = (r.eax & 0xFFFF00FFu) | 0x8600u;
        r.set_carry(true);
        return;
    }
    uint64_t microseconds = uint32_t(r.cx()) << 16 | r.dx();
    clock_.wait_us(microseconds - microseconds * settings_.bios_wait_short_tenths / 1000);
    r.set_carry(false);
}

DosServices::Handle* DosServices::handle(uint16_t number) {
    if (number >= handles_.size() || handles_[number].kind == HandleKind::CLOSED) return nullptr;
    return &handles_[number];
}

// AH=40h: write CX bytes at DS:DX to handle BX.
void DosServices::write_handle(GuestRegs& r) {
    Handle* h = handle(r.bx());
    if (!h) return r.fail(DOS_INVALID_HANDLE);
    if (h->kind == HandleKind::FILE) return r.fail(DOS_ACCESS_DENIED);  // opened for reading
    if (h->kind != HandleKind::STDOUT && h->kind != HandleKind::STDERR) {
        unsupported(0x21, "AH=40h on handle " + std::to_string(r.bx()));
        return;
    }
    std::vector<uint8_t> data(r.cx());
    if (!guest_.read(linear(r.ds, r.dx()), data.data(), data.size())) {
        end_.fail("dosrun: INT 21h AH=40h: the buffer at " + hex16(r.ds) + ":" + hex16(r.dx()) +
                  " lies outside the program's memory");
        return;
    }
    // Output that nothing reads any more (a broken pipe) is taken, as the NUL device takes it:
    // DOS has no such failure. Any other failure is a short write, as on a full disk.
    if (settings_.console) show(data.data(), data.size());
    errno = 0;
    bool written = write_all(h->kind == HandleKind::STDOUT ? 1 : 2, data.data(), data.size()) || errno == EPIPE;
    r.set_ax(written ? r.cx() : 0);
}

// DOS looks for Ctrl-C on console output. It echoes "^C" and calls INT 23h: its own handler
// ends the program (errorlevel 0); a program's handler is called, and when it returns with
// IRET, DOS carries out the interrupted call afresh.
bool DosServices::ctrl_c_typed(GuestRegs& r) {
    if (++output_calls_ != settings_.ctrl_c_at_output) return false;
    ctrl_c(r);
    return true;
}

void DosServices::ctrl_c(GuestRegs& r) {
    static const uint8_t echo[] = {'^', 'C', '\r', '\n'};
    write_all(2, echo, sizeof echo);
    uint32_t handler = guest_.vector(0x23);
    if (handler == DOS_CTRL_C_HANDLER) {
        end_.exit(0);
        return;
    }
    uint16_t flags = uint16_t(r.eflags);
    r.eflags &= ~0x0300u;  // IF and TF, as the CPU clears them for an interrupt
    if (!guest_.call_handler(uint16_t(handler >> 16), uint16_t(handler), uint16_t(r.ip - 2), flags)) {
        end_.fail("dosrun: the stack of the Ctrl-C handler lies outside the program's memory");
    }
}

// AH=42h: move the position of handle BX by CX:DX from AL (0 start, 1 here, 2 end); the new
// position in DX:AX. A device has no position: it stays at 0.
void DosServices::seek(GuestRegs& r) {
    Handle* h = handle(r.bx());
    if (!h) return r.fail(DOS_INVALID_HANDLE);
    if (r.al() > 2) return r.fail(DOS_INVALID_FUNCTION);
    off_t position = 0;
    if (h->kind == HandleKind::FILE) {
        static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        off_t distance = off_t(int32_t(uint32_t(r.cx()) << 16 | r.dx()));
        position = lseek(h->fd, distance, whence[r.al()]);
        if (position < 0) return r.fail(DOS_ACCESS_DENIED);
    }
    r.set_ax(uint16_t(position));
    r.set_dx(uint16_t(position >> 16));
}

// AH=35h: the vector of interrupt AL in ES:BX.
void DosServices::get_vector(GuestRegs& r) {
    uint32_t v = guest_.vector(r.al());
    r.es = uint16_t(v >> 16);
    r.set_bx(uint16_t(v));
}

// AH=25h: set the vector of interrupt AL to DS:DX.
void DosServices::set_vector(GuestRegs& r) { guest_.set_vector(r.al(), uint32_t(r.ds) << 16 | r.dx()); }

// AH=3Fh: read up to CX bytes from handle BX to DS:DX.
void DosServices::read_handle(GuestRegs& r) {
    Handle* h = handle(r.bx());
    if (!h) return r.fail(DOS_INVALID_HANDLE);
    bool keyboard = h->kind == HandleKind::STDIN || h->kind == HandleKind::CON;
    if (h->kind != HandleKind::FILE && h->kind != HandleKind::NUL && !keyboard) {
        unsupported(0x21, "AH=3Fh on handle " + std::to_string(r.bx()));
        return;
    }
    std::vector<uint8_t> data(r.cx());
    ssize_t n = h->kind == HandleKind::NUL ? 0 : read_some(keyboard ? 0 : h->fd, data.data(), data.size());
    if (n < 0) return r.fail(DOS_ACCESS_DENIED);
    if (!guest_.write(linear(r.ds, r.dx()), data.data(), size_t(n))) {
        end_.fail("dosrun: INT 21h AH=3Fh: the buffer at " + hex16(r.ds) + ":" + hex16(r.dx()) +
                  " lies outside the program's memory");
        return;
    }
    r.set_ax(uint16_t(n));
}

// AH=3Dh: open the file named at DS:DX; only for reading (AL=00h).
void DosServices::open_file(GuestRegs& r) {
    if ((r.al() & 0x07) != 0) {
        unsupported(0x21, "AH=3Dh AL=" + hex8(r.al()));
        return;
    }
    std::string name;
    if (!guest_.read_text(linear(r.ds, r.dx()), DOS_PATH_MAX, &name)) return r.fail(DOS_PATH_NOT_FOUND);
    size_t slot = 0;
    while (slot < handles_.size() && handles_[slot].kind != HandleKind::CLOSED) ++slot;
    if (slot == handles_.size()) return r.fail(DOS_TOO_MANY_OPEN_FILES);

    std::vector<std::string> parts;
    if (!dos_parts(name, &parts)) return r.fail(DOS_PATH_NOT_FOUND);
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path = match_case(path, parts[i]);
        struct stat folder;
        if (stat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return r.fail(DOS_PATH_NOT_FOUND);
    }
    HandleKind device = device_named(parts.back());
    if (device != HandleKind::CLOSED) {
        handles_[slot] = {device, -1};
        r.set_ax(uint16_t(slot));
        return;
    }
    path = match_case(path, parts.back());
    // A FIFO must not hold the run in its open: it is refused as no file, as a device is.
    FileRefusal refusal;
    int fd = open_regular_file(path, &refusal);
    if (fd < 0) {
        return r.fail(refusal.kind == FileRefusal::CANNOT_OPEN ? dos_error_of(refusal.error_number) : DOS_ACCESS_DENIED);
    }
    handles_[slot] = {HandleKind::FILE, fd};
    r.set_ax(uint16_t(slot));
}

DosServices::HandleKind DosServices::device_named(const std::string& part) {
    const struct {
        const char* name;
        HandleKind kind;
    } kDevices[] = {
        {"CON", HandleKind::CON},   {"NUL", HandleKind::NUL},   {"CLOCK$", HandleKind::CLOCK},
        {"AUX", HandleKind::AUX},   {"COM1", HandleKind::AUX},  {"COM2", HandleKind::AUX},
        {"COM3", HandleKind::AUX},  {"COM4", HandleKind::AUX},  {"PRN", HandleKind::PRN},
        {"LPT1", HandleKind::PRN},  {"LPT2", HandleKind::PRN},  {"LPT3", HandleKind::PRN},
    };
    std::string name = part.substr(0, part.find('.'));
    for (const auto& d : kDevices)
        if (name == d.name) return d.kind;
    return HandleKind::CLOSED;
}

// AH=3Eh: close handle BX.
void DosServices::close_handle(GuestRegs& r) {
    Handle* h = handle(r.bx());
    if (!h) return r.fail(DOS_INVALID_HANDLE);
    if (h->kind == HandleKind::FILE) ::close(h->fd);
    *h = Handle();
}

// AX=4400h: device information of handle BX, in DX.
void DosServices::device_info(GuestRegs& r) {
    Handle* h = handle(r.bx());
    if (!h) return r.fail(DOS_INVALID_HANDLE);
    uint16_t info = INFO_OPENED_FILE;
    switch (h->kind) {
    case HandleKind::STDIN: info = settings_.console ? INFO_CONSOLE : INFO_FILE_C; break;
    case HandleKind::STDOUT: info = stdout_info(settings_.stdout_device); break;
    case HandleKind::STDERR: info = INFO_CONSOLE; break;  // DOS cannot redirect it
    case HandleKind::AUX: info = INFO_AUX; break;
    case HandleKind::PRN: info = INFO_PRN; break;
    case HandleKind::CON: info = INFO_CONSOLE; break;
    case HandleKind::NUL: info = INFO_NUL; break;
    case HandleKind::CLOCK: info = INFO_CLOCK; break;
    default: break;
    }
    r.set_dx(info);
    r.set_ax(info);
}

// AH=08h: one key from standard input, without echo. There is no key to invent when the
// input has ended: the program would wait for ever. The function checks for Ctrl-C: DOS acts
// on that key as on one typed during output.
void DosServices::read_key(GuestRegs& r) {
    uint8_t key;
    if (read_some(0, &key, 1) != 1) {
        end_.fail("dosrun: the program waits for a key (INT 21h AH=08h), but standard input has ended");
        return;
    }
    key_read();
    if (key == CTRL_C_KEY) return ctrl_c(r);
    r.set_al(key);
}

// The teletype output moves to the next row as soon as a character fills the last column.
void DosServices::show(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\r') {
            column_ = 0;
        } else if (data[i] == '\n') {
            ++rows_since_key_;
        } else if (data[i] != 7 && ++column_ == settings_.console_columns) {  // the bell prints nothing
            column_ = 0;
            ++rows_since_key_;
        }
    }
}

// The user reads the screen: its rows, the cursor's among them.
void DosServices::key_read() {
    uint64_t rows = rows_since_key_ + 1;
    if (rows > settings_.console_rows) rows_unseen_ += rows - settings_.console_rows;
    rows_since_key_ = 0;
}

void DosServices::own(uint16_t segment, uint16_t paragraphs) {
    for (uint32_t p = segment; p < uint32_t(segment) + paragraphs && p < owned_.size(); ++p) owned_[p] = true;
}

uint16_t DosServices::block_limit(size_t i) const {
    return i + 1 < blocks_.size() ? blocks_[i + 1].segment : memory_.memory_top;
}

// AH=48h: a block of BX paragraphs, first fit; its segment in AX.
void DosServices::allocate(GuestRegs& r) {
    uint16_t largest = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        uint16_t start = uint16_t(blocks_[i].segment + blocks_[i].paragraphs);
        uint16_t room = uint16_t(block_limit(i) - start);
        if (room >= r.bx()) {
            blocks_.insert(blocks_.begin() + long(i) + 1, {start, r.bx()});
            own(start, r.bx());
            r.set_ax(start);
            return;
        }
        if (room > largest) largest = room;
    }
    r.fail(DOS_NOT_ENOUGH_MEMORY);
    r.set_bx(largest);
}

// AH=49h: free the block at ES.
void DosServices::release(GuestRegs& r) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].segment == r.es) {
            blocks_.erase(blocks_.begin() + long(i));
            return;
        }
    }
    r.fail(DOS_INVALID_BLOCK);
}

// AH=4Ah: make the block at ES BX paragraphs long; on failure BX is the most it can have.
void DosServices::resize(GuestRegs& r) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].segment != r.es) continue;
        uint16_t most = uint16_t(block_limit(i) - r.es);
        if (r.bx() > most) {
            r.fail(DOS_NOT_ENOUGH_MEMORY);
            r.set_bx(most);
            return;
        }
        blocks_[i].paragraphs = r.bx();
        own(r.es, r.bx());
        return;
    }
    r.fail(DOS_INVALID_BLOCK);
}
