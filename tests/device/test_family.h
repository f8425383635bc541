// The test family: a small dispatch table whose rings, GART and interrupt ring
// drive an R600-style GPU model, so the device core can be brought up and
// judged on a board before any real family exists. On boards of families
// with client VMs it also runs a DMA ring and the VM core. Its start-up follows the
// R600 order (memory controller, buffers, GART in a VRAM table, writeback,
// fences, interrupt ring, ring 0 with its ring test).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/vazodu.h"
#include "tools/runner/session.h"

namespace test_family {

inline constexpr uint32_t RING_BYTES = 64 << 10;
inline constexpr uint32_t IH_RING_BYTES = 64 << 10;
inline constexpr uint32_t RPTR_WB_OFFSET = 1024;   // in the writeback page
inline constexpr uint32_t IH_WPTR_WB_OFFSET = 2048;
inline constexpr uint32_t ENGINE_CLOCK = 50000;    // 10 kHz units: 500 MHz
inline constexpr uint32_t MEMORY_CLOCK = 40000;

extern vazodu_asic_ops ops;
extern const vazodu_ring_ops gfx_ring_ops;
// The table of families with client VMs (TAHITI and later): the gfx ring
// runs VM IBs under their VM id and syncs by semaphores, a DMA ring writes
// the page tables, and VM contexts 1 to 15 are programmed as those
// families program them.
extern vazodu_asic_ops vm_ops;
extern const vazodu_ring_ops vm_gfx_ring_ops;
extern const vazodu_ring_ops dma_ring_ops;
// The CIK chips (BONAIRE on): the same with the DMA ring on SDMA engine 0.
extern vazodu_asic_ops cik_ops;

// Suspend, resume and a whole-chip reset through the configuration space,
// for tests of the GPU reset recovery. The tables leave the three slots
// empty or refusing (a reset is refused, as on the real families) until a
// test puts these in; install() takes them out again.
int suspend(vazodu_device* rdev);
int resume(vazodu_device* rdev);
int config_reset(vazodu_device* rdev);

// The table a family gets: cik_ops from BONAIRE on, vm_ops from TAHITI on,
// else ops.
vazodu_asic_ops& ops_for(uint32_t family);

// Puts the table in the slot of the family's group; call between creating
// the machine (which restores the driver's data) and loading the driver.
// With `video` the table also brings up the board's UVD and VCE engines
// (rings 5 to 7) as the families do, after the gfx ring.
// `pcie`: the board's bus, which picks the slot of the families whose table
// depends on it.
void install(uint32_t family, bool video = false, bool pcie = true);

// A board with the test family installed, its driver loaded on demand.
class board {
public:
    explicit board(const char* name = "r600", const sim::machine_config& config = {}, bool video = false);
    // A board of the catalogue changed by the test (another family); it
    // must outlive this.
    explicit board(const sim::boards::board& b, const sim::machine_config& config = {}, bool video = false);
    ~board();

    // Loads the driver; the device, NULL when the load failed.
    vazodu_device* load(const char* cmdline = "-l /boot.log");

    runner::session& session() { return *session_; }
    sim::machine& m() { return session_->m(); }
    sim::gpu::device& gpu() { return session_->gpu(); }
    vazodu_device* rdev() const { return rdev_; }
    std::string log() const { return session_->log_text(); }

private:
    std::unique_ptr<runner::session> session_;
    vazodu_device* rdev_ = nullptr;
};

}  // namespace test_family
