// The checks of a CIK microcode image before its words are uploaded and its
// jump table copied: the first byte picks the reader's kind (CP, MEC, RLC,
// SDMA, or a small legacy layout that reaches the jump-table bounds with
// short inputs) and whether the set is new-format; the rest is the image.
// Every word and table entry an accepted image names is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "asic/cik/cik.h"
#include "asic/si/si.h"
#include "device/vazodu_ucode.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/firmware.h"

namespace {

struct layout {
    uint32_t legacy_dwords, legacy_jt_dword;
    bool sdma;   // read by SI's image reader, as the SDMA engines do
};
constexpr layout LAYOUTS[] = {
    {2144, 2048, false},   // PFP, ME, CE
    {4192, 4096, false},   // MEC
    {2048, 0, false},      // RLC of the discrete chips
    {2560, 0, false},      // RLC of the integrated ones
    {1050, 0, true},       // SDMA
    {100, 4, false},       // a jump table inside a short legacy image
};

volatile uint8_t sink;

void touch(const uint8_t* p, uint64_t bytes)
{
    uint8_t x = 0;
    for (uint64_t i = 0; i < bytes; i++)
        x ^= p[i];
    sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const layout& l = LAYOUTS[(selector >> 1) % std::size(LAYOUTS)];
    const bool new_fw = selector & 1;
    data++;
    size--;
    fuzz::run_checked("cik_ucode", [&] {
        // An allocation of exactly the image's size, so a read past it is caught.
        std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
        if (size)
            std::memcpy(image.get(), data, size);
        const firmware_blob blob{static_cast<uint32_t>(size), image.get()};
        if (l.sdma) {
            si_ucode_words words{};
            if (si_ucode_image_words(&blob, new_fw, l.legacy_dwords, vazodu_ucode_print_sdma_hdr, &words) == 0)
                touch(words.data, uint64_t(words.dwords) * 4);
            return;
        }
        cik_ucode u{};
        if (cik_ucode_parse(&blob, new_fw, l.legacy_dwords, l.legacy_jt_dword, &u) != 0)
            return;
        touch(u.words, uint64_t(u.dwords) * 4);
        if (u.jt)
            touch(u.jt, uint64_t(u.jt_dwords) * 4);
    });
    return 0;
}
