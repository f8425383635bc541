// The "DISPLAY" request path as a hostile user process drives it: the code,
// the block addresses and sizes and the block contents come from the input.
// Addresses are chosen among a valid user block, kernel memory, the edges of
// the user range, wrapping values and raw numbers; the DRM device is there or
// not, and holds a few GEM objects the requests can name. Kernel memory must
// come out untouched and every handle and object must be accounted for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/drm_drv.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/gem/gem_counting_driver.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/user_process.h"
#include "driver/dispatch.h"
#include "host/lib/heap.h"
#include "platform/core.h"

namespace {

constexpr uint32_t KERNEL_BLOCK = 0x200000;   // in RAM, outside the user range
constexpr size_t KERNEL_BLOCK_SIZE = 256;
constexpr uint32_t USER_PAGE = 4096;
constexpr uint32_t MAX_REQUESTS = 8;
constexpr uint32_t MAX_HANDLE = 64;

struct target {
    sim::machine& m;
    fuzz::user_process user;
    service_request* record;   // the caller's request record, in user memory
    uint8_t* block;            // the rest of the user range, all of it mapped
    uint32_t block_size;
    uint8_t* kernel;           // kernel memory a request must not touch

    target() : m(fuzz::machine()), user(m)
    {
        RegService("DISPLAY", handle_display_request);
        // An address inside the user range is then always backed: the driver
        // checks the range, and a page the process never allocated would fault
        // in the process itself, on the real host as here.
        record = static_cast<service_request*>(m.user_alloc(USER_PAGE));
        block_size = static_cast<uint32_t>(m.user_limit() - m.user_base()) - USER_PAGE;
        block = static_cast<uint8_t*>(m.user_alloc(block_size));
        if (!record || !block)
            std::abort();
        kernel = m.ram() + KERNEL_BLOCK;
        drm_fill_in_dev(&drm_static_device, nullptr, &test::gem_counting_driver);
        drm_file_init(&drm_static_file);
    }
};

target& the_target()
{
    static target* t = new target;
    return *t;
}

void* address(FuzzedDataProvider& in, target& t, uint32_t size)
{
    const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t delta = in.ConsumeIntegral<uint8_t>();
    uintptr_t a;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        a = 0;
        break;
    case 1:
        a = at(t.block) + delta % 16;
        break;
    case 2:
        a = at(t.kernel) + delta % 16;
        break;
    case 3:
        a = t.m.user_limit() - size + delta % 8 - 4;   // straddles the end
        break;
    case 4:
        a = t.m.user_base() - delta % 8;
        break;
    case 5:
        a = UINTPTR_MAX - delta;   // wraps with any size
        break;
    case 6:
        a = at(t.block) + t.block_size - delta % 32;   // runs off the end of the range
        break;
    default:
        a = in.ConsumeIntegral<uintptr_t>();
        break;
    }
    return reinterpret_cast<void*>(a);
}

uint32_t block_size(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<uint32_t>(0, 64);
    case 1:
        return 0xFFFFFFFFu - in.ConsumeIntegral<uint8_t>();
    case 2:
        return 0x80000000u;
    default:
        return in.ConsumeIntegral<uint32_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    target& t = the_target();
    fuzz::run_checked("display_request", [&] {
        FuzzedDataProvider in(data, size);
        const bool with_device = in.ConsumeBool();
        display_drm_device = with_device ? &drm_static_device : nullptr;
        display_drm_file = with_device ? &drm_static_file : nullptr;
        if (with_device) {
            for (int i = in.ConsumeIntegralInRange<int>(0, 2); i > 0; --i)
                if (!test::gem_create_with_handle(&drm_static_device, &drm_static_file, 4096))
                    std::abort();
        }

        std::memset(t.kernel, 0xA5, KERNEL_BLOCK_SIZE);
        for (uint32_t n = 0; n < MAX_REQUESTS && in.remaining_bytes(); ++n) {
            service_request r{};
            r.handle = in.ConsumeIntegral<uint32_t>();
            r.code = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, DISPLAY_REQ_COUNT + 1)
                                      : in.ConsumeIntegral<uint32_t>();
            r.input_size = block_size(in);
            r.input = address(in, t, r.input_size);
            r.output_size = block_size(in);
            r.output = address(in, t, r.output_size);
            const auto contents = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
            if (!contents.empty())
                std::memcpy(t.block, contents.data(), contents.size());
            *t.record = r;
            t.user.run([&] { return handle_display_request(t.record); });
        }
        for (size_t i = 0; i < KERNEL_BLOCK_SIZE; ++i)
            if (t.kernel[i] != 0xA5)
                std::abort();   // a request wrote kernel memory

        if (with_device) {
            for (uint32_t handle = 1; handle <= MAX_HANDLE; ++handle)
                drm_gem_handle_delete(&drm_static_file, handle);
            if (test::gem_live_objects != 0)
                std::abort();   // a GEM object outlived every handle and name
        }
    });
    return 0;
}
