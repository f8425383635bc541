// SMBIOS: the three entry points a firmware may leave in the BIOS area
// (SMBIOS 3 "_SM3_", SMBIOS 2 "_SM_" with its "_DMI_" part, a legacy "_DMI_"
// alone) and the fields of the structures the driver reads, offsets from the
// structure's start. The driver's scan and the simulated boards' table
// builder both read this map.
#pragma once

#include "host/lib/reg.h"

// ---- SMBIOS 3 entry point ----
inline constexpr reg8 SMBIOS3_EP_CHECKSUM{0x05};
inline constexpr reg8 SMBIOS3_EP_LENGTH{0x06};
inline constexpr reg8 SMBIOS3_MAJOR{0x07};
inline constexpr reg8 SMBIOS3_MINOR{0x08};
inline constexpr reg8 SMBIOS3_DOCREV{0x09};
inline constexpr reg8 SMBIOS3_EP_REVISION{0x0A};
inline constexpr reg32 SMBIOS3_TABLE_MAX_SIZE{0x0C};
inline constexpr reg32 SMBIOS3_TABLE_ADDRESS_LO{0x10};
inline constexpr reg32 SMBIOS3_TABLE_ADDRESS_HI{0x14};
inline constexpr uint32_t SMBIOS3_EP_SIZE = 0x18;

// ---- SMBIOS 2 entry point; its "_DMI_" part follows at SMBIOS2_DMI_PART ----
inline constexpr reg8 SMBIOS2_EP_CHECKSUM{0x04};
inline constexpr reg8 SMBIOS2_EP_LENGTH{0x05};
inline constexpr reg8 SMBIOS2_MAJOR{0x06};
inline constexpr reg8 SMBIOS2_MINOR{0x07};
inline constexpr reg16 SMBIOS2_MAX_STRUCTURE_SIZE{0x08};
inline constexpr uint32_t SMBIOS2_DMI_PART = 0x10;
inline constexpr uint32_t SMBIOS2_EP_SIZE = 0x1F;

// ---- "_DMI_" entry point ----
inline constexpr reg8 DMI_EP_CHECKSUM{0x05};
inline constexpr reg16 DMI_TABLE_LENGTH{0x06};
inline constexpr reg32 DMI_TABLE_ADDRESS{0x08};
inline constexpr reg16 DMI_STRUCTURE_COUNT{0x0C};
inline constexpr reg8 DMI_BCD_REVISION{0x0E};
inline constexpr uint32_t DMI_EP_SIZE = 0x0F;

// ---- structures ----
inline constexpr reg8 SMBIOS_TYPE{0x00};
inline constexpr reg8 SMBIOS_LENGTH{0x01};   // the formatted area, header included
inline constexpr reg16 SMBIOS_HANDLE{0x02};
inline constexpr uint32_t SMBIOS_HEADER_SIZE = 4;

inline constexpr uint8_t SMBIOS_TYPE_BIOS = 0;
inline constexpr uint8_t SMBIOS_TYPE_SYSTEM = 1;
inline constexpr uint8_t SMBIOS_TYPE_BASEBOARD = 2;
inline constexpr uint8_t SMBIOS_TYPE_CHASSIS = 3;
inline constexpr uint8_t SMBIOS_TYPE_ONBOARD_DEVICES = 10;
inline constexpr uint8_t SMBIOS_TYPE_OEM_STRINGS = 11;
inline constexpr uint8_t SMBIOS_TYPE_IPMI_DEVICE = 38;
inline constexpr uint8_t SMBIOS_TYPE_ONBOARD_DEVICES_EXTENDED = 41;
inline constexpr uint8_t SMBIOS_TYPE_END_OF_TABLE = 127;

// Strings are numbers into the structure's string set (0: none).
inline constexpr reg8 SMBIOS_BIOS_VENDOR{0x04};
inline constexpr reg8 SMBIOS_BIOS_VERSION{0x05};
inline constexpr reg8 SMBIOS_BIOS_DATE{0x08};

inline constexpr reg8 SMBIOS_SYSTEM_VENDOR{0x04};
inline constexpr reg8 SMBIOS_SYSTEM_PRODUCT{0x05};
inline constexpr reg8 SMBIOS_SYSTEM_VERSION{0x06};
inline constexpr reg8 SMBIOS_SYSTEM_SERIAL{0x07};
inline constexpr reg_array<uint8_t, 16> SMBIOS_SYSTEM_UUID{0x08};

inline constexpr reg8 SMBIOS_BOARD_VENDOR{0x04};
inline constexpr reg8 SMBIOS_BOARD_PRODUCT{0x05};
inline constexpr reg8 SMBIOS_BOARD_VERSION{0x06};
inline constexpr reg8 SMBIOS_BOARD_SERIAL{0x07};
inline constexpr reg8 SMBIOS_BOARD_ASSET_TAG{0x08};

inline constexpr reg8 SMBIOS_CHASSIS_VENDOR{0x04};
inline constexpr reg8 SMBIOS_CHASSIS_TYPE{0x05};
inline constexpr field SMBIOS_CHASSIS_TYPE_KIND{0, 7};   // bit 7 is the lock
inline constexpr reg8 SMBIOS_CHASSIS_VERSION{0x06};
inline constexpr reg8 SMBIOS_CHASSIS_SERIAL{0x07};
inline constexpr reg8 SMBIOS_CHASSIS_ASSET_TAG{0x08};

// Type 10: two bytes a device, to the end of the formatted area.
inline constexpr uint32_t SMBIOS_ONBOARD_DEVICES = SMBIOS_HEADER_SIZE;
inline constexpr reg8 SMBIOS_ONBOARD_DEVICE_TYPE{0x00};   // in a device's two bytes
inline constexpr reg8 SMBIOS_ONBOARD_DEVICE_NAME{0x01};
inline constexpr uint32_t SMBIOS_ONBOARD_DEVICE_SIZE = 2;
inline constexpr field SMBIOS_DEVICE_TYPE_KIND{0, 7};
inline constexpr field SMBIOS_DEVICE_TYPE_ENABLED{7, 1};

inline constexpr reg8 SMBIOS_OEM_STRING_COUNT{0x04};

// Type 41.
inline constexpr reg8 SMBIOS_ONBOARD_EXT_NAME{0x04};
inline constexpr reg8 SMBIOS_ONBOARD_EXT_TYPE{0x05};   // as SMBIOS_DEVICE_TYPE_*
inline constexpr reg8 SMBIOS_ONBOARD_EXT_INSTANCE{0x06};
inline constexpr reg16 SMBIOS_ONBOARD_EXT_SEGMENT{0x07};
inline constexpr reg8 SMBIOS_ONBOARD_EXT_BUS{0x09};
inline constexpr reg8 SMBIOS_ONBOARD_EXT_DEVFN{0x0A};
