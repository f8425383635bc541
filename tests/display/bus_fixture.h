// A device record in front of the GPU model's display buses (no family
// bring-up): the machine, the model of the given family with its DDC lines,
// i2c engines and AUX engines, and the device fields the bus code reads.
// Tests put monitors and routers on the lines and judge the driver by what
// reached them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/vazodu.h"
#include "display/ddc_regs.h"
#include "display/i2c.h"
#include "framework/drm/core/drm_device.h"
#include "host/memory.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display_buses.h"
#include "sim/host/machine.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/sim/display_bus_gpu.h"

namespace bus_test {

inline constexpr uint32_t APERTURE = sim_test::BUS_GPU_APERTURE;

// The bus record a BIOS gives for a line with these pads.
inline vazodu_i2c_bus_record pad_record(const ddc::pad_regs& p, uint8_t id, bool hw_capable = true, uint32_t hpd = 0)
{
    vazodu_i2c_bus_record r{};
    r.valid = true;
    r.i2c_id = id;
    r.hpd = hpd;
    r.hw_capable = hw_capable;
    r.mask_clk_reg = p.mask.offset;
    r.mask_data_reg = p.mask.offset;
    r.a_clk_reg = p.a.offset;
    r.a_data_reg = p.a.offset;
    r.en_clk_reg = p.en.offset;
    r.en_data_reg = p.en.offset;
    r.y_clk_reg = p.y.offset;
    r.y_data_reg = p.y.offset;
    r.mask_clk_mask = r.a_clk_mask = r.en_clk_mask = r.y_clk_mask = ddc::PAD_CLK.mask();
    r.mask_data_mask = r.a_data_mask = r.en_data_mask = r.y_data_mask = ddc::PAD_DATA.mask();
    return r;
}

// An EDID told apart by its serial byte.
inline std::vector<uint8_t> tagged_edid(uint8_t tag, uint8_t extensions = 1)
{
    std::vector<uint8_t> edid = sim::make_test_edid(extensions);
    edid[12] = tag;
    sim::fix_edid_checksums(edid);
    return edid;
}

class bus_fixture : public ::testing::Test {
protected:
    void make(uint32_t family)
    {
        release();
        m = std::make_unique<sim::machine>();
        const sim_test::bus_gpu g = sim_test::install_bus_gpu(*m, family);
        gpu = g.gpu;
        buses = g.buses;
        const uint32_t phys = g.registers;

        pdev.vendor = VAZODU_PCI_VENDOR_ID;
        pdev.device = 0x9400;
        pdev.busnr = 1;
        pdev.resource[2] = {phys, phys + APERTURE - 1, IORESOURCE_MEM};
        ddev.pdev = &pdev;
        rdev = std::make_unique<vazodu_device>();
        ddev.dev_private = rdev.get();
        rdev->ddev = &ddev;
        rdev->pdev = &pdev;
        rdev->family = family;
        rdev->flags = family;
        rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
        rdev->is_atom_bios = family >= CHIP_RS600;
        rdev->rmmio_base = phys;
        rdev->rmmio_size = APERTURE;
        rdev->rmmio = map_io_uncached(phys, APERTURE);
        ASSERT_NE(rdev->rmmio, nullptr);
        MutexInit(&rdev->dc_hw_i2c_mutex);
        MutexInit(&rdev->pm.mutex);
    }

    void TearDown() override { release(); }

    // One machine at a time: a test that makes several ends the last first.
    void release()
    {
        if (rdev) {
            vazodu_i2c_fini(rdev.get());
            if (rdev->rmmio)
                unmap_io(rdev->rmmio);
        }
        vazodu_hw_i2c = 0;
        rdev.reset();
        m.reset();
    }

    sim::edid_eeprom& monitor(size_t line, std::vector<uint8_t> edid)
    {
        auto& e = buses->keep(std::make_unique<sim::edid_eeprom>(std::move(edid)));
        buses->line(line).attach(e);
        return e;
    }
    // A channel for the record, in the device's table.
    vazodu_i2c_channel* channel(const vazodu_i2c_bus_record& rec, const char* name = "ddc")
    {
        vazodu_i2c_add(rdev.get(), &rec, name);
        return vazodu_i2c_lookup(rdev.get(), &rec);
    }
    // Reads `n` bytes from offset 0 of the EEPROM at 0x50: the messages done.
    int read_edid(i2c_adapter* adap, std::vector<uint8_t>& out, uint16_t n)
    {
        out.assign(n, 0);
        uint8_t offset = 0;
        i2c_msg msgs[] = {{0x50, 0, 1, &offset}, {0x50, I2C_M_RD, n, out.data()}};
        return i2c_transfer(adap, msgs, 2);
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;   // the machine owns it
    sim::gpu::display_buses* buses = nullptr;
    std::unique_ptr<vazodu_device> rdev;
    drm_device ddev{};
    pci_device pdev{};
};

}  // namespace bus_test
