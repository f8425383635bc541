// The BIOS scratch registers kept in step with the driver's display state,
// so that BIOS code run later (a command table, the BIOS after a reset)
// agrees with the driver about which outputs are connected, powered and on
// which CRTC. Outputs are named by the BIOS device bits (CRT1 0x1 ... DFP5
// 0x800); an encoder and a connector each serve a mask of them.
#pragma once

#include <cstdint>

struct vazodu_device;

void vazodu_atom_init_bios_scratch(vazodu_device* rdev);
void vazodu_atom_save_bios_scratch(vazodu_device* rdev);
void vazodu_atom_restore_bios_scratch(vazodu_device* rdev);
// Around an encoder's mode set: the BIOS keeps its hands off the outputs.
void vazodu_atom_output_lock(vazodu_device* rdev, bool lock);
// The devices both masks serve are marked connected (or not).
void vazodu_atom_update_connected_scratch(vazodu_device* rdev, uint32_t encoder_devices, uint32_t connector_devices,
                                          bool connected);
void vazodu_atom_update_encoder_crtc_scratch(vazodu_device* rdev, uint32_t encoder_devices, uint32_t crtc_id);
void vazodu_atom_update_encoder_dpms_scratch(vazodu_device* rdev, uint32_t encoder_devices, bool on);
