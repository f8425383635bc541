// The temperature knob as each generation's sensor reports it: read through
// the register aperture (and the SMC pair from ARUBA on) and decoded the way
// that generation's driver decodes it, the knob's value comes back, with the
// sensor's saturation at its ends.
#include <gtest/gtest.h>

#include <memory>

#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/thermal.h"
#include "sim/host/machine.h"

namespace {

// Boots one machine per family and reads its sensor through the mapped register aperture. `gpu`
// and `regs` belong to the current machine and are stale once `m` is reset.
class Thermal : public ::testing::Test {
protected:
    void boot(uint32_t family)
    {
        // The old machine goes before the new one is built, so two never exist at once.
        m.reset();
        m = std::make_unique<sim::machine>();
        // A copy of the r600 board with only the family replaced; the board table itself stays
        // unchanged.
        sim::boards::board b = *sim::boards::find_board("r600");
        b.family = family;
        gpu = &sim::boards::install(*m, b);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        // The low four bits of a memory BAR are flags, not address.
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, b.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
    }
    void TearDown() override { m.reset(); }

    uint32_t rd(uint32_t offset) { return readl(regs + offset); }
    // An index/data pair: the address written at 0x200 selects what 0x204 returns.
    uint32_t smc(uint32_t address)
    {
        writel(address, regs + 0x200);
        return readl(regs + 0x204);
    }
    // Both ends are inclusive: bits 25 to 16 give ten bits, mask 0x3FF. The field must be narrower
    // than 32 bits.
    static uint32_t bits(uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }
    // Moves the field's sign bit to bit 31 and shifts back arithmetically: nine bits 0x1F6 become
    // -10.
    static int sign_extend(uint32_t v, unsigned width) { return int(v << (32 - width)) >> (32 - width); }

    // Millidegrees, as the family's driver works them out of its sensor.
    int read_as_driver(uint32_t family)
    {
        if (family <= 34)
            return sign_extend(bits(rd(0x7F4), 8, 0), 9) * 1000;
        // Half degrees: 57 °C reads 114, and 114 x 500 = 57000. Bit 9 marks a value too hot to
        // show, and bit 8 is the sign.
        if (family <= 38) {
            const uint32_t t = bits(rd(0x740), 25, 16);
            if (t & 0x200)
                return 127500;
            return t & 0x100 ? sign_extend(t, 9) * 500 : int(t & 0xFF) * 500;
        }
        // Has to come before the test for 50 and below, as do 44 to 46. The offset is nine bits
        // with its sign in bit 13, hence the 512 taken off.
        if (family == 41) {
            const uint32_t offset = rd(0x72C);
            const int o = int(bits(offset, 13, 5)), t = int(bits(rd(0x760), 9, 1));
            return (offset & (1u << 13) ? o + t - 512 : o + t) * 1000;
        }
        // Biased by 49: 57 °C reads 106, and a reading of 0 means -49 °C.
        if (family >= 44 && family <= 46)
            return int(bits(rd(0x678), 7, 0)) * 1000 - 49000;
        if (family <= 50) {
            const uint32_t s = bits(rd(0x740), 26, 16);
            if (s & 0x400)
                return -128000;
            if (s & 0x200)
                return 127500;
            return s & 0x100 ? sign_extend(s & 0x1FF, 9) * 500 : int(s & 0xFF) * 500;
        }
        // Eighths of a degree with the same bias: (57 + 49) x 8 = 848, and 848 >> 3 = 106.
        if (family == 51)
            return (int(bits(smc(0x1F390), 10, 0) >> 3) - 49) * 1000;
        // Nine bits without a sign, so -5 °C comes back as 0.
        if (family <= 56)
            return int(bits(rd(0x714), 17, 9)) * 1000;
        if (family == 58 || family == 59 || family == 61) {
            const uint32_t v = smc(0xC0300E0C);
            // A raw 0 is taken as 0 degrees and not as -49.
            return v ? int(v / 8) * 1000 - 49000 : 0;
        }
        return int(bits(smc(0xC0300014), 17, 9)) * 1000;
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
};

TEST_F(Thermal, EachGenerationsSensorReadsTheKnob)
{
    struct sensor_case {
        const char* name;
        uint32_t family;
        int celsius;
        int millidegrees;
    };
    const sensor_case cases[] = {
        {"RV620", 31, 57, 57000},          {"RV620, below zero", 31, -10, -10000},
        {"RV730", 36, 57, 57000},          {"RV730, too hot to tell", 36, 140, 127500},
        {"RV730, below zero", 36, -20, -20000},
        {"CYPRESS", 42, 57, 57000},        {"CYPRESS, too hot", 42, 200, 127500},
        {"CYPRESS, too cold", 42, -200, -128000}, {"CYPRESS, below zero", 42, -20, -20000},
        {"JUNIPER", 41, 57, 57000},        {"JUNIPER, below zero", 41, -20, -20000},
        {"SUMO", 45, 57, 57000},           {"SUMO, -49", 45, -49, -49000},
        {"CAYMAN", 50, 57, 57000},         {"ARUBA", 51, 57, 57000},
        {"TAHITI", 52, 57, 57000},         {"TAHITI, no negative readings", 52, -5, 0},
        {"BONAIRE", 57, 57, 57000},        {"KAVERI", 58, 57, 57000},
        {"HAWAII", 60, 95, 95000},
    };
    for (const sensor_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.family);
        sim::gpu::set_temperature(*gpu, c.celsius);
        EXPECT_EQ(read_as_driver(c.family), c.millidegrees);
        // The knob keeps the value it was given even where the sensor saturates: 140 stays 140
        // while the driver reads 127500.
        EXPECT_EQ(gpu->temperature(), c.celsius);
    }
}

}  // namespace
