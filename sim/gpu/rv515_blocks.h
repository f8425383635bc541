// What the display engine at 0x6000 and the MC behind 0x70/0x74 add on the
// chips of families 18 to 26:
// - every one of them: the graphics update lock of each CRTC (0x6144 bit 16,
//   CRTC 1 at +0x800), under which a new primary surface address waits: the
//   register's pending bit (2) reads set while the locked surface address
//   differs from the one last taken, and the update is taken (pending
//   cleared) when the lock and the master update lock (0x60E0 bit 0) are
//   both released;
// - families 21 to 26 (RV515 and the R520 group): the MC registers of the
//   two layouts (idle status, channel configuration, framebuffer and AGP
//   windows; a framebuffer location moves the model's VRAM), posted with
//   VRAM at 0 and a 128-bit bus, and the display scaler's coefficient RAM of
//   each CRTC (index 0x6578, data 0x657C: table << 16 | phase << 8 | word,
//   four tables of nine phases of 3, 3, 4 and 2 words; other indices keep
//   nothing and read 0).
// The device adds this part to those chips; its state starts afresh at each
// reset.
#pragma once

#include <array>
#include <cstdint>

#include "sim/gpu/device.h"

namespace sim::gpu {

class rv515_blocks : public part {
public:
    static constexpr const char* PART = "rv515 blocks";
    static constexpr uint32_t CRTCS = 2;
    static constexpr uint32_t COEF_WORDS = 4 * 9 * 4;

    void install(device& d) override;

    // A word of a CRTC's coefficient RAM by its index; 0 for an index the
    // RAM does not have. The number of data writes the RAM took.
    uint32_t coefficient(uint32_t crtc, uint32_t index) const;
    uint32_t coefficient_writes(uint32_t crtc) const { return crtcs_[crtc].writes; }

private:
    struct crtc_state {
        std::array<uint32_t, COEF_WORDS> ram{};
        uint32_t writes = 0;
        uint32_t taken_surface = 0;   // the primary surface address last taken
    };
    void install_update_lock(device& d, uint32_t crtc);
    void install_coefficient_ram(device& d, uint32_t crtc);

    std::array<crtc_state, CRTCS> crtcs_{};
};

// Whether a chip of the family has the part.
bool has_rv515_blocks(uint32_t family);
// The part on the device (NULL on other families).
rv515_blocks* find_rv515_blocks(device& d);

}  // namespace sim::gpu
