// The checks of a microcode image's common header before its fields are
// printed and its words used.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/vazodu_ucode.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::run_checked("firmware_header", [&] {
        // An allocation of exactly the image's size, so a read past it is caught.
        std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
        if (size)
            std::memcpy(image.get(), data, size);
        const firmware_blob blob{static_cast<uint32_t>(size), image.get()};
        if (vazodu_ucode_validate(&blob) != 0)
            return;
        const auto* header = reinterpret_cast<const common_firmware_header*>(blob.data);
        vazodu_ucode_print_mc_hdr(header);
        vazodu_ucode_print_smc_hdr(header);
        vazodu_ucode_print_gfx_hdr(header);
        vazodu_ucode_print_rlc_hdr(header);
        vazodu_ucode_print_sdma_hdr(header);
    });
    return 0;
}
