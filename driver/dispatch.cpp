#include "driver/dispatch.h"

#include <array>

#include "driver/entry.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/pci.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

constexpr int REFUSED = -1;

using request_handler = int (*)(const service_request& request);

// What a code asks of its request block before its handler runs. Every
// pointer the handler will use is checked against the user range first, so
// no request reads or writes kernel memory on a caller's behalf.
enum : uint8_t {
    CHECK_OUTPUT = 1 << 0,           // output non-NULL, exactly output_size bytes
    CHECK_INPUT = 1 << 1,            // input non-NULL, at least input_size bytes
    CHECK_INPUT_EXACT = 1 << 2,      // ... exactly input_size bytes
    CHECK_INPUT_REQUIRED = 1 << 3,   // a missing or bad input is -22; input_size is the argument block
    CHECK_MODESET = 1 << 4,          // refused with mode setting off
};

struct request_row {
    uint8_t checks;
    uint32_t input_size;
    uint32_t output_size;
    request_handler handler;   // NULL: the code is not served
};

bool user_block_ok(uint32_t address, uint32_t size)
{
    return address && user_range_ok(address, size);
}

// The checks of one row, in the order the service defines them.
int check_request(const request_row& row, const service_request& r)
{
    if (row.checks & CHECK_OUTPUT) {
        if (!r.output || r.output_size != row.output_size || !user_block_ok(r.output, r.output_size))
            return REFUSED;
    }
    if (row.checks & CHECK_INPUT_REQUIRED) {
        if (!user_block_ok(r.input, r.input_size))
            return -EINVAL;
        if (r.input_size < row.input_size)
            return REFUSED;
    }
    if (row.checks & (CHECK_INPUT | CHECK_INPUT_EXACT)) {
        if (!r.input || !user_block_ok(r.input, r.input_size))
            return REFUSED;
        const bool size_ok = (row.checks & CHECK_INPUT_EXACT) ? r.input_size == row.input_size
                                                               : r.input_size >= row.input_size;
        if (!size_ok)
            return REFUSED;
    }
    if ((row.checks & CHECK_MODESET) && !modeset_enabled)
        return REFUSED;
    return 0;
}

int reply_to_user(uint32_t address, const void* reply, uint32_t size)
{
    return copy_to_user(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), reply, size) == 0 ? 0 : REFUSED;
}

int request_get_version(const service_request& r)
{
    const uint32_t version = DISPLAY_API_VERSION;
    return reply_to_user(r.output, &version, sizeof version);
}

// The PCI function the DRM device drives; NULL until the device is up.
const pci_device* display_pci_device()
{
    return display_drm_device ? display_drm_device->pdev : nullptr;
}

int request_pci_info(const service_request& r)
{
    const pci_device* dev = display_pci_device();
    if (!dev)
        return REFUSED;
    pci_info_reply reply{};
    reply.bus = static_cast<uint8_t>(dev->busnr);
    reply.slot = static_cast<uint8_t>(dev->devfn >> 3);
    reply.function = static_cast<uint8_t>(dev->devfn & 7);
    reply.vendor = dev->vendor;
    reply.device = dev->device;
    reply.revision = dev->revision;
    return reply_to_user(r.input, &reply, sizeof reply);
}

int request_driver_version(const service_request& r)
{
    driver_version_reply reply{};
    reply.major = 2;
    reply.minor = 43;
    reply.patch = 0;
    kstrlcpy(reply.name, "vazodu", sizeof reply.name);
    return reply_to_user(r.input, &reply, sizeof reply);
}

// Requests of the framework and the device core get the one DRM device, the
// checked input block and the one client.
template <int (*request)(drm_device*, void*, drm_file*)>
int device_request_handler(const service_request& r)
{
    return request(display_drm_device, reinterpret_cast<void*>(static_cast<uintptr_t>(r.input)), display_drm_file);
}

// Argument blocks of the framework and device-core requests, in bytes.
struct device_request {
    uint32_t code;
    uint32_t block_size;
    request_handler handler;
};

constexpr device_request device_requests[] = {
    {DISPLAY_REQ_GEM_CLOSE, 8, device_request_handler<drm_gem_close_ioctl>},
    {DISPLAY_REQ_GEM_FLINK, 8, device_request_handler<drm_gem_flink_ioctl>},
    {DISPLAY_REQ_GEM_OPEN, 16, device_request_handler<drm_gem_open_ioctl>},
    {DISPLAY_REQ_GEM_INFO, 24, nullptr},
    {DISPLAY_REQ_GEM_CREATE, 28, nullptr},
    {DISPLAY_REQ_GEM_MMAP, 32, nullptr},
    {DISPLAY_REQ_GEM_PREAD, 0, nullptr},
    {DISPLAY_REQ_GEM_PWRITE, 0, nullptr},
    {DISPLAY_REQ_GEM_SET_DOMAIN, 12, nullptr},
    {DISPLAY_REQ_GEM_WAIT_IDLE, 4, nullptr},
    {DISPLAY_REQ_CS, 16, nullptr},
    {DISPLAY_REQ_INFO, 16, nullptr},
    {DISPLAY_REQ_GEM_SET_TILING, 12, nullptr},
    {DISPLAY_REQ_GEM_GET_TILING, 12, nullptr},
    {DISPLAY_REQ_GEM_BUSY, 8, nullptr},
    {DISPLAY_REQ_GEM_VA, 24, nullptr},
    {DISPLAY_REQ_GEM_OP, 16, nullptr},
    {DISPLAY_REQ_GEM_USERPTR, 0, nullptr},
};

constexpr std::array<request_row, DISPLAY_REQ_COUNT> make_request_table()
{
    std::array<request_row, DISPLAY_REQ_COUNT> table{};
    table[DISPLAY_REQ_GET_VERSION] = {CHECK_OUTPUT, 0, 4, request_get_version};
    // Mode list and mode set belong to the display take-over.
    table[DISPLAY_REQ_LIST_MODES] = {CHECK_OUTPUT | CHECK_MODESET, 0, 4, nullptr};
    table[DISPLAY_REQ_SET_MODE] = {CHECK_INPUT_EXACT | CHECK_MODESET, sizeof(video_mode), 0, nullptr};
    table[DISPLAY_REQ_PCI_INFO] = {CHECK_INPUT, sizeof(pci_info_reply), 0, request_pci_info};
    table[DISPLAY_REQ_DRM_VERSION] = {CHECK_INPUT, sizeof(driver_version_reply), 0, request_driver_version};
    for (const device_request& d : device_requests)
        table[d.code] = {CHECK_INPUT_REQUIRED, d.block_size, 0, d.handler};
    return table;
}

constexpr std::array<request_row, DISPLAY_REQ_COUNT> request_table = make_request_table();

}  // namespace

int CORE_API handle_display_request(service_request* request)
{
    const service_request r = *request;
    if (r.code >= DISPLAY_REQ_COUNT)
        return REFUSED;
    const request_row& row = request_table[r.code];
    if (!row.handler)
        return REFUSED;
    const int check = check_request(row, r);
    if (check != 0)
        return check;
    return row.handler(r);
}
