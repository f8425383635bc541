// The "DISPLAY" service: request codes, reply blocks and the handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/vazodu_ioctl.h"
#include "framework/drm/gem/drm_gem.h"
#include "platform/core.h"

// The service's request codes; each layer that serves requests names its own.
enum : uint32_t {
    DISPLAY_REQ_GET_VERSION = 0,
    DISPLAY_REQ_LIST_MODES = 1,
    DISPLAY_REQ_SET_MODE = 2,
    DISPLAY_REQ_PCI_INFO = 20,
    DISPLAY_REQ_GEM_CLOSE = DRM_REQ_GEM_CLOSE,
    DISPLAY_REQ_GEM_FLINK = DRM_REQ_GEM_FLINK,
    DISPLAY_REQ_GEM_OPEN = DRM_REQ_GEM_OPEN,
    DISPLAY_REQ_DRM_VERSION = 63,
    DISPLAY_REQ_CS = VAZODU_REQ_CS,
    DISPLAY_REQ_INFO = VAZODU_REQ_INFO,
    DISPLAY_REQ_COUNT = 110,
};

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
