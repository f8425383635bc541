// The "DISPLAY" service: request codes, reply blocks and the handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core.h"

enum : uint32_t {
    DISPLAY_REQ_GET_VERSION = 0,
    DISPLAY_REQ_LIST_MODES = 1,
    DISPLAY_REQ_SET_MODE = 2,
    DISPLAY_REQ_PCI_INFO = 20,
    DISPLAY_REQ_GEM_CLOSE = 23,
    DISPLAY_REQ_GEM_FLINK = 24,
    DISPLAY_REQ_GEM_OPEN = 25,
    DISPLAY_REQ_DRM_VERSION = 63,
    DISPLAY_REQ_DRIVER_BASE = 0x40,
    DISPLAY_REQ_GEM_INFO = DISPLAY_REQ_DRIVER_BASE + 0x1C,
    DISPLAY_REQ_GEM_CREATE = DISPLAY_REQ_DRIVER_BASE + 0x1D,
    DISPLAY_REQ_GEM_MMAP = DISPLAY_REQ_DRIVER_BASE + 0x1E,
    DISPLAY_REQ_GEM_PREAD = DISPLAY_REQ_DRIVER_BASE + 0x21,
    DISPLAY_REQ_GEM_PWRITE = DISPLAY_REQ_DRIVER_BASE + 0x22,
    DISPLAY_REQ_GEM_SET_DOMAIN = DISPLAY_REQ_DRIVER_BASE + 0x23,
    DISPLAY_REQ_GEM_WAIT_IDLE = DISPLAY_REQ_DRIVER_BASE + 0x24,
    DISPLAY_REQ_CS = DISPLAY_REQ_DRIVER_BASE + 0x26,
    DISPLAY_REQ_INFO = DISPLAY_REQ_DRIVER_BASE + 0x27,
    DISPLAY_REQ_GEM_SET_TILING = DISPLAY_REQ_DRIVER_BASE + 0x28,
    DISPLAY_REQ_GEM_GET_TILING = DISPLAY_REQ_DRIVER_BASE + 0x29,
    DISPLAY_REQ_GEM_BUSY = DISPLAY_REQ_DRIVER_BASE + 0x2A,
    DISPLAY_REQ_GEM_VA = DISPLAY_REQ_DRIVER_BASE + 0x2B,
    DISPLAY_REQ_GEM_OP = DISPLAY_REQ_DRIVER_BASE + 0x2C,
    DISPLAY_REQ_GEM_USERPTR = DISPLAY_REQ_DRIVER_BASE + 0x2D,
    DISPLAY_REQ_COUNT = 110,
};
static_assert(DISPLAY_REQ_GEM_INFO == 92 && DISPLAY_REQ_CS == 102 && DISPLAY_REQ_GEM_USERPTR == 109);

inline constexpr uint32_t DISPLAY_API_VERSION = 0x01000200;

// Reply of DISPLAY_REQ_PCI_INFO, written into the input block.
struct pci_info_reply {
    uint16_t domain;
    uint8_t bus;
    uint8_t slot;
    uint8_t function;
    uint8_t reserved0;
    uint16_t vendor;
    uint16_t device;
    uint8_t reserved1[10];
    uint8_t revision;
    uint8_t reserved2[3];
};
static_assert(sizeof(pci_info_reply) == 24);
static_assert(offsetof(pci_info_reply, vendor) == 6);
static_assert(offsetof(pci_info_reply, device) == 8);
static_assert(offsetof(pci_info_reply, revision) == 20);

// Reply of DISPLAY_REQ_DRM_VERSION, written into the input block.
struct driver_version_reply {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    char name[16];
};
static_assert(sizeof(driver_version_reply) == 28);

// The service handler: 0 or the request's result, -1 for an unserved code or a
// refused block, -22 when a request that needs an input block has none.
int CORE_API handle_display_request(service_request* request);
