// What the GPU model needs of the simulated machine, in one place: its BARs
// and option ROM, DMA that honours bus mastering and its interrupt line. Everything else of the model reaches the machine through this class
// only, so a change of the machine's device interface stays in this file.
//
// Threading: the register and port callbacks run on whichever thread made the
// access (driver threads, the interrupt thread), with or without the CPU
// lock; the model serialises them itself.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "host/pci.h"
#include "sim/host/machine.h"

namespace sim::gpu {

class host_link {
public:
    host_link(machine& m, pci_function& f, uint8_t irq_line) : m_(m), f_(f), irq_line_(irq_line) {}

    // Plain memory behind a BAR (VRAM): the model's own view of the same bytes.
    uint8_t* memory_bar(int bar, uint32_t size, bool is64)
    {
        m_.add_memory_bar(f_, bar, size, is64);
        return m_.bar_memory(f_, bar);
    }
    void register_bar(int bar, uint32_t size, bool is64, mmio_ops ops) { m_.add_mmio_bar(f_, bar, size, std::move(ops), is64); }
    void io_bar(int bar, uint16_t size, io_ops ops) { m_.add_io_bar(f_, bar, size, std::move(ops)); }

    // The option ROM behind BAR 6, `size` bytes, filled from `image` and then
    // with 0xFF as an erased flash part reads.
    void option_rom(uint32_t size, std::span<const uint8_t> image)
    {
        std::vector<uint8_t> bytes(size, 0xFF);
        std::copy_n(image.begin(), std::min<size_t>(image.size(), size), bytes.begin());
        m_.set_option_rom(f_, bytes);
        rom_ = m_.bar_memory(f_, 6);
        rom_size_ = size;
    }
    // Rewrites what the ROM reads as (the machine maps ROM contents read-only
    // for the CPU; the chip behind it changes them).
    void rom_contents(std::span<const uint8_t> image)
    {
        if (!rom_)
            return;
        if (mprotect(rom_, rom_size_, PROT_READ | PROT_WRITE) != 0) {
            std::perror("sim::gpu: option ROM");
            std::abort();
        }
        const size_t n = std::min<size_t>(image.size(), rom_size_);
        if (n)
            std::memcpy(rom_, image.data(), n);
        std::memset(rom_ + n, 0xFF, rom_size_ - n);
        mprotect(rom_, rom_size_, PROT_READ);
    }

    // DMA by bus address; false, with nothing moved, while the driver has not
    // enabled bus mastering or when the range is neither RAM nor device memory.
    bool bus_master() const { return f_.get(PCI_COMMAND) & PCI_COMMAND_MASTER.mask(); }
    bool dma_read(uint64_t bus, void* dst, size_t n) const { return bus_master() && m_.read_phys(bus, dst, n); }
    bool dma_write(uint64_t bus, const void* src, size_t n) { return bus_master() && m_.write_phys(bus, src, n); }

    // The interrupt line is level-triggered; every new event raises it again so
    // that a line already high is delivered once more.
    void raise_irq() { m_.raise_irq(irq_line_); }
    void lower_irq() { m_.lower_irq(irq_line_); }

private:
    machine& m_;
    pci_function& f_;
    uint8_t irq_line_;
    uint8_t* rom_ = nullptr;
    uint32_t rom_size_ = 0;
};

}  // namespace sim::gpu
