// A monitor's DDC EEPROM: the EDID at i2c address 0x50 with a one-byte offset
// that auto-increments, and the E-DDC segment pointer at 0x30. Two faces:
//  - byte level (start/write_byte/read_byte/stop), used by the DisplayPort
//    sink for I2C-over-AUX and by the MST branch for remote i2c;
//  - pin level: an open-drain SCL/SDA pair driven edge by edge. A GPU model
//    wires its GPIO registers to set_scl/set_sda/read_scl/read_sda.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr uint8_t DDC_ADDR = 0x50;
inline constexpr uint8_t DDC_SEGMENT_ADDR = 0x30;
inline constexpr uint32_t EDID_BLOCK_SIZE = 128;

// A minimal valid EDID base block (header, a vendor, version 1.4, one
// preferred 1920x1080 detailed timing) with `extensions` in byte 126, and
// extension blocks of the given tag; checksums set. Good enough for tests
// that move bytes; the EDID parser has its own fixtures.
std::vector<uint8_t> make_test_edid(uint8_t extensions = 0, uint8_t extension_tag = 0x02);
// Sets the checksum byte of every 128-byte block.
void fix_edid_checksums(std::vector<uint8_t>& edid);

class edid_eeprom {
public:
    edid_eeprom() = default;
    explicit edid_eeprom(std::vector<uint8_t> contents) : data_(std::move(contents)) {}

    // What the EEPROM holds: any bytes (segments of 256 bytes, then offsets).
    void set_contents(std::vector<uint8_t> contents) { data_ = std::move(contents); }
    const std::vector<uint8_t>& contents() const { return data_; }
    // A detached monitor acknowledges nothing and drives no line.
    void attach(bool attached) { attached_ = attached; }
    bool attached() const { return attached_; }

    // ---- fault knobs ----
    // Flip byte 8 of the block as it is read (a transfer error on the wire).
    void corrupt_block(uint32_t block) { corrupt_block_ = static_cast<int32_t>(block); }
    // Store a wrong checksum in the block (a badly programmed EEPROM).
    void bad_checksum(uint32_t block);
    // Refuse (NAK) the nth data byte written after an address, counting from 1;
    // 0 switches it off.
    void nak_write_byte(uint32_t nth) { nak_write_byte_ = nth; }
    // Hold SCL low for this many read_scl polls after the master releases it;
    // ~0u holds it for ever.
    void stretch_clock(uint32_t polls) { stretch_ = polls; }

    // ---- byte level ----
    // Address phase after a START or repeated START: true when acknowledged.
    bool start(uint8_t addr7, bool read);
    // One byte written by the master: true when acknowledged.
    bool write_byte(uint8_t byte);
    uint8_t read_byte();
    void stop();

    // ---- pin level (levels the master drives: 1 releases the line) ----
    void set_scl(bool level);
    void set_sda(bool level);
    bool read_scl();
    bool read_sda() const { return master_sda_ && !slave_sda_low_; }

    // ---- inspection ----
    uint32_t starts() const { return starts_; }
    uint32_t stops() const { return stops_; }
    uint32_t address_naks() const { return address_naks_; }
    uint8_t segment() const { return segment_; }

private:
    enum class target { none, eeprom, segment };
    enum class phase { idle, receive, ack_out, transmit, ack_in };

    bool scl() const { return master_scl_ && stretch_left_ == 0; }
    void rise();
    void fall();
    void drive_bit();
    void load_tx_byte();

    std::vector<uint8_t> data_;
    bool attached_ = true;
    int32_t corrupt_block_ = -1;
    uint32_t nak_write_byte_ = 0;
    uint32_t stretch_ = 0;

    // byte-level transaction state
    target target_ = target::none;
    bool read_ = false;
    bool offset_set_ = false;
    uint8_t offset_ = 0;
    uint8_t segment_ = 0;          // written at 0x30, latched by the next 0x50 address
    uint8_t active_segment_ = 0;
    bool segment_used_ = false;
    uint32_t written_ = 0;

    // pin-level state
    bool master_scl_ = true;
    bool master_sda_ = true;
    bool slave_sda_low_ = false;
    uint32_t stretch_left_ = 0;
    phase phase_ = phase::idle;
    bool addressed_ = false;       // the byte being received is the address
    bool ack_next_ = false;
    uint8_t shift_ = 0;
    uint32_t bits_ = 0;
    bool master_acked_ = false;

    uint32_t starts_ = 0;
    uint32_t stops_ = 0;
    uint32_t address_naks_ = 0;
};

}  // namespace sim
