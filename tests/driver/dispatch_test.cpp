#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/dispatch.h"
#include "driver/entry.h"
#include "framework/drm/core/drm_device.h"
#include "host/pci.h"
#include "sim/host/machine.h"

namespace {

// Where a request block points.
enum class where {
    none,        // NULL
    user,        // a fresh user block of the given size
    kernel,      // kernel memory (RAM of the machine)
    past_user,   // starts in user memory, runs past its end
    wrapping,    // start + size wraps around a 32-bit address space (at 64 bits a
                 // 32-bit size cannot wrap from the user range: it runs past its end)
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        ASSERT_NE(RegService("DISPLAY", handle_display_request), 0u);
        kernel_block = m->ram() + 0x200000;
        std::memset(kernel_block, 0xA5, 64);
    }
    void TearDown() override { m.reset(); }

    void* address(where w, uint32_t size)
    {
        switch (w) {
        case where::none:
            return nullptr;
        case where::user: {
            auto* p = static_cast<uint8_t*>(m->user_alloc(size ? size : 1));
            std::memset(p, 0xEE, size);
            blocks.push_back(p);
            return p;
        }
        case where::kernel:
            return kernel_block;
        case where::past_user:
            return reinterpret_cast<void*>(m->user_limit() - size / 2);
        case where::wrapping:
            return reinterpret_cast<void*>(m->user_base() + 16);
        }
        return nullptr;
    }

    int call(uint32_t code, where in, uint32_t in_size, where out, uint32_t out_size)
    {
        if (in == where::wrapping)
            in_size = 0xFFFFFFF8u;
        if (out == where::wrapping)
            out_size = 0xFFFFFFF8u;
        const service_request r{0, code, address(in, in_size), in_size, address(out, out_size), out_size};
        last = r;
        return m->call_service("DISPLAY", r);
    }

    bool kernel_untouched() const
    {
        for (int i = 0; i < 64; ++i)
            if (kernel_block[i] != 0xA5)
                return false;
        return true;
    }

    std::unique_ptr<sim::machine> m;
    uint8_t* kernel_block = nullptr;
    std::vector<uint8_t*> blocks;
    service_request last{};
};

struct request_case {
    uint32_t code;
    where in;
    uint32_t in_size;
    where out;
    uint32_t out_size;
    int result;
};

TEST_F(Dispatch, SizesPointersAndUnservedCodes)
{
    using enum where;
    constexpr request_case cases[] = {
        // version: output block of exactly 4 bytes in user memory
        {DISPLAY_REQ_GET_VERSION, none, 0, user, 4, 0},
        {DISPLAY_REQ_GET_VERSION, none, 0, user, 8, -1},
        {DISPLAY_REQ_GET_VERSION, none, 0, user, 3, -1},
        {DISPLAY_REQ_GET_VERSION, none, 0, none, 4, -1},
        {DISPLAY_REQ_GET_VERSION, none, 0, kernel, 4, -1},
        {DISPLAY_REQ_GET_VERSION, none, 0, past_user, 4, -1},
        // driver version: input block of at least 28 bytes
        {DISPLAY_REQ_DRM_VERSION, user, 28, none, 0, 0},
        {DISPLAY_REQ_DRM_VERSION, user, 64, none, 0, 0},
        {DISPLAY_REQ_DRM_VERSION, user, 27, none, 0, -1},
        {DISPLAY_REQ_DRM_VERSION, none, 28, none, 0, -1},
        {DISPLAY_REQ_DRM_VERSION, kernel, 28, none, 0, -1},
        {DISPLAY_REQ_DRM_VERSION, past_user, 28, none, 0, -1},
        {DISPLAY_REQ_DRM_VERSION, wrapping, 0, none, 0, -1},
        // PCI identity: at least 24 bytes, and a device to describe
        {DISPLAY_REQ_PCI_INFO, user, 23, none, 0, -1},
        {DISPLAY_REQ_PCI_INFO, user, 24, none, 0, -1},
        // GEM requests: the input block is required, and as big as the
        // request's argument block
        {DISPLAY_REQ_GEM_CLOSE, none, 8, none, 0, -22},
        {DISPLAY_REQ_GEM_CLOSE, kernel, 8, none, 0, -22},
        {DISPLAY_REQ_GEM_FLINK, past_user, 8, none, 0, -22},
        {DISPLAY_REQ_GEM_OPEN, wrapping, 0, none, 0, -22},
        {DISPLAY_REQ_GEM_CLOSE, user, 7, none, 0, -1},
        {DISPLAY_REQ_GEM_FLINK, user, 4, none, 0, -1},
        {DISPLAY_REQ_GEM_OPEN, user, 15, none, 0, -1},
        // well-formed GEM requests before any device is up are refused
        // (they used to reach the GEM code with a NULL device)
        {DISPLAY_REQ_GEM_CLOSE, user, 8, none, 0, -1},
        {DISPLAY_REQ_GEM_FLINK, user, 8, none, 0, -1},
        {DISPLAY_REQ_GEM_OPEN, user, 16, none, 0, -1},
        // codes nobody serves, and codes whose parts are not built yet
        {95, user, 64, user, 64, -1},
        {96, user, 64, user, 64, -1},
        {101, user, 64, user, 64, -1},
        {110, user, 64, user, 64, -1},
        {0xFFFFFFFFu, user, 64, user, 64, -1},
        {DISPLAY_REQ_LIST_MODES, user, 16, user, 4, -1},
        {DISPLAY_REQ_SET_MODE, user, 16, none, 0, -1},
        {DISPLAY_REQ_CS, none, 0, none, 0, -22},
        {DISPLAY_REQ_INFO, user, 16, none, 0, -1},
    };
    for (const request_case& c : cases) {
        EXPECT_EQ(call(c.code, c.in, c.in_size, c.out, c.out_size), c.result)
            << "code " << c.code << " in " << int(c.in) << "/" << c.in_size << " out " << int(c.out) << "/"
            << c.out_size;
        EXPECT_TRUE(kernel_untouched()) << "code " << c.code;
    }
}

// A DRM device the driver's load did not make carries no GPU: the device
// core's requests refuse it before they look at a handle.
TEST_F(Dispatch, DeviceCoreRequestsNeedTheDriversDevice)
{
    display_drm_device = &drm_static_device;
    display_drm_file = &drm_static_file;
    for (uint32_t code = VAZODU_REQ_GEM_INFO; code <= VAZODU_REQ_GEM_USERPTR; ++code) {
        const bool served = code != 95 && code != 96 && code != 101;
        const bool unimplemented = code == VAZODU_REQ_GEM_PREAD || code == VAZODU_REQ_GEM_PWRITE
                                   || code == VAZODU_REQ_GEM_USERPTR;
        const int expected = !served ? -1 : unimplemented ? -38 : -19;
        EXPECT_EQ(call(code, where::user, 64, where::none, 0), expected) << "code " << code;
        EXPECT_EQ(call(code, where::none, 0, where::none, 0), served ? -22 : -1) << "code " << code;
    }
    EXPECT_TRUE(kernel_untouched());
    display_drm_device = nullptr;
    display_drm_file = nullptr;
}

TEST_F(Dispatch, VersionReplies)
{
    ASSERT_EQ(call(DISPLAY_REQ_GET_VERSION, where::none, 0, where::user, 4), 0);
    uint32_t version;
    std::memcpy(&version, last.output, 4);
    EXPECT_EQ(version, DISPLAY_API_VERSION);

    // The driver version goes into the input block, 28 bytes of it.
    ASSERT_EQ(call(DISPLAY_REQ_DRM_VERSION, where::user, 32, where::user, 28), 0);
    const auto* in = static_cast<const uint8_t*>(last.input);
    driver_version_reply v;
    std::memcpy(&v, in, sizeof v);
    EXPECT_EQ(v.major, 2u);
    EXPECT_EQ(v.minor, 43u);
    EXPECT_EQ(v.patch, 0u);
    EXPECT_EQ(std::memcmp(v.name, "vazodu\0\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(in[28], 0xEE) << "nothing beyond the reply";
    const auto* out = static_cast<const uint8_t*>(last.output);
    EXPECT_EQ(out[0], 0xEE) << "the output block is not the reply block";
}

TEST_F(Dispatch, PciIdentityOfTheDrmDevice)
{
    pci_device pdev{};
    pdev.busnr = 3;
    pdev.devfn = (5 << 3) | 2;
    pdev.vendor = 0x1002;
    pdev.device = 0x6798;
    pdev.revision = 0x81;
    drm_static_device.pdev = &pdev;
    display_drm_device = &drm_static_device;

    ASSERT_EQ(call(DISPLAY_REQ_PCI_INFO, where::user, 24, where::none, 0), 0);
    const auto* in = static_cast<const uint8_t*>(last.input);
    const uint8_t expected[24] = {0, 0, 3, 5, 2, 0, 0x02, 0x10, 0x98, 0x67, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0, 0, 0};
    EXPECT_EQ(std::memcmp(in, expected, 24), 0);
    EXPECT_EQ(call(DISPLAY_REQ_PCI_INFO, where::user, 23, where::none, 0), -1);
    EXPECT_EQ(call(DISPLAY_REQ_PCI_INFO, where::kernel, 24, where::none, 0), -1);
    EXPECT_TRUE(kernel_untouched());
    display_drm_device = nullptr;
}

}  // namespace
