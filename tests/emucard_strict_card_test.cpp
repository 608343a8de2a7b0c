// The emulated card as a strict oracle: one table of exchanges driven at the card's ports, no
// program involved. Each is run twice, once as the card's protocol wants it and once with one
// thing wrong; the card must answer the first and refuse the second as the real card does, so
// that a program that gets the protocol wrong fails against the emulated card too.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "emucard/emulated_card.h"
#include "support/uf2_builder.h"

namespace {

constexpr uint16_t CONTROL = 0x1D0;
constexpr uint16_t DATA_WORD = 0x1D1;
constexpr uint16_t DATA_BYTE = 0x1D2;

// The card's ports, and what they answered as text: reads as hexadecimal bytes or words.
class Ports {
public:
    explicit Ports(CardState state) : card_(std::make_unique<EmulatedCard>(std::move(state))) {}

    void select(uint8_t reg) { card_->write8(CONTROL, reg); }
    void begin(uint8_t reg) {
        card_->write8(CONTROL, 0xCC);
        card_->write8(CONTROL, reg);
    }
    // select or begin: the one thing a case gets wrong is often the opening.
    void open(uint8_t reg, bool prefixed) { prefixed ? begin(reg) : select(reg); }
    void out8(uint8_t value) { card_->write8(DATA_BYTE, value); }
    void out16(uint16_t value) { card_->write16(DATA_WORD, value); }
    void text(const std::string& bytes) {
        for (unsigned char c : bytes) out8(c);
        out8(0);
    }
    void delay(uint32_t ms) { card_->delay_ms(ms); }
    std::string in8(int count = 1) {
        std::string seen;
        for (int i = 0; i < count; ++i) seen += hex(card_->read8(DATA_BYTE), 2);
        return seen;
    }
    std::string in16() { return hex(card_->read16(DATA_WORD), 4); }
    // A whole text as the program reads a string register: up to its 0, at most 255 bytes.
    std::string string_of(uint8_t reg) {
        begin(reg);
        std::string s;
        for (uint8_t c; s.size() < 255 && (c = card_->read8(DATA_BYTE)) != 0;) s += char(c);
        return s;
    }
    // The WiFi status text, requested as the program requests it.
    std::string wifi_status() {
        begin(0x54);
        out8(0);
        std::string s;
        for (uint8_t c; s.size() < 255 && (c = card_->read8(DATA_BYTE)) != 0;) s += char(c);
        return s;
    }
    // The loaded image's number once the CD command in progress has had its time.
    std::string cd_loaded() {
        begin(0x61);
        in8();
        return std::to_string(card_->state().cd.loaded);
    }
    // Reads of the byte port until the card announces itself after a reboot, at most limit.
    std::string boot(int limit) {
        for (int reads = 1; reads <= limit; ++reads) {
            if (card_->read8(DATA_BYTE) == 0xDD) return "up after " + std::to_string(reads);
        }
        return "still booting";
    }
    const CardState& state() const { return card_->state(); }
    EmulatedCard& card() { return *card_; }

private:
    static std::string hex(unsigned value, int digits) {
        char s[8];
        std::snprintf(s, sizeof s, "%0*x ", digits, value);
        return s;
    }
    std::unique_ptr<EmulatedCard> card_;
};

CardState with_images() {
    CardState s;
    s.cd.images = {"a.iso", "b.iso"};
    return s;
}

CardState with_protocol(uint8_t protocol) {
    CardState s;
    s.protocol = protocol;
    return s;
}

// Send a whole image to the boot loader, pausing after each block as protocol 1 needs when
// pause is set; what the card runs afterwards.
std::string flash(Ports& p, const std::vector<Uf2Block>& image, bool pause) {
    p.begin(0xFF);
    p.delay(100);
    p.in8();
    for (size_t n = 0; n < image.size(); ++n) {
        for (char c : image[n].bytes()) p.out8((uint8_t)c);
        if (pause) p.delay(n == 0 ? 5000 : 25);
    }
    if (p.state().protocol >= 2) p.begin(0xFF);
    p.card().end_run();
    return p.state().firmware;
}

struct StrictCase {
    const char* name;
    CardState (*card)();
    // Drive the card, the protocol's way when right is set, with the one fault otherwise;
    // what the card answered or became.
    std::string (*drive)(Ports& p, bool right);
    std::string right;  // what the card gives when driven the right way
    std::string wrong;  // and when driven the wrong way
};

const std::string kFactory = "4.0.2 emulated";
const std::string kUpdated = updated_firmware_text(uf2_payload_crc(uf2_image(2)));

const StrictCase kCases[] = {
    // --- Openings: the control prefix where the program uses it, a plain select elsewhere ---
    {"identification needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0x00, right); return p.in8(2); }, "dd dd ", "ff ff "},
    {"firmware text needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0x02, right); return p.in8(3); }, "34 2e 30 ", "ff ff ff "},
    {"mode write needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.open(0x03, right);
         p.out8(5);
         p.select(0xE2);
         p.out8(0xFF);
         p.boot(2000);
         p.select(0x03);
         return p.in8();
     },
     "05 ", "01 "},
    {"WiFi name needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0x51, right); p.text("home"); return p.state().wifi.ssid; }, "home", ""},
    {"WiFi password needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0x52, right); p.text("pw"); return p.state().wifi.password; }, "pw", ""},
    {"WiFi status needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0x54, right); p.out8(0); return p.in8(3); }, "6e 6f 74 ", "ff ff ff "},
    {"CD status needs the prefix", with_images,
     [](Ports& p, bool right) { p.select(0x63); p.open(0x61, right); return p.in8(); }, "01 ", "ff "},
    {"CD error needs the prefix", with_images,
     [](Ports& p, bool right) {
         p.select(0x64);
         p.out8(9);
         p.delay(500);
         p.open(0x62, right);
         return p.in8(5);
     },
     "74 68 65 72 65 ", "ff ff ff ff ff "},
    {"CD name read needs the prefix",
     [] {
         CardState s = with_images();
         s.cd.loaded = 2;
         return s;
     },
     [](Ports& p, bool right) { p.open(0x65, right); return p.in8(2); }, "62 2e ", "ff ff "},
    {"CD name write needs the prefix", with_images,
     [](Ports& p, bool right) {
         p.open(0x65, right);
         p.text("b.iso");
         p.delay(500);
         return p.cd_loaded();
     },
     "2", "0"},
    {"CD list needs a plain select", with_images,
     [](Ports& p, bool right) { p.open(0x63, !right); p.begin(0x61); return p.in8(); }, "01 ", "00 "},
    {"programming needs the prefix", [] { return CardState(); },
     [](Ports& p, bool right) { p.open(0xFF, right); p.delay(100); return p.in8(); }, "00 ", "ff "},

    // --- Widths: a register answers only on the data port of its width ---
    {"16-bit register through the byte port", [] { return CardState(); },
     [](Ports& p, bool right) { p.select(0x04); return right ? p.in16() : p.in8(); }, "0240 ", "ff "},
    {"8-bit register through the word port", [] { return CardState(); },
     [](Ports& p, bool right) { p.select(0x32); return right ? p.in8() : p.in16(); }, "05 ", "ffff "},
    {"16-bit write through the byte port", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.select(0x06);
         right ? p.out16(0x240) : p.out8(0x40);
         p.select(0x06);
         return p.in16();
     },
     "0240 ", "0220 "},

    // --- Commands act on their own value only ---
    {"defaults need 0xFF", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.select(0x32);
         p.out8(7);
         p.select(0xE0);
         p.out8(right ? 0xFF : 0x01);
         p.select(0x32);
         return p.in8();
     },
     "05 ", "07 "},
    {"save needs 0xFF", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.select(0x32);
         p.out8(7);
         p.select(0xE1);
         p.out8(right ? 0xFF : 0x00);
         return std::to_string(p.state().flash[setting_index_by_name("sb_irq")]);
     },
     "7", "5"},
    {"reboot needs 0xFF", [] { return CardState(); },
     [](Ports& p, bool right) { p.select(0xE2); p.out8(right ? 0xFF : 0xFE); return p.boot(1001); },
     "up after 1001", "still booting"},
    {"a rebooted card answers only once booted", [] { return CardState(); },
     [](Ports& p, bool right) { p.select(0xE2); p.out8(0xFF); return p.boot(right ? 1001 : 1000); },
     "up after 1001", "still booting"},

    // --- WiFi ---
    {"WiFi status without its request byte", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.begin(0x54);
         if (right) p.out8(0);
         return p.in8(3);
     },
     "6e 6f 74 ", "ff ff ff "},
    {"WiFi status request is the byte 0", [] { return CardState(); },
     [](Ports& p, bool right) { p.begin(0x54); p.out8(right ? 0 : 1); return p.in8(); }, "6e ", "ff "},
    {"WiFi text without its 0 is not taken", [] { return CardState(); },
     [](Ports& p, bool right) {
         p.begin(0x51);
         for (char c : std::string("net")) p.out8((uint8_t)c);
         if (right) p.out8(0);
         p.select(0x53);
         return p.state().wifi.ssid;
     },
     "net", ""},
    {"WiFi apply is the byte 0",
     [] {
         CardState s;
         s.wifi.ssid = "old";
         return s;
     },
     [](Ports& p, bool right) {
         p.begin(0x51);
         p.text("net");
         p.select(0x53);
         p.out8(right ? 0 : 0xFF);
         return p.wifi_status();
     },
     "connected to net (open network)", "not connected, new settings for net not applied"},

    // --- CD-ROM ---
    {"CD status reads busy before the list's time", with_images,
     [](Ports& p, bool right) { p.select(0x63); p.delay(right ? 300 : 299); p.begin(0x61); return p.in8(); },
     "00 ", "01 "},
    {"CD status reads busy before the load's time", with_images,
     [](Ports& p, bool right) {
         p.select(0x64);
         p.out8(1);
         p.delay(right ? 500 : 499);
         p.begin(0x61);
         return p.in8() + std::to_string(p.state().cd.loaded);
     },
     "00 1", "01 0"},
    {"CD list read before it is finished", with_images,
     [](Ports& p, bool right) { p.select(0x63); p.delay(right ? 300 : 200); p.select(0x63); return p.in8(2); },
     "61 2e ", "ff ff "},
    {"CD load while a list runs is dropped", with_images,
     [](Ports& p, bool right) {
         p.select(0x63);
         if (right) p.delay(300);
         p.select(0x64);
         p.out8(2);
         p.delay(1000);
         return p.cd_loaded();
     },
     "2", "0"},
    {"CD load of a number past the list", with_images,
     [](Ports& p, bool right) {
         p.select(0x64);
         p.out8(right ? 2 : 3);
         p.delay(500);
         p.begin(0x61);
         return p.in8();
     },
     "00 ", "ff "},
    {"CD name that no image bears", with_images,
     [](Ports& p, bool right) {
         p.begin(0x65);
         p.text(right ? "B.ISO" : "c.iso");
         p.delay(500);
         p.begin(0x61);
         return p.in8();
     },
     "00 ", "ff "},

    // --- The boot loader ---
    {"protocol 1 loses bytes sent without its pauses", [] { return with_protocol(1); },
     [](Ports& p, bool right) { return flash(p, uf2_image(2), right); }, kUpdated, kFactory},
    {"a block with a bad magic number", [] { return CardState(); },
     [](Ports& p, bool right) {
         std::vector<Uf2Block> image = uf2_image(2);
         if (!right) image[1].magic_start1 ^= 1;
         return flash(p, image, false);
     },
     kUpdated, kFactory},
    {"a block out of its place", [] { return CardState(); },
     [](Ports& p, bool right) {
         std::vector<Uf2Block> image = uf2_image(2);
         if (!right) image[1].number = 0;
         return flash(p, image, false);
     },
     kUpdated, kFactory},
    {"an image without its closing select", [] { return CardState(); },
     [](Ports& p, bool right) {
         std::vector<Uf2Block> image = uf2_image(2);
         p.begin(0xFF);
         for (const Uf2Block& b : image) {
             for (char c : b.bytes()) p.out8((uint8_t)c);
         }
         if (right) p.begin(0xFF);
         p.card().end_run();
         return p.state().firmware;
     },
     kUpdated, kFactory},
    {"bytes before programming mode are not taken", [] { return CardState(); },
     [](Ports& p, bool right) {
         std::vector<Uf2Block> image = uf2_image(1);
         if (right) p.begin(0xFF);
         for (char c : image[0].bytes()) p.out8((uint8_t)c);
         p.begin(0xFF);
         p.card().end_run();
         return p.state().firmware;
     },
     updated_firmware_text(uf2_payload_crc(uf2_image(1))), kFactory},
};

TEST(StrictCard, RefusesWhatTheCardRefuses) {
    for (const StrictCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Ports right(c.card());
        EXPECT_EQ(c.right, c.drive(right, true)) << "driven the card's way";
        Ports wrong(c.card());
        EXPECT_EQ(c.wrong, c.drive(wrong, false)) << "with the fault";
    }
}

}  // namespace
