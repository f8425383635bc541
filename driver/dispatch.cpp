#include "driver/dispatch.h"

#include <array>
#include <span>

#include "driver/entry.h"
#include "driver/takeover.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/pci.h"
#include "platform/core.h"
#include "platform/cpu.h"

// Not constexpr and never defined: reaching it while the request table is
// built stops the build.
void request_code_outside_the_table_or_taken_twice();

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
    request_handler handler;          // the driver layer's own requests
    drm_ioctl_handler layer_handler;  // requests of the framework and the device core
};

bool user_block_ok(const void* address, uint32_t size)
{
    return address && user_range_ok(reinterpret_cast<uintptr_t>(address), size);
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

int reply_to_user(void* address, const void* reply, uint32_t size)
{
    return copy_to_user(address, reply, size) == 0 ? 0 : REFUSED;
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

int request_list_modes(const service_request& r)
{
    return get_video_modes(r.input, r.output);
}

int request_set_mode(const service_request& r)
{
    video_mode mode;
    if (read_user_block(r.input, &mode))
        return REFUSED;
    return set_user_mode(&mode);
}

// Each layer's served requests take the one DRM device, the checked input
// block and the one client; codes no layer serves yet answer -1, and so do
// served ones while no device is up (the service can be registered without
// one).
constexpr void add_layer_requests(std::array<request_row, DISPLAY_REQ_COUNT>& table,
                                  std::span<const drm_ioctl_desc> entries)
{
    for (const drm_ioctl_desc& e : entries) {
        if (e.code >= DISPLAY_REQ_COUNT || table[e.code].handler || table[e.code].layer_handler)
            request_code_outside_the_table_or_taken_twice();
        table[e.code] = {CHECK_INPUT_REQUIRED, e.block_size, 0, nullptr, e.handler};
    }
}

constexpr std::array<request_row, DISPLAY_REQ_COUNT> make_request_table()
{
    std::array<request_row, DISPLAY_REQ_COUNT> table{};
    table[DISPLAY_REQ_GET_VERSION] = {CHECK_OUTPUT, 0, sizeof(uint32_t), request_get_version};
    table[DISPLAY_REQ_LIST_MODES] = {CHECK_OUTPUT | CHECK_MODESET, 0, sizeof(uint32_t), request_list_modes};
    table[DISPLAY_REQ_SET_MODE] = {CHECK_INPUT_EXACT | CHECK_MODESET, sizeof(video_mode), 0, request_set_mode};
    table[DISPLAY_REQ_PCI_INFO] = {CHECK_INPUT, sizeof(pci_info_reply), 0, request_pci_info};
    table[DISPLAY_REQ_DRM_VERSION] = {CHECK_INPUT, sizeof(driver_version_reply), 0, request_driver_version};
    add_layer_requests(table, drm_gem_ioctls);
    add_layer_requests(table, vazodu_ioctls);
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
    if (!row.handler && !row.layer_handler)
        return REFUSED;
    const int check = check_request(row, r);
    if (check != 0)
        return check;
    if (row.layer_handler) {
        if (!display_drm_device || !display_drm_file)
            return REFUSED;
        return row.layer_handler(display_drm_device, r.input, display_drm_file);
    }
    return row.handler(r);
}
