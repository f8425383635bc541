// The board's encoders, connectors and CRTC records on an ATOM BIOS: made
// from what the BIOS tables list (display/atom/atom_outputs.h).
#pragma once

#include <cstdint>

struct drm_device;
struct vazodu_device;
struct vazodu_crtc;
struct vazodu_encoder_dig;

// False when the object table is absent or older than content revision 2;
// the caller then asks the supported-devices table.
bool vazodu_atom_connectors_from_object_table(drm_device* dev);
// False when the supported-devices table is absent.
bool vazodu_atom_connectors_from_supported_devices(drm_device* dev);

// Adds `supported_device` to the encoder of that object id, creating it when
// it is new. An encoder whose record cannot be allocated is not created.
void vazodu_add_atom_encoder(drm_device* dev, uint32_t encoder_enum, uint32_t supported_device, uint16_t caps);
// NULL when out of memory.
vazodu_encoder_dig* vazodu_encoder_dig_alloc(uint32_t encoder_enum);
// The CRTCs an encoder can take, by how many the device has.
uint32_t vazodu_encoder_possible_crtcs(uint32_t num_crtc);

// The CRTC's register block, no PLL and no encoder; its helper table
// (display/atombios_crtc.cpp).
void atombios_crtc_init(vazodu_device* rdev, vazodu_crtc* crtc);

// The legacy BIOS's encoder constructor, which the legacy display code
// provides; here a stand-in that creates nothing.
void vazodu_add_legacy_encoder(drm_device* dev, uint32_t encoder_enum, uint32_t supported_device);
