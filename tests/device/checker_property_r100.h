// The checker property on one booted board: a stream goes through request
// 102 from a user process with its buffers as relocation entries, each
// buffer between two guard buffers, the graphics engine's reads and writes
// guarded to the buffers (and the writeback page for writes). A refused
// stream must change nothing: no ring write, no writeback word, every
// buffer and guard as before, no model fault. An accepted stream must run
// with no model fault, reads included, and leave the guards as they were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/bo.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "sim/boards/board.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace checker_property {

inline constexpr uint32_t GUARD_BYTES = 4096;
inline constexpr uint32_t GUARD_WORD = 0x6A6A6A6A;
inline constexpr uint32_t BUFFER_WORD = 0xEEEEEEEE;

// What one submission did.
struct run {
    int result = 0;
    bool ring_written = false;
    bool writeback_changed = false;
    bool buffers_changed = false;
    bool guards_changed = false;
    std::vector<sim::gpu::fault> faults;

    bool holds() const
    {
        if (result < 0)
            return !ring_written && !writeback_changed && !buffers_changed && !guards_changed && faults.empty();
        return faults.empty() && !guards_changed;
    }
    std::string why() const
    {
        std::string s = result < 0 ? "refused (" + std::to_string(result) + ")" : "accepted";
        if (ring_written)
            s += ", ring written";
        if (writeback_changed)
            s += ", writeback changed";
        if (buffers_changed && result < 0)
            s += ", a buffer changed";
        if (guards_changed)
            s += ", a guard changed";
        for (const sim::gpu::fault& f : faults)
            s += ", fault: " + std::string(f.engine) + (f.kind == sim::gpu::access::read ? " read" : " write") +
                 " at 0x" + to_hex(f.address);
        return s;
    }
    static std::string to_hex(uint64_t v)
    {
        char b[24];
        snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
        return b;
    }
};

// A booted board with buffers of the given sizes in VRAM, created in order
// (guard, buffer, guard) so that each guard lies next to its buffer.
class board_under_test {
public:
    board_under_test(const char* board, std::span<const uint32_t> sizes)
    {
        session_ = std::make_unique<runner::session>(*sim::boards::find_board(board));
        session_->load("-l /boot.log");
        rdev_ = vazodu_get_device(display_drm_device);
        if (!rdev_ || !rdev_->accel_working) {
            ADD_FAILURE() << board << " did not come up: " << session_->log_text();
            return;
        }
        client_ = std::make_unique<user_test::display_client>(session_->m());
        for (uint32_t bytes : sizes) {
            guards_.push_back(make(GUARD_BYTES, GUARD_WORD));
            buffers_.push_back(make(bytes, BUFFER_WORD));
            guards_.push_back(make(GUARD_BYTES, GUARD_WORD));
        }
        std::vector<sim::gpu::gpu_range> reads, writes{{rdev_->wb.gpu_addr, 4096}};
        for (const buffer& b : buffers_) {
            reads.push_back({b.gpu, b.bytes});
            writes.push_back({b.gpu, b.bytes});
        }
        session_->gpu().guard_writes("gfx", writes);
        session_->gpu().guard_reads("gfx", reads);
        session_->gpu().clear_faults();
    }
    ~board_under_test()
    {
        client_.reset();
        session_.reset();
    }
    bool ready() const { return client_ && !buffers_.empty(); }
    vazodu_device* rdev() const { return rdev_; }
    runner::session& session() { return *session_; }

    // The stream with the buffers as relocation entries 0, 1, ...
    run submit(const std::vector<uint32_t>& ib)
    {
        std::vector<uint32_t> relocs;
        for (const buffer& b : buffers_)
            relocs.insert(relocs.end(), {b.handle, 0, VAZODU_GEM_DOMAIN_VRAM, 0});
        // Copies into storage kept across submissions: hundreds of runs
        // under the sanitizer's quarantine would otherwise exhaust a 32-bit
        // address space.
        before_.resize(buffers_.size());
        for (size_t i = 0; i < buffers_.size(); ++i)
            before_[i].assign(buffers_[i].map, buffers_[i].map + buffers_[i].bytes / 4);
        wb_before_.assign(rdev_->wb.wb, rdev_->wb.wb + 1024);
        const sim::gpu::engine_status ring = session_->gpu().engine("gfx");

        run out;
        out.result = client_->submit({ib, relocs});
        client_->release_blocks();
        if (out.result >= 0) {
            vazodu_gem_wait_idle w{buffers_[0].handle};
            client_->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
        }
        const sim::gpu::engine_status after = session_->gpu().engine("gfx");
        out.ring_written = after.wptr != ring.wptr;
        out.writeback_changed = !std::equal(wb_before_.begin(), wb_before_.end(), rdev_->wb.wb);
        for (size_t i = 0; i < buffers_.size(); ++i)
            out.buffers_changed |= !std::equal(before_[i].begin(), before_[i].end(), buffers_[i].map);
        for (const buffer& g : guards_)
            out.guards_changed |= !std::all_of(g.map, g.map + g.bytes / 4, [](uint32_t w) { return w == GUARD_WORD; });
        out.faults = session_->gpu().faults();
        session_->gpu().clear_faults();
        return out;
    }
    // The end of what the driver printed, for a failure's message.
    std::string log_tail() const
    {
        const std::string log = session_->log_text();
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }

private:
    struct buffer {
        uint32_t handle;
        uint32_t bytes;
        uint32_t* map;
        uint64_t gpu;
    };
    buffer make(uint32_t bytes, uint32_t word)
    {
        buffer b{client_->create(bytes, VAZODU_GEM_DOMAIN_VRAM), bytes, nullptr, 0};
        b.map = reinterpret_cast<uint32_t*>(client_->map(b.handle));
        if (!b.map) {
            ADD_FAILURE() << "buffer of " << bytes << " bytes not mapped";
            return b;
        }
        std::fill(b.map, b.map + bytes / 4, word);
        drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, b.handle);
        if (obj) {
            b.gpu = vazodu_bo_gpu_offset(vazodu_bo_from_gem(obj));
            drm_gem_object_unreference_unlocked(obj);
        }
        return b;
    }

    std::unique_ptr<runner::session> session_;
    vazodu_device* rdev_ = nullptr;
    std::unique_ptr<user_test::display_client> client_;
    std::vector<buffer> buffers_;
    std::vector<buffer> guards_;
    std::vector<std::vector<uint32_t>> before_;
    std::vector<uint32_t> wb_before_;
};

}  // namespace checker_property
