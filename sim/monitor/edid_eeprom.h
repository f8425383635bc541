// A monitor's DDC EEPROM: the EDID at i2c address 0x50 with a one-byte offset
// that auto-increments, and the E-DDC segment pointer at 0x30. An i2c slave
// with both faces (i2c_slave.h): byte level for the DisplayPort sink's
// I2C-over-AUX, the MST branch's remote i2c and hardware i2c engines; pin
// level for a GPU model's GPIO pads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/monitor/i2c_slave.h"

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

class edid_eeprom : public i2c_slave {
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

    // ---- byte level ----
    bool start(uint8_t addr7, bool read) override;
    bool write_byte(uint8_t byte) override;
    uint8_t read_byte() override;
    void stop() override;

    // ---- inspection ----
    uint32_t address_naks() const { return address_naks_; }
    uint8_t segment() const { return segment_; }

protected:
    bool present() const override { return attached_; }

private:
    enum class target { none, eeprom, segment };

    std::vector<uint8_t> data_;
    bool attached_ = true;
    int32_t corrupt_block_ = -1;
    uint32_t nak_write_byte_ = 0;

    // byte-level transaction state
    target target_ = target::none;
    bool read_ = false;
    bool offset_set_ = false;
    uint8_t offset_ = 0;
    uint8_t segment_ = 0;          // written at 0x30, latched by the next 0x50 address
    uint8_t active_segment_ = 0;
    bool segment_used_ = false;
    uint32_t written_ = 0;

    uint32_t address_naks_ = 0;
};

}  // namespace sim
