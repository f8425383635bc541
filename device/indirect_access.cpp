// The families' index/data accessors of the PLL, memory-controller and PCI
// Express port spaces. Each pair runs with interrupts off, so an interrupt
// handler's own access cannot move the index between the two halves.
#include "device/asic.h"
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace vazodu_regs;

namespace {

// Reaches registers by writing their number to an index register and then moving the value through
// the matching data register. The PLL pair adds chip-dependent workarounds around the data access,
// the memory-controller pairs share one read and one write routine driven by constant
// descriptions, and the PCI Express port routines add read-backs. The index register is the shared
// state: each accessor sets it afresh and must do so before touching the data register, with both
// steps under the same irq_guard.
constexpr uint32_t PLL_DELAY_US = 5000;

// A byte write, so the other three bytes of the index register keep their contents.
void pll_write_index(vazodu_device* rdev, uint8_t index)
{
    writeb(index, static_cast<volatile uint8_t*>(rdev->rmmio) + CLOCK_CNTL_INDEX.offset);
}

// Others need time after a data access, or an index pointing away from the
// PLL registers before the next one.
void pll_errata_after_data(vazodu_device* rdev)
{
    // The 5 ms wait applies to reads as well as writes, and the callers' irq_guard is still held
    // while it runs.
    if (rdev->pll_errata & CHIP_ERRATA_PLL_DELAY)
        delay_us(PLL_DELAY_US);
    if (rdev->pll_errata & CHIP_ERRATA_R300_CG) {
        // The full index is saved, pointed at address 0 with write enable off for a dummy data
        // read, and then put back.
        const uint32_t save = rreg(rdev, CLOCK_CNTL_INDEX);
        wreg(rdev, CLOCK_CNTL_INDEX, save & ~(PLL_ADDR.mask() | PLL_WR_EN));
        (void)rreg(rdev, CLOCK_CNTL_DATA);
        wreg(rdev, CLOCK_CNTL_INDEX, save);
    }
}

}  // namespace

// Some chips return stale PLL data unless the data register and a CRTC
// register are read once after the index changes.
void r100_pll_errata_after_index(vazodu_device* rdev)
{
    // Takes no irq_guard itself; the two accessors below call it with theirs held, between the
    // index and the data access.
    if (rdev->pll_errata & CHIP_ERRATA_PLL_DUMMYREADS) {
        (void)rreg(rdev, CLOCK_CNTL_DATA);
        (void)rreg(rdev, CRTC_GEN_CNTL);
    }
}

uint32_t r100_pll_rreg(vazodu_device* rdev, uint32_t reg)
{
    irq_guard irqs;
    // PLL_WR_EN is left out, so the index byte selects the register for reading only.
    pll_write_index(rdev, static_cast<uint8_t>(PLL_ADDR.make(reg)));
    r100_pll_errata_after_index(rdev);
    // Kept in a local because the errata step that follows may move the index and read the data
    // register again.
    const uint32_t value = rreg(rdev, CLOCK_CNTL_DATA);
    pll_errata_after_data(rdev);
    return value;
}

void r100_pll_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    irq_guard irqs;
    // The write enable travels in the same byte as the address and must be in place before the
    // data register is written.
    pll_write_index(rdev, static_cast<uint8_t>(PLL_ADDR.make(reg) | PLL_WR_EN));
    r100_pll_errata_after_index(rdev);
    wreg(rdev, CLOCK_CNTL_DATA, value);
    pll_errata_after_data(rdev);
}

namespace {

// One memory-controller index/data pair: what the index holds for a read and
// for a write, and what some chips want in it afterwards.
struct mc_pair {
    // The index and data registers of this pair.
    index_data port;
    field addr;
    // ORed into the index beside the address, as write_flags is for writes.
    uint32_t read_flags;
    uint32_t write_flags;
    // Decides whether the two values below are used at all: false leaves the index on the last
    // register, while true with a value of 0 really writes 0.
    bool reset_index;
    uint32_t index_after_read;
    uint32_t index_after_write;
};

// The plainest case: an enable bit for writes and no index write afterwards, so the two zeros at
// the end are not used.
constexpr mc_pair R420_MC_PAIR{R420_MC, R420_MC_IND_ADDR, 0, R420_MC_IND_WR_EN, false, 0, 0};
// Parks the index on the same idle value after reads and writes.
constexpr mc_pair RS400_MC_PAIR{RS400_MC, RS400_NB_MC_ADDR, 0, RS400_NB_MC_IND_WR_EN, true,
                           RS400_NB_MC_INDEX_IDLE, RS400_NB_MC_INDEX_IDLE};
// The CITF_ARB0 bit goes with both directions; a write adds the enable bit to it.
constexpr mc_pair RS600_MC_PAIR{RS600_MC, RS600_MC_ADDR, RS600_MC_IND_CITF_ARB0,
                           RS600_MC_IND_CITF_ARB0 | RS600_MC_IND_WR_EN, false, 0, 0};
// Reads and writes leave different values in the index, which is why the description holds two.
constexpr mc_pair RS690_MC_PAIR{RS690_MC, RS690_MC_ADDR, 0, RS690_MC_IND_WR_EN, true,
                           RS690_MC_INDEX_AFTER_READ, RS690_MC_INDEX_AFTER_WRITE};
// Has a flag for reading as well as one for writing, and clears the index to 0 after either.
constexpr mc_pair RV515_MC_PAIR{RV515_MC, RV515_MC_ADDR, RV515_MC_IND_READ, RV515_MC_IND_WRITE, true,
                           0, 0};
constexpr mc_pair RS780_MC_PAIR{RS780_MC, RS780_MC_ADDR, 0, RS780_MC_IND_WR_EN, true,
                           RS780_MC_INDEX_AFTER_READ, RS780_MC_INDEX_AFTER_WRITE};

uint32_t mc_read(vazodu_device* rdev, const mc_pair& mc, uint32_t reg)
{
    irq_guard irqs;
    wreg(rdev, mc.port.index, mc.addr.make(reg) | mc.read_flags);
    const uint32_t value = rreg(rdev, mc.port.data);
    // Must follow the data read, since moving the index earlier would select another register.
    if (mc.reset_index)
        wreg(rdev, mc.port.index, mc.index_after_read);
    return value;
}

// The address and write flags go in first, then the value; the index is parked last so that the
// data still reaches the chosen register.
void mc_write(vazodu_device* rdev, const mc_pair& mc, uint32_t reg, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, mc.port.index, mc.addr.make(reg) | mc.write_flags);
    wreg(rdev, mc.port.data, value);
    if (mc.reset_index)
        wreg(rdev, mc.port.index, mc.index_after_write);
}

}  // namespace

// The six families below differ only in the description they pass, so a change to mc_read or
// mc_write reaches all of them.
uint32_t r420_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, R420_MC_PAIR, reg); }
void r420_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, R420_MC_PAIR, reg, value); }
uint32_t rs400_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, RS400_MC_PAIR, reg); }
void rs400_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, RS400_MC_PAIR, reg, value); }
uint32_t rs600_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, RS600_MC_PAIR, reg); }
void rs600_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, RS600_MC_PAIR, reg, value); }
uint32_t rs690_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, RS690_MC_PAIR, reg); }
void rs690_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, RS690_MC_PAIR, reg, value); }
uint32_t rv515_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, RV515_MC_PAIR, reg); }
void rv515_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, RV515_MC_PAIR, reg, value); }
uint32_t rs780_mc_rreg(vazodu_device* rdev, uint32_t reg) { return mc_read(rdev, RS780_MC_PAIR, reg); }
void rs780_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { mc_write(rdev, RS780_MC_PAIR, reg, value); }

namespace {

// The index is read back before the data register so the write has landed.
uint32_t pciep_read(vazodu_device* rdev, uint32_t index)
{
    irq_guard irqs;
    wreg(rdev, PCIE_PORT_INDEX, index);
    (void)rreg(rdev, PCIE_PORT_INDEX);
    return rreg(rdev, PCIE_PORT_DATA);
}

// The first read-back makes sure the index has landed before the data goes out; the last makes the
// data write land before interrupts come back on.
void pciep_write(vazodu_device* rdev, uint32_t index, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, PCIE_PORT_INDEX, index);
    (void)rreg(rdev, PCIE_PORT_INDEX);
    wreg(rdev, PCIE_PORT_DATA, value);
    (void)rreg(rdev, PCIE_PORT_DATA);
}

}  // namespace

// For ports whose index takes the bare register number: reg is written as given, with no mask,
// flags or later reset.
uint32_t index_data_rreg(vazodu_device* rdev, index_data port, uint32_t reg)
{
    irq_guard irqs;
    wreg(rdev, port.index, reg);
    return rreg(rdev, port.data);
}

void index_data_wreg(vazodu_device* rdev, index_data port, uint32_t reg, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, port.index, reg);
    wreg(rdev, port.data, value);
}

uint32_t rv370_pcie_rreg(vazodu_device* rdev, uint32_t reg)
{
    irq_guard irqs;
    // The mask comes from the device record and drops higher bits without an error: with a mask of
    // 0xFF, reg 0x1A2 would select 0xA2.
    wreg(rdev, PCIE_INDEX, reg & rdev->pcie_reg_mask);
    return rreg(rdev, PCIE_DATA);
}

void rv370_pcie_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, PCIE_INDEX, reg & rdev->pcie_reg_mask);
    wreg(rdev, PCIE_DATA, value);
}

uint32_t r600_pciep_rreg(vazodu_device* rdev, uint32_t reg)
{
    // Here reg is placed in the port's address field, whereas the cik pair below hands the whole
    // number to the same helpers unchanged.
    return pciep_read(rdev, R600_PCIE_PORT_ADDR.make(reg));
}

void r600_pciep_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    pciep_write(rdev, R600_PCIE_PORT_ADDR.make(reg), value);
}

uint32_t cik_pciep_rreg(vazodu_device* rdev, uint32_t reg)
{
    return pciep_read(rdev, reg);
}

void cik_pciep_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    pciep_write(rdev, reg, value);
}
