// A device record in front of a plain register file: a trapped register
// aperture whose registers keep what is written, log every access in order,
// and can have bits stuck. Enough for the core's own register work (the
// accessors, the BIOS fetch's register dance, the posting check) without a
// GPU model behind it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/memory.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/host/machine.h"

namespace regfile_test {

struct reg_access {
    bool write;
    uint32_t offset;
    uint32_t value;
    unsigned size;
    friend bool operator==(const reg_access&, const reg_access&) = default;
};

inline reg_access rd(uint32_t offset, uint32_t value, unsigned size = 4) { return {false, offset, value, size}; }
inline reg_access wr(uint32_t offset, uint32_t value, unsigned size = 4) { return {true, offset, value, size}; }

inline std::ostream& operator<<(std::ostream& os, const reg_access& a)
{
    return os << (a.write ? "write " : "read ") << std::hex << "0x" << a.offset << " = 0x" << a.value << std::dec
              << " (" << a.size << ")";
}

// The MM_INDEX/MM_DATA pair at the start reaches every register, as on the
// chip; everything else is plain storage.
class register_file {
public:
    static constexpr uint32_t MM_INDEX = 0x0;
    static constexpr uint32_t MM_DATA = 0x4;

    uint32_t read(uint32_t offset, unsigned size)
    {
        std::lock_guard<std::mutex> l(lock_);
        const uint32_t target = offset == MM_DATA ? value_locked(MM_INDEX) : offset & ~3u;
        uint32_t v = value_locked(target) >> (8 * (offset & 3));
        if (size < 4)
            v &= (1u << (8 * size)) - 1;
        log_.push_back(rd(offset, v, size));
        return v;
    }
    void write(uint32_t offset, uint32_t value, unsigned size)
    {
        std::lock_guard<std::mutex> l(lock_);
        log_.push_back(wr(offset, value, size));
        const uint32_t word = offset == MM_DATA ? value_locked(MM_INDEX) : offset & ~3u;
        const uint32_t shift = 8 * (offset & 3);
        const uint32_t mask = size < 4 ? ((1u << (8 * size)) - 1) << shift : 0xFFFFFFFFu;
        regs_[word] = (regs_[word] & ~mask) | ((value << shift) & mask);
    }

    // Test side: no log entry.
    void set(uint32_t offset, uint32_t value)
    {
        std::lock_guard<std::mutex> l(lock_);
        regs_[offset] = value;
    }
    uint32_t get(uint32_t offset)
    {
        std::lock_guard<std::mutex> l(lock_);
        return value_locked(offset);
    }
    // Reads of `offset` return `value` in the bits of `mask`, whatever is written.
    void stick(uint32_t offset, uint32_t mask, uint32_t value)
    {
        std::lock_guard<std::mutex> l(lock_);
        stuck_[offset] = {mask, value};
    }
    std::vector<reg_access> log()
    {
        std::lock_guard<std::mutex> l(lock_);
        return log_;
    }
    void reset()
    {
        std::lock_guard<std::mutex> l(lock_);
        regs_.clear();
        stuck_.clear();
        log_.clear();
    }
    void clear_log()
    {
        std::lock_guard<std::mutex> l(lock_);
        log_.clear();
    }
    size_t reads_of(uint32_t offset)
    {
        std::lock_guard<std::mutex> l(lock_);
        size_t n = 0;
        for (const reg_access& a : log_)
            n += !a.write && a.offset == offset;
        return n;
    }
    bool touched(uint32_t offset)
    {
        std::lock_guard<std::mutex> l(lock_);
        for (const reg_access& a : log_)
            if (a.offset == offset)
                return true;
        return false;
    }

private:
    uint32_t value_locked(uint32_t word)
    {
        uint32_t v = regs_.count(word) ? regs_[word] : 0;
        if (auto it = stuck_.find(word); it != stuck_.end())
            v = (v & ~it->second.first) | (it->second.second & it->second.first);
        return v;
    }

    std::mutex lock_;
    std::map<uint32_t, uint32_t> regs_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> stuck_;
    std::vector<reg_access> log_;
};

// The device in the machine's slot: its registers are the fixture's register
// files (the aperture's, the I/O BAR's), and it logs the configuration writes
// it sees.
class register_device : public sim::device_model {
public:
    struct plan {
        uint16_t device_id;
        uint32_t aperture;
        int bar;
        uint16_t io_bytes;   // 0: no I/O BAR
        int io_bar;
    };
    register_device(const plan& p, register_file& regs, register_file& ports, register_file& config)
        : plan_(p), regs_(regs), ports_(ports), config_(config)
    {
    }

    void declare(sim::model_layout& l) override
    {
        l.function(0).set_ids(VAZODU_PCI_VENDOR_ID, plan_.device_id, 0x030000, 0);
        l.register_bar(0, plan_.bar, plan_.aperture);
        if (plan_.io_bytes)
            l.io_bar(0, plan_.io_bar, plan_.io_bytes);
    }
    uint32_t mmio_read(uint8_t, int, uint32_t offset, unsigned size) override { return regs_.read(offset, size); }
    void mmio_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned size) override
    {
        regs_.write(offset, value, size);
    }
    uint32_t port_read(uint8_t, int, uint32_t offset, unsigned size) override { return ports_.read(offset, size); }
    void port_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned size) override
    {
        ports_.write(offset, value, size);
    }
    void config_write(uint8_t, uint32_t reg, uint32_t value, unsigned size) override
    {
        config_.write(reg, value, size);
    }

private:
    plan plan_;
    register_file& regs_;
    register_file& ports_;
    register_file& config_;
};

// One machine, one GPU function with the register file behind BAR 2 (or the
// given BAR), and a device record that reaches it.
class device_fixture : public ::testing::Test {
protected:
    static constexpr uint8_t GPU_BUS = 1;
    static constexpr uint8_t GPU_DEVFN = 0;

    // The next device has an I/O BAR of `bytes` ports in front of a register
    // file of its own.
    void with_io_bar(uint16_t bytes, int bar = 4)
    {
        io_bytes = bytes;
        io_bar = bar;
    }

    void make_device(uint32_t family, uint32_t flags = 0, uint16_t device_id = 0x9400,
                     uint32_t aperture = 64 << 10, int bar = 2)
    {
        regs.reset();
        ports.reset();
        config_space.reset();
        m = std::make_unique<sim::machine>();
        m->install(std::make_unique<register_device>(register_device::plan{device_id, aperture, bar, io_bytes, io_bar},
                                                     regs, ports, config_space),
                   {GPU_BUS, 0, 11});
        sim::pci_function& fn = *m->find_pci(GPU_BUS, GPU_DEVFN);
        const uint32_t phys = fn.get(PCI_BASE_ADDRESS[bar]) & ~0xFu;

        pdev.vendor = VAZODU_PCI_VENDOR_ID;
        pdev.device = device_id;
        pdev.busnr = GPU_BUS;
        pdev.devfn = GPU_DEVFN;
        pdev.resource[bar] = {phys, phys + aperture - 1, IORESOURCE_MEM};
        ddev.pdev = &pdev;
        function = &fn;

        rdev = std::make_unique<vazodu_device>();
        ddev.dev_private = rdev.get();
        rdev->ddev = &ddev;
        rdev->pdev = &pdev;
        rdev->family = family;
        rdev->flags = family | flags;
        rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
        rdev->rmmio_base = phys;
        rdev->rmmio_size = aperture;
        rdev->rmmio = map_io_uncached(phys, aperture);
        ASSERT_NE(rdev->rmmio, nullptr);
        if (io_bytes) {
            const uint16_t port = static_cast<uint16_t>(fn.get(PCI_BASE_ADDRESS[io_bar]) & ~3u);
            pdev.resource[io_bar] = {port, uint32_t(port + io_bytes - 1), IORESOURCE_IO};
            rdev->rio_mem = pci_io_cookie(port);
            rdev->rio_mem_size = io_bytes;
        }
    }

    void TearDown() override
    {
        if (rdev && rdev->rmmio)
            unmap_io(rdev->rmmio);
        rdev.reset();
        m.reset();
    }

    register_file regs;
    register_file ports;
    register_file config_space;   // the configuration writes the device saw
    uint16_t io_bytes = 0;
    int io_bar = 4;
    std::unique_ptr<sim::machine> m;
    sim::pci_function* function = nullptr;
    std::unique_ptr<vazodu_device> rdev;
    drm_device ddev{};
    pci_device pdev{};
};

}  // namespace regfile_test
