// The walk of a PCI option ROM: the 0x55AA signature, the "PCIR" data
// structure of each image and the chain of images to the last one, inside
// whatever part of the ROM is mapped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/support/fuzz_machine.h"
#include "host/pci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::run_checked("pci_rom", [&] {
        FuzzedDataProvider in(data, size);
        const uint16_t vendor = in.ConsumeIntegral<uint16_t>();
        const uint16_t device = in.ConsumeIntegral<uint16_t>();
        const size_t mapped = in.remaining_bytes();
        // Exactly the mapped size, so a read past the mapping is caught.
        std::unique_ptr<uint8_t[]> rom(new uint8_t[mapped ? mapped : 1]);
        const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
        if (!bytes.empty())
            std::memcpy(rom.get(), bytes.data(), bytes.size());
        pci_device dev{};
        dev.vendor = vendor;
        dev.device = device;
        if (pci_get_rom_size(&dev, rom.get(), mapped) > mapped)
            __builtin_trap();
        pci_check_rom_header(vendor, device, rom.get(), mapped);
    });
    return 0;
}
