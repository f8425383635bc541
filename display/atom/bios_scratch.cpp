// The BIOS scratch registers: plain read-modify-writes of the eight
// registers through the device's accessors; no command table runs.
#include "display/atom/bios_scratch.h"

#include "device/vazodu.h"
#include "display/atom/bios_scratch_regs.h"

using namespace bios_scratch_regs;

namespace {

// What each BIOS device bit means in scratch 0, 2, 3 and 6. crtc_shift is the
// bit of scratch 3 that holds the device's CRTC (0: none); s2_off the power-off
// bit of scratch 2 (0: none).
struct device_scratch {
    uint32_t device;
    uint32_t s3_connected;
    uint32_t s6_request;
    uint32_t s0_set;
    // Can be wider than s0_set: CRT1 connects by setting 0x2 but disconnects by clearing both bits
    // of 0x3. TV1 and CV have no set bits, so connecting them leaves scratch 0 as it was.
    uint32_t s0_clear;
    uint8_t crtc_shift;
    uint32_t s2_off;
};

// In each row the scratch 3 bit equals the device bit and the scratch 6 bit is the same one
// shifted left by 16. Device bit 0x20 has no row, so the loops below ignore it in a mask.
constexpr device_scratch devices[] = {
    {0x0001, 0x1, 0x10000, 0x2, 0x3, 16, 0x10000},                  // CRT1
    {0x0002, 0x2, 0x20000, 0x40000, 0x40000, 17, 0x20000},          // LCD1
    {0x0004, 0x4, 0x40000, 0, 0x4C00, 18, 0x40000},                 // TV1
    {0x0008, 0x8, 0x80000, 0x10000, 0x10000, 19, 0x80000},          // DFP1
    {0x0010, 0x10, 0x100000, 0x200, 0x300, 20, 0x100000},           // CRT2
    {0x0040, 0x40, 0x400000, 0x100000, 0x100000, 0, 0},             // DFP6
    {0x0080, 0x80, 0x800000, 0x20000, 0x20000, 23, 0x800000},       // DFP2
    {0x0100, 0x100, 0x1000000, 0, 0x3000, 24, 0x1000000},           // CV
    {0x0200, 0x200, 0x2000000, 0x200000, 0x200000, 25, 0x2000000},  // DFP3
    {0x0400, 0x400, 0x4000000, 0x400000, 0x400000, 0, 0x4000000},   // DFP4
    {0x0800, 0x800, 0x8000000, 0x800000, 0x800000, 0, 0x8000000},   // DFP5
};

reg32 scratch(const vazodu_device* rdev, uint32_t n)
{
    return rdev->family >= CHIP_R600 ? BIOS_SCRATCH_R600[n] : BIOS_SCRATCH_LEGACY[n];
}

// From the Evergreen display on, the BIOS no longer tracks CRTCs and power.
bool tracks_crtc_and_power(const vazodu_device* rdev)
{
    // Relies on the order of the family values: a new family must sort on the right side of
    // CHIP_CEDAR.
    return rdev->family < CHIP_CEDAR;
}

}  // namespace

void vazodu_atom_init_bios_scratch(vazodu_device* rdev)
{
    uint32_t s2 = rreg(rdev, scratch(rdev, 2));
    uint32_t s6 = rreg(rdev, scratch(rdev, 6));
    s2 &= ~S2_BRIGHTNESS_BY_BIOS;
    // The bit is 0x10000, which on older families is CRT1's power-off bit in the table above, so
    // there it has to survive.
    if (!tracks_crtc_and_power(rdev))
        s2 &= ~S2_DPMS_BY_BIOS;
    s6 |= S6_DRIVER_HANDLES_SWITCHING;
    wreg(rdev, scratch(rdev, 2), s2);
    wreg(rdev, scratch(rdev, 6), s6);
}

void vazodu_atom_save_bios_scratch(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < 8; i++)
        rdev->bios_scratch[i] = rreg(rdev, scratch(rdev, i));
}

// Writes back all eight registers unconditionally, so vazodu_atom_save_bios_scratch must have
// filled the array first.
void vazodu_atom_restore_bios_scratch(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < 8; i++)
        wreg(rdev, scratch(rdev, i), rdev->bios_scratch[i]);
}

// The two bits are kept opposite, so exactly one is set after each call: from 0x010, locking gives
// 0x100 and unlocking gives 0x010 again.
void vazodu_atom_output_lock(vazodu_device* rdev, bool lock)
{
    uint32_t s6 = rreg(rdev, scratch(rdev, 6));
    if (lock)
        s6 = (s6 | S6_OUTPUT_LOCKED) & ~S6_OUTPUT_UNLOCKED;
    else
        s6 = (s6 & ~S6_OUTPUT_LOCKED) | S6_OUTPUT_UNLOCKED;
    wreg(rdev, scratch(rdev, 6), s6);
}

// A device counts only when it is in both masks: encoder 0x3 with connector 0x1 touches CRT1
// alone, and connecting it sets 0x2 in scratch 0, 0x1 in scratch 3 and 0x10000 in scratch 6.
// Changes gather in local copies, so each register is written once.
void vazodu_atom_update_connected_scratch(vazodu_device* rdev, uint32_t encoder_devices, uint32_t connector_devices,
                                          bool connected)
{
    uint32_t s0 = rreg(rdev, scratch(rdev, 0));
    uint32_t s3 = rreg(rdev, scratch(rdev, 3));
    uint32_t s6 = rreg(rdev, scratch(rdev, 6));
    for (const device_scratch& d : devices) {
        if (!(encoder_devices & connector_devices & d.device))
            continue;
        if (connected) {
            s0 |= d.s0_set;
            s3 |= d.s3_connected;
            s6 |= d.s6_request;
        } else {
            s0 &= ~d.s0_clear;
            s3 &= ~d.s3_connected;
            s6 &= ~d.s6_request;
        }
    }
    wreg(rdev, scratch(rdev, 0), s0);
    wreg(rdev, scratch(rdev, 3), s3);
    wreg(rdev, scratch(rdev, 6), s6);
}

// The CRTC field is one bit per device, so crtc_id must be 0 or 1; a 2 for CRT1 would land in bit
// 17, which belongs to LCD1.
void vazodu_atom_update_encoder_crtc_scratch(vazodu_device* rdev, uint32_t encoder_devices, uint32_t crtc_id)
{
    if (!tracks_crtc_and_power(rdev))
        return;
    uint32_t s3 = rreg(rdev, scratch(rdev, 3));
    for (const device_scratch& d : devices) {
        // A shift of 0 must be skipped, or the CRTC number would overwrite bit 0 of scratch 3,
        // CRT1's connected bit.
        if (!(encoder_devices & d.device) || !d.crtc_shift)
            continue;
        s3 = (s3 & ~(1u << d.crtc_shift)) | (crtc_id << d.crtc_shift);
    }
    wreg(rdev, scratch(rdev, 3), s3);
}

// The bits mean "off", so switching on clears them: DFP1 off sets 0x80000, on removes it. DFP4 and
// DFP5 take part here although they have no CRTC bit.
void vazodu_atom_update_encoder_dpms_scratch(vazodu_device* rdev, uint32_t encoder_devices, bool on)
{
    if (!tracks_crtc_and_power(rdev))
        return;
    uint32_t s2 = rreg(rdev, scratch(rdev, 2));
    for (const device_scratch& d : devices) {
        if (!(encoder_devices & d.device) || !d.s2_off)
            continue;
        s2 = on ? s2 & ~d.s2_off : s2 | d.s2_off;
    }
    wreg(rdev, scratch(rdev, 2), s2);
}
