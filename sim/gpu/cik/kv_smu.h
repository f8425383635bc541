// The SMU of the integrated Sea Islands chips (KAVERI 58, KABINI 59,
// MULLINS 61): firmware of its own, running from power-on with no load by
// the driver. 256 KiB of big-endian SRAM lie behind the window at
// 0x200/0x204 (indices below 0x40000; 0x240 bit 0 moves the index on by 4
// after each data access; higher indices reach the SMC registers as
// before). The firmware header words 0x20030 (soft registers) and 0x20034
// (DPM table) name areas inside SRAM from power-on.
//
// Messages: the id written to 0x250 (argument in 0x290) zeroes the answer
// 0x254, which then reads 1 for a message the firmware knows, 0xFE for an
// unknown id, 0xFF for one a test makes it refuse, and stays 0 while a
// test keeps it silent. 334/335 start and stop engine-clock DPM; 325 sets
// the enabled level mask; 260 forces a level (0xFF above 7), 65 ends it;
// 354 puts the enabled mask in SMC 0x80000068 (the last 325 mask, or before
// one the levels the DPM table enables for activity within its count). The
// level running, in SMC 0xC0200014 bits 20:16: 0 while DPM is stopped, the
// one it ran at 393 until 394 unfreezes the levels, the forced one, else the
// lowest enabled (the highest under the load knob).
// 96/97 power UVD off and on (the video part follows); the other messages
// of the family switch the blocks and modes the status reports.
// The device adds this part to every chip of those families; SRAM and the
// firmware's state start afresh at each reset, the knobs stay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

struct kv_smu_message {
    uint16_t id;
    uint32_t argument;           // 0x290 when the message was written
    bool operator==(const kv_smu_message&) const = default;
};

// What the messages switched.
struct kv_smu_status {
    bool sclk_dpm = false;       // 334 / 335
    bool frozen = false;         // 393 / 394
    bool bapm = false;           // 288 / 289
    bool cac = false;            // 83 / 84
    bool ulv = false;            // 98 / 99
    bool nb_dpm = false;         // 320 / 321
    bool uvd_dpm = false;        // 340 / 341
    bool samu_dpm = false;       // 342 / 343
    bool acp_dpm = false;        // 344 / 345
    bool vce_dpm = false;        // 346 / 347
    bool uvd_powered = true;     // 96 / 97
    bool level_forced = false;   // 260 until 65
    uint32_t forced_level = 0;
    bool sclk_mask_set = false;  // a 325 came
    uint32_t sclk_mask = 0;
    uint32_t uvd_mask = 0;       // 301
    uint32_t acp_mask = 0;       // 303
};

class kv_smu : public part {
public:
    static constexpr const char* PART = "kv smu";
    static constexpr uint32_t SRAM_BYTES = 256 << 10;
    // Where the header points from power-on.
    static constexpr uint32_t SOFT_REGISTERS = 0x3F800;
    static constexpr uint32_t DPM_TABLE = 0x3F000;

    static bool serves(uint32_t family) { return family == 58 || family == 59 || family == 61; }

    void install(device& d) override;

    // ---- knobs (kept across resets) ----
    // The firmware answers 0xFF to this message and ignores it.
    void refuse(uint16_t message);
    // The firmware takes messages but never answers one.
    void set_silent(bool silent);
    // The load asks for the highest enabled level rather than the lowest.
    void set_high_load(bool high);

    // ---- what the firmware holds and did ----
    std::vector<uint8_t> sram(uint32_t address, uint32_t bytes) const;
    uint32_t sram_dword(uint32_t address) const;
    kv_smu_status status() const;
    uint32_t enabled_mask() const;
    uint32_t current_level() const;
    std::vector<kv_smu_message> messages() const;

    struct state;

private:
    device* device_ = nullptr;
    std::vector<uint16_t> refused_;
    bool silent_ = false;
    bool high_load_ = false;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
