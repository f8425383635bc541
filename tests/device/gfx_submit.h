// Request 102 from a simulated user process on a booted board: three
// VRAM buffers (relocation entries COLOUR, DEPTH and SPARE) filled with a
// marker, the GPU's writes guarded to them and the writeback page, and what
// a test reads back. Shared by the graphics submission tests of each family.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "device/bo.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "sim/boards/board.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/gfx_streams.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace gfx_submit_test {

constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;

class gfx_submit : public ::testing::Test {
protected:
    // Boots `board` and makes the three buffers.
    void start(const char* board)
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board(board));
        session->load("-l /boot.log");
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev) << session->log_text();
        ASSERT_TRUE(rdev->accel_working) << session->log_text();
        client = std::make_unique<user_test::display_client>(session->m());
        make_buffers();
    }
    // The three buffers, made again (the earlier ones closed) at `alignment`
    // (0: the create request's default), filled with UNTOUCHED.
    void make_buffers(uint64_t alignment = 0)
    {
        for (uint32_t i = 0; i < 3; ++i) {
            if (handles[i])
                ASSERT_EQ(client->close(handles[i]), 0);
            handles[i] = client->create(TARGET_BYTES, VAZODU_GEM_DOMAIN_VRAM, 0, alignment);
            maps[i] = reinterpret_cast<uint32_t*>(client->map(handles[i]));
            ASSERT_TRUE(maps[i]);
            std::fill(maps[i], maps[i] + TARGET_BYTES / 4, UNTOUCHED);
        }
        session->gpu().clear_faults();
    }
    void TearDown() override
    {
        client.reset();
        session.reset();
    }

    static uint64_t gpu_address(uint32_t handle) { return user_test::gpu_address(handle); }
    // From here on the graphics engine may write only the three buffers and
    // the writeback page (its read pointer and fences).
    void guard()
    {
        std::vector<sim::gpu::gpu_range> allowed{{rdev->wb.gpu_addr, 4096}};
        for (uint32_t h : handles)
            allowed.push_back({gpu_address(h), TARGET_BYTES});
        session->gpu().guard_writes("gfx", allowed);
    }
    // The IB with the three buffers as relocation entries COLOUR, DEPTH and
    // SPARE, and a flags chunk when `flags` has words.
    int submit(const words& ib, std::vector<uint32_t> flags = {})
    {
        const words relocs{handles[COLOUR], 0, VAZODU_GEM_DOMAIN_VRAM, 0, handles[DEPTH], 0, VAZODU_GEM_DOMAIN_VRAM, 0,
                           handles[SPARE],  0, VAZODU_GEM_DOMAIN_VRAM, 0};
        user_test::submission sub{ib, relocs};
        sub.flags = std::move(flags);
        return client->submit(sub);
    }
    int wait_idle(uint32_t handle)
    {
        vazodu_gem_wait_idle w{handle};
        return client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
    }
    // How many leading dwords of the buffer hold `word`, and whether all the
    // rest is untouched.
    uint32_t filled(uint32_t i, uint32_t word, bool* rest_untouched) const
    {
        uint32_t n = 0;
        while (n < TARGET_BYTES / 4 && maps[i][n] == word)
            ++n;
        *rest_untouched = std::all_of(maps[i] + n, maps[i] + TARGET_BYTES / 4, [](uint32_t w) { return w == UNTOUCHED; });
        return n;
    }
    bool untouched() const
    {
        for (const uint32_t* m : maps)
            if (!std::all_of(m, m + TARGET_BYTES / 4, [](uint32_t w) { return w == UNTOUCHED; }))
                return false;
        return true;
    }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<user_test::display_client> client;
    uint32_t handles[3] = {};
    uint32_t* maps[3] = {};
};

}  // namespace gfx_submit_test
