// PCI configuration space: the standard header of the three layouts, the
// capability list, and the registers of the power-management, MSI and PCI
// Express capabilities (offsets from the capability's start, see
// basic_reg::at). The driver's PCI layer and the simulated bus both read this
// map.
#pragma once

#include "host/lib/reg.h"

// ---- the header, every layout ----
inline constexpr reg16 PCI_VENDOR_ID{0x00};
inline constexpr reg16 PCI_DEVICE_ID{0x02};
inline constexpr reg16 PCI_COMMAND{0x04};
inline constexpr field PCI_COMMAND_IO{0, 1};
inline constexpr field PCI_COMMAND_MEMORY{1, 1};
inline constexpr field PCI_COMMAND_MASTER{2, 1};
inline constexpr field PCI_COMMAND_INTX_DISABLE{10, 1};
inline constexpr reg16 PCI_STATUS{0x06};
inline constexpr field PCI_STATUS_CAP_LIST{4, 1};
inline constexpr reg8 PCI_REVISION_ID{0x08};
inline constexpr reg32 PCI_CLASS_REVISION{0x08};   // the revision, then the class code
inline constexpr field PCI_CLASS_REVISION_CLASS{8, 24};
inline constexpr reg8 PCI_CLASS_PROG{0x09};        // the class code's programming interface
inline constexpr reg8 PCI_CLASS_DEVICE{0x0B};      // the class code's base class
inline constexpr uint8_t PCI_BASE_CLASS_DISPLAY = 0x03;
// Base class and subclass (the class code without its programming interface).
inline constexpr uint32_t PCI_CLASS_STORAGE_IDE = 0x0101;
inline constexpr uint32_t PCI_CLASS_DISPLAY_VGA = 0x0300;
inline constexpr uint32_t PCI_CLASS_MULTIMEDIA_HD_AUDIO = 0x0403;
inline constexpr uint32_t PCI_CLASS_BRIDGE_HOST = 0x0600;
inline constexpr uint32_t PCI_CLASS_BRIDGE_PCI = 0x0604;
inline constexpr uint32_t PCI_CLASS_BRIDGE_CARDBUS = 0x0607;
inline constexpr reg8 PCI_CACHE_LINE_SIZE{0x0C};
inline constexpr reg8 PCI_LATENCY_TIMER{0x0D};
inline constexpr reg8 PCI_HEADER_TYPE{0x0E};
inline constexpr field PCI_HEADER_TYPE_LAYOUT{0, 7};
inline constexpr field PCI_HEADER_TYPE_MULTIFUNCTION{7, 1};
inline constexpr uint8_t PCI_HEADER_TYPE_NORMAL = 0;
inline constexpr uint8_t PCI_HEADER_TYPE_BRIDGE = 1;
inline constexpr uint8_t PCI_HEADER_TYPE_CARDBUS = 2;

// Base address registers: six in a normal header, two in a bridge's.
inline constexpr reg_array<uint32_t, 6> PCI_BASE_ADDRESS{0x10};
inline constexpr field PCI_BASE_ADDRESS_SPACE_IO{0, 1};
inline constexpr field PCI_BASE_ADDRESS_IO_FLAGS{0, 2};
inline constexpr field PCI_BASE_ADDRESS_MEM_FLAGS{0, 4};
inline constexpr field PCI_BASE_ADDRESS_MEM_TYPE{1, 2};
inline constexpr uint32_t PCI_BASE_ADDRESS_MEM_TYPE_64 = 2;
inline constexpr field PCI_BASE_ADDRESS_MEM_PREFETCH{3, 1};

// ---- normal header ----
inline constexpr reg16 PCI_SUBSYSTEM_VENDOR_ID{0x2C};
inline constexpr reg16 PCI_SUBSYSTEM_ID{0x2E};
inline constexpr reg32 PCI_ROM_ADDRESS{0x30};
inline constexpr field PCI_ROM_ADDRESS_ENABLE{0, 1};
inline constexpr field PCI_ROM_ADDRESS_BASE{11, 21};
inline constexpr reg8 PCI_CAPABILITY_LIST{0x34};
inline constexpr reg8 PCI_INTERRUPT_LINE{0x3C};
inline constexpr reg8 PCI_INTERRUPT_PIN{0x3D};

// ---- bridge header ----
inline constexpr reg8 PCI_PRIMARY_BUS{0x18};
inline constexpr reg8 PCI_SECONDARY_BUS{0x19};
inline constexpr reg8 PCI_SUBORDINATE_BUS{0x1A};
inline constexpr reg32 PCI_ROM_ADDRESS1{0x38};

// ---- CardBus header ----
inline constexpr reg8 PCI_CB_CAPABILITY_LIST{0x14};
inline constexpr reg16 PCI_CB_SUBSYSTEM_VENDOR_ID{0x40};
inline constexpr reg16 PCI_CB_SUBSYSTEM_ID{0x42};

// ---- capabilities: an id byte and the offset of the next ----
inline constexpr reg8 PCI_CAP_LIST_ID{0};
inline constexpr reg8 PCI_CAP_LIST_NEXT{1};
inline constexpr uint8_t PCI_CAP_ID_PM = 0x01;
inline constexpr uint8_t PCI_CAP_ID_AGP = 0x02;
inline constexpr uint8_t PCI_CAP_ID_MSI = 0x05;
inline constexpr uint8_t PCI_CAP_ID_EXP = 0x10;

// Power management.
inline constexpr reg16 PCI_PM_PMC{2};
inline constexpr field PCI_PM_PMC_VERSION{0, 3};
inline constexpr reg16 PCI_PM_CTRL{4};
inline constexpr field PCI_PM_CTRL_STATE{0, 2};

// MSI.
inline constexpr reg16 PCI_MSI_FLAGS{2};
inline constexpr field PCI_MSI_FLAGS_ENABLE{0, 1};
inline constexpr field PCI_MSI_FLAGS_QSIZE{4, 3};   // vectors enabled, log2
inline constexpr field PCI_MSI_FLAGS_64BIT{7, 1};
inline constexpr reg32 PCI_MSI_ADDRESS_LO{4};
inline constexpr reg32 PCI_MSI_ADDRESS_HI{8};
inline constexpr reg16 PCI_MSI_DATA_32{8};    // without 64-bit addresses
inline constexpr reg16 PCI_MSI_DATA_64{12};

// PCI Express.
inline constexpr reg16 PCI_EXP_FLAGS{2};
inline constexpr field PCI_EXP_FLAGS_VERS{0, 4};
inline constexpr field PCI_EXP_FLAGS_TYPE{4, 4};
inline constexpr field PCI_EXP_FLAGS_SLOT{8, 1};
inline constexpr uint8_t PCI_EXP_TYPE_ENDPOINT = 0x0;
inline constexpr uint8_t PCI_EXP_TYPE_LEG_END = 0x1;
inline constexpr uint8_t PCI_EXP_TYPE_ROOT_PORT = 0x4;
inline constexpr uint8_t PCI_EXP_TYPE_UPSTREAM = 0x5;
inline constexpr uint8_t PCI_EXP_TYPE_DOWNSTREAM = 0x6;
inline constexpr uint8_t PCI_EXP_TYPE_RC_EC = 0xA;
inline constexpr reg32 PCI_EXP_DEVCAP{4};
inline constexpr field PCI_EXP_DEVCAP_PAYLOAD{0, 3};
inline constexpr field PCI_EXP_DEVCAP_RBER{15, 1};
inline constexpr reg16 PCI_EXP_DEVCTL{8};
inline constexpr field PCI_EXP_DEVCTL_READRQ{12, 3};
inline constexpr reg16 PCI_EXP_DEVSTA{10};
inline constexpr reg32 PCI_EXP_LNKCAP{12};
inline constexpr field PCI_EXP_LNKCAP_SLS{0, 4};   // the fastest link speed
inline constexpr field PCI_EXP_LNKCAP_MLW{4, 6};   // the widest link
inline constexpr field PCI_EXP_LNKCAP_CLKPM{18, 1}; // clock power management
inline constexpr reg16 PCI_EXP_LNKCTL{16};
inline constexpr reg16 PCI_EXP_LNKSTA{18};
inline constexpr field PCI_EXP_LNKSTA_CLS{0, 4};
inline constexpr field PCI_EXP_LNKSTA_NLW{4, 6};
inline constexpr reg32 PCI_EXP_SLTCAP{20};
inline constexpr reg16 PCI_EXP_SLTCTL{24};
inline constexpr reg16 PCI_EXP_SLTSTA{26};
inline constexpr field PCI_EXP_SLTSTA_PDS{6, 1};
inline constexpr reg16 PCI_EXP_RTCTL{28};
inline constexpr reg16 PCI_EXP_RTCAP{30};
inline constexpr reg32 PCI_EXP_RTSTA{32};
inline constexpr reg32 PCI_EXP_DEVCAP2{36};
inline constexpr reg16 PCI_EXP_DEVCTL2{40};
inline constexpr reg32 PCI_EXP_LNKCAP2{44};
inline constexpr field PCI_EXP_LNKCAP2_SLS{1, 7};   // a bit per supported speed
inline constexpr reg16 PCI_EXP_LNKCTL2{48};
inline constexpr field PCI_EXP_LNKCTL2_TLS{0, 4};   // the target link speed
inline constexpr reg16 PCI_EXP_LNKSTA2{50};
inline constexpr uint32_t PCI_EXP_CAP_SIZE = 0x3C;   // a version 2 capability, header included
