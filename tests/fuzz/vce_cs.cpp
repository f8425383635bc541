// The VCE checker on any user stream. Input: byte 0 picks the family
// (TAHITI, BONAIRE) and, in bit 7, no relocation chunk; byte 1 the buffer
// count (at most 6); one byte per buffer (its pages - 1, low 6 bits; its GPU
// address in MiB); then the IB words, little-endian. Beyond the sanitizers'
// checks: a stream the checker passes names only addresses inside its
// buffers, and a slot is held by one handle at most, failures or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "tests/device/video_stream.h"

namespace {

using namespace video_test;

constexpr uint32_t FAMILIES[] = {CHIP_TAHITI, CHIP_BONAIRE};
constexpr size_t MAX_BUFFERS = 6;

void must(bool ok)
{
    if (!ok)
        abort();
}

// The operand pairs (high, low) a command relocates.
struct pair_at {
    uint32_t code, hi, lo;
};
constexpr pair_at PAIRS[] = {
    {vce::IB_ENCODE, 9, 10},          {vce::IB_ENCODE, 11, 12},          {vce::IB_CONTEXT_BUFFER, 2, 3},
    {vce::IB_BITSTREAM_BUFFER, 2, 3}, {vce::IB_FEEDBACK_BUFFER, 2, 3},
};

void check_reach(const stream& s, const std::vector<buffer>& buffers)
{
    for (size_t i = 0; i < s.user.size();) {
        const uint32_t len = s.user[i] / 4;
        must(len >= 2 && i + len <= s.user.size());
        for (const pair_at& p : PAIRS) {
            if (s.user[i + 1] != p.code)
                continue;
            must(p.hi < len && p.lo < len);
            const buffer& b = buffers.at(s.user[i + p.hi] / VAZODU_CS_RELOC_DW);
            const uint64_t start = uint64_t(s.ib[i + p.hi]) << 32 | s.ib[i + p.lo];
            must(start == b.gpu + s.user[i + p.lo] && start < b.gpu + b.bytes);
        }
        i += len;
    }
}

void check_table(const vazodu_device& rdev)
{
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i)
        for (uint32_t j = i + 1; j < VAZODU_VCE_MAX_HANDLES; ++j)
            must(!rdev.vce.handles[i] || rdev.vce.handles[i] != rdev.vce.handles[j]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t family = FAMILIES[data[0] & 1];
    const bool with_relocs = !(data[0] & 0x80);
    const size_t count = data[1] % (MAX_BUFFERS + 1);
    size_t at = 2;
    if (size < at + count)
        return 0;
    std::vector<buffer> buffers;
    for (size_t i = 0; i < count; ++i, ++at)
        buffers.push_back({(uint64_t(data[at] & 0x3F) + 1) * PAGE, uint64_t(data[at]) << 20});
    std::vector<uint32_t> words((size - at) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + at, words.size() * 4);

    fuzz::machine();
    fuzz::run_checked("vce_cs", [&] {
        auto rdev = make_device(family);
        rdev->vce.handles[2] = 5;
        rdev->vce.filp[2] = reinterpret_cast<drm_file*>(0x1000);
        rdev->vce.img_size[2] = 36864;
        rdev->vce.handles[4] = 6;
        rdev->vce.filp[4] = reinterpret_cast<drm_file*>(0x2000);
        stream s(rdev.get(), words, buffers, reinterpret_cast<drm_file*>(0x1000), with_relocs);
        if (s.parse_vce() == 0)
            check_reach(s, buffers);
        check_table(*rdev);
        must(s.user == words);
    });
    return 0;
}
