// The legacy BIOS's scratch words kept in step with the driver's outputs:
// which devices are connected, which CRTC drives each and whether it is lit,
// and the driver's hold on output switching.
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/combios/combios_regs.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"

namespace {

using namespace combios_regs;

// Mirrors the driver's display state into scratch registers shared with the BIOS. One table maps a
// device to its bits in three of the words; the update routines read a word, change it for each
// matching device and write it back once. The init and lock routines change their bits through
// masks instead.
constexpr uint32_t S0_DISPLAY_SWITCH_BY_BIOS = 0x04000000;
constexpr uint32_t S6_DRIVER_OWNS = 0x40000004;
constexpr uint32_t S6_OUTPUT_LOCK = 0x08000000;
constexpr uint32_t S7_DRIVER_LOADED = 0x1000;

// Per device: its bits in scratch 5 and 4 while connected, the scratch-4
// bits cleared when it goes, its CRTC bit in scratch 5 and its dpms bit in
// scratch 6.
struct device_scratch {
    uint32_t device;
    uint32_t s5_connected, s4_connected, s4_cleared;
    uint32_t crtc_bit;
    uint32_t dpms_on;
};
// s4_cleared covers s4_connected and can be wider: a TV sets 0x20 when it appears, while 0x30 is
// cleared when it goes. CRT1 and CRT2 share a dpms bit, as do DFP1 and DFP2, so scratch 6 holds
// the last change made for either of a pair.
constexpr device_scratch DEVICES[] = {
    {ATOM_DEVICE_TV1_SUPPORT, 0x40004, 0x20, 0x30, 10, 0x400000},
    {ATOM_DEVICE_LCD1_SUPPORT, 0x10001, 0x4, 0x4, 8, 0x100000},
    {ATOM_DEVICE_CRT1_SUPPORT, 0x20002, 0x2, 0x3, 9, 0x200000},
    {ATOM_DEVICE_CRT2_SUPPORT, 0x200020, 0x200, 0x300, 12, 0x200000},
    {ATOM_DEVICE_DFP1_SUPPORT, 0x80008, 0x8, 0x8, 11, 0x800000},
    {ATOM_DEVICE_DFP2_SUPPORT, 0x800080, 0x800, 0x800, 14, 0x800000},
};

vazodu_device* device_of(drm_encoder* encoder)
{
    return static_cast<vazodu_device*>(encoder->dev->dev_private);
}

}  // namespace

void vazodu_combios_init_bios_scratch(drm_device* dev)
{
    vazodu_device* rdev = static_cast<vazodu_device*>(dev->dev_private);
    wreg_mask(rdev, BIOS_0_SCRATCH, S0_DISPLAY_SWITCH_BY_BIOS, 0);
    wreg_mask(rdev, BIOS_6_SCRATCH, 0, S6_DRIVER_OWNS);
    wreg_mask(rdev, BIOS_7_SCRATCH, 0, S7_DRIVER_LOADED);
}

int vazodu_combios_init(vazodu_device* rdev)
{
    vazodu_combios_init_bios_scratch(rdev->ddev);
    return 0;
}

void vazodu_combios_fini(vazodu_device*) {}

void vazodu_combios_output_lock(drm_encoder* encoder, bool lock)
{
    wreg_mask(device_of(encoder), BIOS_6_SCRATCH, lock ? 0 : S6_OUTPUT_LOCK, lock ? S6_OUTPUT_LOCK : 0);
}

void vazodu_combios_update_connected_scratch(drm_connector* connector, drm_encoder* encoder, bool connected)
{
    vazodu_device* rdev = device_of(encoder);
    // A device counts when both the connector and the encoder list it; otherwise an encoder that
    // serves several connectors would mark the devices of the others too.
    const uint32_t devices = to_vazodu_connector(connector)->devices & to_vazodu_encoder(encoder)->devices;
    uint32_t s4 = rreg(rdev, BIOS_4_SCRATCH);
    uint32_t s5 = rreg(rdev, BIOS_5_SCRATCH);
    for (const device_scratch& d : DEVICES) {
        if (!(devices & d.device))
            continue;
        if (connected) {
            s5 |= d.s5_connected;
            s4 |= d.s4_connected;
        } else {
            s5 &= ~d.s5_connected;
            s4 &= ~d.s4_cleared;
        }
    }
    // Both words are written once, after the loop, so no half-made value reaches a register.
    wreg(rdev, BIOS_4_SCRATCH, s4);
    wreg(rdev, BIOS_5_SCRATCH, s5);
}

void vazodu_combios_update_encoder_crtc_scratch(drm_encoder* encoder, int crtc_id)
{
    vazodu_device* rdev = device_of(encoder);
    const uint32_t active = to_vazodu_encoder(encoder)->active_device;
    uint32_t s5 = rreg(rdev, BIOS_5_SCRATCH);
    // The bit holds CRTC 0 or 1. For a TV, CRTC 1 sets bit 10 (0x400). The old bit is cleared
    // first, or a move from CRTC 1 to 0 would leave it set.
    for (const device_scratch& d : DEVICES)
        if (active & d.device)
            s5 = (s5 & ~(1u << d.crtc_bit)) | (uint32_t(crtc_id & 1) << d.crtc_bit);
    wreg(rdev, BIOS_5_SCRATCH, s5);
}

void vazodu_combios_update_encoder_dpms_scratch(vazodu_encoder* encoder, bool on)
{
    vazodu_device* rdev = device_of(&encoder->base);
    uint32_t s6 = rreg(rdev, BIOS_6_SCRATCH);
    for (const device_scratch& d : DEVICES)
        if (encoder->active_device & d.device)
            s6 = on ? s6 | d.dpms_on : s6 & ~d.dpms_on;
    wreg(rdev, BIOS_6_SCRATCH, s6);
}
