// What the SI RLC and CP tests share: tahiti's model under the test family,
// a trace of the register writes the model took, and microcode images of
// either form built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/vazodu.h"
#include "device/vazodu_ucode.h"
#include "host/firmware.h"
#include "host/lib/reg.h"
#include "sim/gpu/device.h"
#include "tests/device/test_family.h"

namespace si_test {

using write = std::pair<uint32_t, uint32_t>;   // register, value

// Records every write the model takes to the registers named, in order,
// and passes it on to what handled it before (put back at the end).
class write_trace {
public:
    write_trace(sim::gpu::device& gpu, std::initializer_list<uint32_t> regs) : regs_(gpu.regs())
    {
        sim::gpu::register_file& r = regs_;
        for (uint32_t reg : regs) {
            auto before = r.write_handler(reg32{reg});
            saved_.emplace_back(reg, before);
            r.on_write(reg32{reg}, [this, &r, reg, before](uint32_t v) {
                writes.emplace_back(reg, v);
                if (before)
                    before(v);
                else
                    r.set(reg32{reg}, v);
            });
        }
    }
    ~write_trace()
    {
        for (auto& [reg, before] : saved_)
            regs_.on_write(reg32{reg}, before);
    }
    write_trace(const write_trace&) = delete;
    write_trace& operator=(const write_trace&) = delete;
    // The values written to one register, in order.
    std::vector<uint32_t> to(uint32_t reg) const
    {
        std::vector<uint32_t> v;
        for (const write& w : writes)
            if (w.first == reg)
                v.push_back(w.second);
        return v;
    }
    std::vector<write> writes;

private:
    sim::gpu::register_file& regs_;
    std::vector<std::pair<uint32_t, sim::gpu::register_file::write_fn>> saved_;
};

// A firmware blob over bytes the test owns.
struct image {
    std::vector<uint8_t> bytes;
    firmware_blob blob{};
    std::vector<uint32_t> words;   // what the engine should receive

    const firmware_blob* get()
    {
        blob = {static_cast<uint32_t>(bytes.size()), bytes.data()};
        return &blob;
    }
};

// A legacy image of `dwords` big-endian words.
inline std::unique_ptr<image> legacy_image(uint32_t dwords, uint32_t seed)
{
    auto im = std::make_unique<image>();
    for (uint32_t i = 0; i < dwords; ++i) {
        const uint32_t w = seed * 0x9E3779B9u + i * 0x01000193u;
        im->words.push_back(w);
        for (int k = 3; k >= 0; --k)
            im->bytes.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    return im;
}

// A new-format image: the common header, padding, then `dwords`
// little-endian words; `offset` and `size` override the header's payload
// fields (0: the real ones).
inline std::unique_ptr<image> new_format_image(uint32_t dwords, uint32_t seed, uint32_t offset = 0,
                                               uint32_t size = 0)
{
    constexpr uint32_t PAYLOAD_AT = 0x100;
    auto im = std::make_unique<image>();
    im->bytes.resize(PAYLOAD_AT + dwords * 4);
    common_firmware_header h{};
    h.size_bytes = static_cast<uint32_t>(im->bytes.size());
    h.header_size_bytes = sizeof h;
    h.header_version_major = 1;
    h.ucode_size_bytes = size ? size : dwords * 4;
    h.ucode_array_offset_bytes = offset ? offset : PAYLOAD_AT;
    std::memcpy(im->bytes.data(), &h, sizeof h);
    for (uint32_t i = 0; i < dwords; ++i) {
        const uint32_t w = seed * 0x85EBCA6Bu + i * 0xC2B2AE35u;
        im->words.push_back(w);
        std::memcpy(im->bytes.data() + PAYLOAD_AT + 4 * i, &w, 4);
    }
    return im;
}

// The words of a built-in legacy image (the ones the model runs its engine
// on), as that image or wrapped in a new-format image.
inline std::unique_ptr<image> builtin_image(const char* name, bool new_format)
{
    const firmware_blob* fw = nullptr;
    EXPECT_EQ(load_firmware(&fw, name, nullptr), 0) << name;
    if (!fw)
        return std::make_unique<image>();
    std::vector<uint32_t> words(fw->size / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(fw->data[4 * i]) << 24 | uint32_t(fw->data[4 * i + 1]) << 16
                   | uint32_t(fw->data[4 * i + 2]) << 8 | fw->data[4 * i + 3];
    std::unique_ptr<image> im;
    if (new_format) {
        im = new_format_image(static_cast<uint32_t>(words.size()), 0);
        std::memcpy(im->bytes.data() + (im->bytes.size() - words.size() * 4), words.data(), words.size() * 4);
    } else {
        im = std::make_unique<image>();
        im->bytes.assign(fw->data, fw->data + fw->size);
    }
    im->words = words;
    free_firmware(fw);
    return im;
}

// Tahiti's model driven by the test family, its driver loaded.
class tahiti : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load(cmdline);
        ASSERT_NE(rdev, nullptr) << b.log();
        saved = {rdev->family, rdev->cg_flags, rdev->pg_flags, rdev->has_uvd, rdev->new_fw, rdev->me_fw,
                 rdev->pfp_fw, rdev->ce_fw, rdev->rlc_fw, rdev->rlc, rdev->si};
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        rdev->family = saved.family;
        rdev->cg_flags = saved.cg_flags;
        rdev->pg_flags = saved.pg_flags;
        rdev->has_uvd = saved.has_uvd;
        rdev->new_fw = saved.new_fw;
        rdev->me_fw = saved.me_fw;
        rdev->pfp_fw = saved.pfp_fw;
        rdev->ce_fw = saved.ce_fw;
        rdev->rlc_fw = saved.rlc_fw;
        rdev->rlc = saved.rlc;
        rdev->si = saved.si;
    }
    uint32_t reg(uint32_t offset) { return b.gpu().get(reg32{offset}); }
    std::string log() const { return b.log(); }

    // With a log file, what the driver prints with interrupts off is not
    // kept: a test of those lines sets "" to keep the log on the board.
    const char* cmdline = "-l /boot.log";
    test_family::board b{"tahiti"};
    vazodu_device* rdev = nullptr;
    struct fields {
        uint32_t family, cg_flags, pg_flags;
        bool has_uvd, new_fw;
        const firmware_blob *me_fw, *pfp_fw, *ce_fw, *rlc_fw;
        vazodu_rlc rlc;
        si_config si;
    } saved{};
};

}  // namespace si_test
