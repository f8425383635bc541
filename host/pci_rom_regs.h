// A PCI expansion ROM: one or more images, each starting with a ROM header
// (the 0x55 0xAA signature) that points at the image's PCI data structure
// ("PCIR"), whose offsets below count from its own start. The driver's ROM
// walk and the simulated boards' ROM builder both read this map.
#pragma once

#include "host/lib/reg.h"

// ---- ROM header ----
inline constexpr reg8 PCI_ROM_SIGNATURE_0{0x00};
inline constexpr reg8 PCI_ROM_SIGNATURE_1{0x01};
inline constexpr uint8_t PCI_ROM_SIGNATURE_0_VALUE = 0x55;
inline constexpr uint8_t PCI_ROM_SIGNATURE_1_VALUE = 0xAA;
inline constexpr reg8 PCI_ROM_INIT_SIZE{0x02};       // an x86 image's size, in units
inline constexpr reg16 PCI_ROM_PCIR_POINTER{0x18};
inline constexpr uint32_t PCI_ROM_IMAGE_UNIT = 512;
inline constexpr uint32_t PCI_ROM_MIN_SIZE = 28;     // the header with its pointer and one PCIR word

// ---- PCI data structure ----
inline constexpr reg32 PCIR_SIGNATURE{0x00};
inline constexpr uint32_t PCIR_SIGNATURE_VALUE = 0x52494350;   // "PCIR"
inline constexpr reg16 PCIR_VENDOR{0x04};
inline constexpr reg16 PCIR_DEVICE{0x06};
inline constexpr reg16 PCIR_LENGTH{0x0A};
inline constexpr reg8 PCIR_REVISION{0x0C};
inline constexpr reg_array<uint8_t, 3> PCIR_CLASS_CODE{0x0D};   // programming interface, subclass, base class
inline constexpr reg16 PCIR_IMAGE_LENGTH{0x10};                 // in PCI_ROM_IMAGE_UNIT
inline constexpr reg16 PCIR_CODE_REVISION{0x12};
inline constexpr reg8 PCIR_CODE_TYPE{0x14};
inline constexpr uint8_t PCIR_CODE_TYPE_X86 = 0;
inline constexpr uint8_t PCIR_CODE_TYPE_EFI = 3;
inline constexpr reg8 PCIR_INDICATOR{0x15};
inline constexpr field PCIR_INDICATOR_LAST_IMAGE{7, 1};
inline constexpr uint32_t PCIR_STRUCTURE_LENGTH = 0x18;
