// The UVD checker on any user stream. Input: byte 0 picks the family
// (CYPRESS, PALM, TAHITI, BONAIRE) and, in bit 7, no relocation chunk; byte
// 1 the buffer count (at most 6); one byte per buffer (its pages - 1, low 6
// bits; its GPU address in MiB); 128 bytes of message placed at the start
// of every buffer; then the IB words, little-endian. Beyond the sanitizers'
// checks: a stream the checker passes names only addresses inside its
// buffers, and no handle ever holds two slots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "tests/device/video_stream.h"

namespace {

using namespace video_test;

constexpr uint32_t FAMILIES[] = {CHIP_CYPRESS, CHIP_PALM, CHIP_TAHITI, CHIP_BONAIRE};
constexpr size_t MAX_BUFFERS = 6;
constexpr size_t MESSAGE_BYTES = 128;

void must(bool ok)
{
    if (!ok)
        abort();
}

void check_reach(const stream& s, const std::vector<buffer>& buffers)
{
    uint32_t data0 = 0, data1 = 0;
    for (size_t i = 0; i < s.user.size();) {
        const uint32_t h = s.user[i];
        if (h >> 30 == 2) {
            ++i;
            continue;
        }
        must(h >> 30 == 0);
        const uint32_t count = ((h >> 16) & 0x3FFF) + 1;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t idx = static_cast<uint32_t>(i + 1 + k);
            const uint32_t reg = ((h & 0xFFFF) << 2) + 4 * k;
            if (reg == uvd::GPCOM_VCPU_DATA0.offset)
                data0 = idx;
            else if (reg == uvd::GPCOM_VCPU_DATA1.offset)
                data1 = idx;
            else if (reg == uvd::GPCOM_VCPU_CMD.offset) {
                const buffer& b = buffers.at(s.user[data1] / VAZODU_CS_RELOC_DW);
                const uint64_t start = uint64_t(s.ib[data1]) << 32 | s.ib[data0];
                must(start == b.gpu + s.user[data0] && start >= b.gpu);
                if ((s.user[idx] >> 1) < 4)
                    must(start < b.gpu + b.bytes);
            }
        }
        i += count + 1;
    }
}

void check_table(const vazodu_device& rdev)
{
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i)
        for (uint32_t j = i + 1; j < VAZODU_UVD_MAX_HANDLES; ++j)
            must(!rdev.uvd.handles[i] || rdev.uvd.handles[i] != rdev.uvd.handles[j]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t family = FAMILIES[data[0] & 3];
    const bool with_relocs = !(data[0] & 0x80);
    const size_t count = data[1] % (MAX_BUFFERS + 1);
    size_t at = 2;
    if (size < at + count + MESSAGE_BYTES)
        return 0;
    std::vector<buffer> buffers;
    for (size_t i = 0; i < count; ++i, ++at)
        buffers.push_back({(uint64_t(data[at] & 0x3F) + 1) * PAGE, uint64_t(data[at]) << 20});
    const uint8_t* message = data + at;
    at += MESSAGE_BYTES;
    std::vector<uint32_t> words((size - at) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + at, words.size() * 4);

    fuzz::machine();   // the debug board the checker's messages go to
    fuzz::run_checked("uvd_cs", [&] {
        auto rdev = make_device(family);
        // A session of this client's and one of another's, behind free slots.
        rdev->uvd.handles[3] = 5;
        rdev->uvd.filp[3] = reinterpret_cast<drm_file*>(0x1000);
        rdev->uvd.handles[6] = 6;
        rdev->uvd.filp[6] = reinterpret_cast<drm_file*>(0x2000);
        stream s(rdev.get(), words, buffers, reinterpret_cast<drm_file*>(0x1000), with_relocs);
        for (size_t i = 0; i < buffers.size(); ++i)
            std::memcpy(s.bytes(i), message, MESSAGE_BYTES);
        if (s.parse_uvd() == 0)
            check_reach(s, buffers);
        check_table(*rdev);
        must(s.user == words);
    });
    return 0;
}
