// The register behaviour of each chip generation: a generation installs its
// defaults, the handlers of the registers that act and its engines on a
// device. Families without a generation get the common part only (index/data
// pairs, posted defaults, the ROM switch) and no engines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "asic/r600/dma_tiled.h"
#include "asic/r600/ring_extents.h"
#include "host/lib/reg.h"
#include "sim/gpu/registers.h"

namespace sim::gpu {

class device;
class command_processor;
class register_file;
enum class r600_block : uint8_t;   // sim/gpu/r600/knobs.h

struct generation {
    const char* name;
    uint32_t first_family, last_family;
    void (*install)(device& d);
    // What the system firmware left running, once the display is installed
    // (a boot screen); NULL for nothing.
    void (*power_on)(device& d) = nullptr;
};

// NULL when the family has no generation yet.
const generation* find_generation(uint32_t family);

void install_r600(device& d);
// The RV7xx generation (families 35 to 38) on the R600 model.
void install_rv770(device& d);
// The engine PLL of families 35 to 51: the ROM reader's bypass (0x600) and
// the engine clock multiplexer's update handshake (0x604, status 0x60C).
void install_engine_pll(device& d);
// The Southern Islands generation (families 52 to 56, sim/gpu/si/) on the
// Cayman generation's pieces.
void install_si(device& d);
// The Sea Islands generation (families 57 to 61, sim/gpu/cik/) on the SI
// generation's pieces.
void install_cik(device& d);
// The Cayman generation (families 50 and 51) on the Evergreen generation's
// memory controller, interrupts and display (sim/gpu/cayman/).
void install_cayman(device& d);
// Families 0 to 17: memory controller, PCI or PCIE GART by the board's bus,
// the CP with its ring, IBs and scratch registers, engine status and soft
// reset, the PLL and PCIE spaces' defaults (sim/gpu/r100/).
void install_r100(device& d);
// Families 18 to 26 on the same engines: the family's memory controller and
// GART (RS600's; the PCIE GART of the RV515 and R520 groups), the AVIVO
// display with the legacy interrupt controller (sim/gpu/display.cpp).
void install_r500(device& d);

// Pieces of the R600 generation that later generations share.
// A register that keeps what is written and then tells the model.
void acting(register_file& r, reg32 reg, std::function<void(uint32_t)> act);
// The framebuffer location register of R600 and later (16 MiB units, start in
// bits 15:0, top in 31:16): posted with VRAM from unit `first`, and the
// model's VRAM moves where a write puts it.
void install_fb_location(device& d, reg32 location, uint32_t first);
// VM context 0, the GART, behind the generation's registers.
struct context0_registers {
    reg32 cntl, start, end, base;
};
void install_context0(device& d, const context0_registers& regs);
// The graphics CP "gfx" with its ring, scratch registers and interrupts.
command_processor& install_r600_command_processor(device& d);
// GRBM_STATUS reads the CP busy (and the GUI active) while `busy` says so,
// on top of what it read before: each ring or queue the CP runs adds its own.
void add_cp_busy(register_file& r, std::function<bool()> busy);
void install_r600_interrupt_ring(device& d);
// The draw and streamout packets of the graphics CP and those that set draw
// state, which the engine then keeps (sim/gpu/r600/draw.cpp).
// With `shader_family` (an R600-group family), a draw also reads what that
// group's shaders fetch: constant buffers and textures.
void install_r600_draw(command_processor& cp, uint32_t shader_family = 0);
struct r600_packet_state;   // sim/gpu/r600/knobs.h
// That state, of an engine install_r600_draw set up.
r600_packet_state& r600_packet_state_of(command_processor& cp);
// The global data share of an engine with that state (Evergreen on: CP DMA
// and the GDS packets reach it), 64 KiB.
std::vector<uint32_t>& global_data_share(command_processor& cp);
// Bytes per pixel of the colour formats the render back-ends write (R600
// on), 0 for the rest.
uint32_t colour_format_bytes(uint32_t format);
// Writes `word` over [address, address + bytes) through the CP's memory
// view; the first write that faults ends it (one fault, not one per page).
void fill_gpu_range(command_processor& cp, uint64_t address, uint64_t bytes, uint32_t word);
// The tiled side of a DMA transfer at `base`, reaching the extent its
// geometry gives (asic/r600/dma_tiled.h): the model knows no tiling, so it
// reads the whole extent (or reads and writes it back, for a destination)
// and moves the run at its place in row order. Each stops at the first fault.
bool rewrite_gpu_range(command_processor& cp, uint64_t address, uint64_t bytes);
void dma_copy_from_tiled(command_processor& cp, uint64_t base, const r600::dma_tiled_extent& e, uint64_t dst,
                         uint64_t run);
void dma_copy_to_tiled(command_processor& cp, uint64_t src, uint64_t base, const r600::dma_tiled_extent& e,
                       uint64_t run);
void dma_write_tiled(command_processor& cp, uint64_t base, const r600::dma_tiled_extent& e,
                     std::span<const uint32_t> data);
// Writes a fill over the whole extent of each shader ring (and memory-export
// area) the registers give: what the shaders of a draw may reach there.
void fill_rings(command_processor& cp, std::span<const r600::ring_registers> rings);
// The Evergreen generation's draws and dispatches, with the R600 streamout
// packets (sim/gpu/evergreen/draw.cpp): every enabled colour, depth,
// stencil, HTILE and streamout target is written over the extent the
// model's own surface model gives, and read buffers are read.
void install_evergreen_draw(command_processor& cp, uint32_t family);
// Whether an indirect buffer may set the register on the family: the
// registers user streams set on the Evergreen generation
// (sim/gpu/evergreen/user_registers.cpp).
bool evergreen_user_register(uint32_t family, uint32_t reg);
// The thermal comparator from RV610 on: a temperature crossing a threshold of
// the control register (high in bits 15:8, low in 23:16) raises 230 (rising
// above the high one) or 231 (falling below the low one). Bits 24 and 25 are
// that direction's enable up to the Northern Islands chips and its mask from
// Southern Islands on. The comparator sees the temperature as the sensor
// reports it, within the sensor's range. The CI chips keep the control
// register in the SMC space; the KV chips there too, with the thresholds in
// bits 7:0 and 15:8 as degrees + 49.
struct thermal_comparator {
    reg32 control;
    bool bits_mask = false;          // set bits 24/25 silence their direction
    int coldest = -(1 << 30), hottest = 1 << 30;
    space where = space::mmio;
    field high{8, 8}, low{16, 8};
    int bias = 0;                    // the thresholds hold degrees + bias
};
void install_thermal_thresholds(device& d, const thermal_comparator& c);
// The R600 generation's RLC, HDMI and thermal interrupt sources, and its
// busy reports with the soft resets that clear them.
void install_r600_interrupt_sources(device& d);
// The RLC's microcode port, which runs only over exactly the named built-in
// image, and the interrupt ring's gate on it (bus mastering and a running
// RLC); whether the RLC runs.
std::function<bool()> install_rlc_port(device& d, const char* image);
// The Evergreen generation's RLC (of the family's image) and its interrupt
// sources beside the CP's, the DMA engine's and the display's vblank and
// hot-plug: page flips, audio-format changes, thermal thresholds, SRBM read
// errors and VM faults (sim/gpu/evergreen/ih.cpp).
void install_evergreen_interrupt_sources(device& d);
// The built-in RLC image the Evergreen generation's RLC runs on for the
// family; NULL outside 39-51.
const char* evergreen_rlc_image(uint32_t family);
// The CP's CLEAR_STATE packet of the Evergreen generation, with the
// clear-state preamble it is taken from and the SET_CONTEXT_REG that records
// it: the context registers go to the registers of the RLC's clear-state
// buffer while the RLC runs its save/restore and clear-state machines (the
// integrated chips), otherwise to what the ring's preamble set; every other
// context register to 0.
void add_evergreen_clear_state(command_processor& cp);
// The chip's one clear state for another ring of its CP (Cayman's rings 1
// and 2): what ring 0's preamble set is what their CLEAR_STATE restores.
void share_evergreen_clear_state(command_processor& ring0, command_processor& ring);
void install_r600_reset(device& d);
// Where a hung block (sim/gpu/r600/knobs.h) shows and which soft-reset bits
// clear it, with what else the reset does to the block. A block with no
// reset bits stays hung until the next power-on.
struct block_wiring {
    r600_block block;
    reg32 status;
    uint32_t busy;          // status bits the hang holds
    uint32_t busy_value;    // what they read as (a DMA engine reports idle, not busy)
    reg32 reset;
    uint32_t reset_bits;    // all of them must be written to clear the hang
    void (*on_reset)(device& d) = nullptr;
};
// GRBM_SOFT_RESET and SRBM_SOFT_RESET acting on the blocks of a generation.
void install_block_resets(device& d, std::span<const block_wiring> blocks);
// A reset through the configuration space: no block hung, each block's
// reset action run, the micro engine halted at `me_cntl`, and the BIOS
// scratch registers back at their power-on 0 (the BIOS's view of the outputs
// is the driver's to put back).
void config_reset_blocks(device& d, std::span<const block_wiring> blocks, reg32 me_cntl, uint32_t halt);
std::span<const block_wiring> evergreen_block_wiring();
// The Evergreen generation (families 39 to 51), and CRTC 0 scanning the
// system firmware's boot screen.
void install_evergreen(device& d);
// The memory sequencer's microcode port of families 47 to 50
// (sim/gpu/evergreen/mc_ucode.cpp); nothing for the others.
void install_mc_microcode_port(device& d);
void evergreen_boot_screen(device& d);
// Its busy reports, the soft resets that clear them, and the reset through
// the configuration space; with another generation's wiring of its blocks.
void install_evergreen_reset(device& d);
void install_evergreen_reset(device& d, std::span<const block_wiring> blocks);
std::span<const block_wiring> cayman_block_wiring();
// The RLC stops (a soft reset of it).
void stop_rlc(device& d);
// The Evergreen generation's interrupt sources beyond the ring itself.
void install_evergreen_interrupt_sources(device& d);
// Page flips of the DCE4 and later display: the new primary surface is taken
// at once, the status (0x6858 + CRTC offset) latches and, with the flip
// interrupt on, CRTC n's source first_source + 2n goes into the ring; 0x100
// at the status acknowledges.
void install_dce4_flip_interrupts(device& d, uint32_t first_source);
// The SI CP's packets on one of its rings (sim/gpu/si/cp.cpp).
void add_si_packets(device& d, command_processor& cp);
// The 64-bit GPU clock counter of R600 and later (sim/gpu/gpu_clock.cpp):
// its count now; the RLC's capture register latching it into its two
// halves; the engine's end of pipe writing it when the packet selects it.
uint64_t gpu_clock_count(device& d);
void install_gpu_clock_counter(device& d, reg32 capture, reg32 low, reg32 high);
void add_gpu_clock_end_of_pipe(device& d, command_processor& cp);
// The counter at the RLC registers of R600 to Cayman.
void install_r600_gpu_clock_counter(device& d);
std::span<const block_wiring> si_block_wiring();
std::span<const block_wiring> cik_block_wiring();
// The asynchronous DMA engine "dma" at 0xD000 (trap: source 224), and its
// soft reset: halted, pointers at 0.
void install_r600_dma(device& d);
void reset_r600_dma(device& d);
// The engine with its ring registers, status and trap, and no packets: a
// later generation sets its own packet format.
command_processor& install_r600_dma_ring(device& d);
// Whether the IB control lets the engine run indirect buffers.
bool dma_ib_enabled(command_processor& cp);
// The DMA engine of the Evergreen generation (families 39 to 51) on those
// registers, with its own packets (sim/gpu/evergreen/dma.cpp); its reset is
// R600's.
void install_evergreen_dma(device& d);
// CP DMA of the Evergreen generation's graphics CP (replacing the common
// one): memory to memory, to or from registers as the VM-mode checker reads
// the operands (source payload 0 x 4, destination payload 2 as given, 64
// bits wide; one past the engine's register space is a packet not run), and
// from the packet's own data. With `gds` (an engine install_r600_draw set
// up) also to and from the global data share the state keeps.
void add_evergreen_cp_dma(device& d, command_processor& cp, bool gds = false);
// One side of a CP transfer (CP DMA, DMA_DATA): memory (a GPU address), a
// register (its byte offset), the global data share (a byte offset into it)
// or, as a source, the packet's own data (`at`); `step` bytes apart, 0 for
// one address throughout.
struct cp_dma_side {
    enum kind_t : uint8_t { memory, registers, gds, data } kind;
    uint64_t at;
    uint64_t step;
};
// Moves `bytes` from `src` to `dst`: memory to memory byte for byte, any
// other pair a whole dword at a time; the first access that fails ends it,
// and one outside the register space or the global data share is a packet
// not run.
void cp_dma_transfer(command_processor& cp, cp_dma_side src, cp_dma_side dst, uint64_t bytes);
// The packets of the DMA engines from Evergreen on that SI keeps: semaphore,
// fence, trap, register write and NOP.
void add_dma_sync_packets(command_processor& e);
// The Evergreen DMA engine's transfers, which SI's engines run too: writes
// (linear and tiled), every copy sub-command and the constant fill. The
// length of one in dwords (0 for another packet or an unknown
// sub-command; the partial copies only with `partial`), the write's handler
// on its own, and all three handlers put in an engine.
uint32_t evergreen_dma_transfer_length(uint32_t header, bool partial);
void evergreen_dma_write(command_processor& cp, std::span<const uint32_t> packet);
void add_evergreen_dma_transfers(command_processor& e);
// The VM client contexts of Cayman and SI (sim/gpu/cayman/vm.cpp): contexts
// 1 to `contexts` - 1 behind the per-context directory registers, the
// invalidation request and the latched first fault.
struct vm_client_plan {
    uint32_t contexts;          // 8 on Cayman, 16 on SI
    bool per_context_range;     // each context's own start and end (Cayman), or context 1's for all
    bool cached;                // entries kept until the context is invalidated
    uint32_t fault_source;      // interrupt raised when a fault latches, 0 for none
    uint32_t (*client_id)(const char* engine);   // the memory client in the fault status, NULL for 0
    bool default_page;          // a faulting access goes to the page 0x151C names (Cayman)
    uint32_t repeat_fault_source = 0;   // raised by a fault while one is latched, 0 for none
    uint32_t client_bits = 8;           // width of the client id in the status (from bit 12)
    // The register that names the faulting client in four characters, and
    // what it holds for an engine (CIK); none when the offset is 0.
    reg32 client_text{0};
    uint32_t (*client_text_of)(const char* engine) = nullptr;
};
void install_vm_clients(device& d, const vm_client_plan& plan);
// The CP's rings 1 and 2 ("cp1", "cp2") of Cayman and SI beside the graphics
// engine (ring 0), each on its own registers, halted and let run with ring 0
// by 0x86D8. `packets` fills each new engine's table. A ring's end-of-pipe
// interrupt (source 181, the ring's index as data) follows that ring's
// interrupt control: SI's three registers, or Cayman's one register banked
// by 0xE44 when `interrupt_controls` is NULL. The three engines, ring 0 first.
struct cayman_ring_plan {
    void (*packets)(device& d, command_processor& cp);
    const reg32* interrupt_controls;   // three registers, or NULL
};
std::array<command_processor*, 3> install_cayman_rings(device& d, command_processor& gfx,
                                                       const cayman_ring_plan& plan);
// The graphics CP's VM submissions on Cayman and SI (sim/gpu/cayman/cp.cpp):
// INDIRECT_BUFFER under the VM id in bits 27:24 of its size word, and the
// registers a VM IB may set (the context registers, and below them what a
// Cayman stream may).
void add_vm_packets(command_processor& cp, uint32_t family);
// The two asynchronous DMA engines "dma0" (0xD000, ring 3, trap 224) and
// "dma1" (0xD800, ring 4, trap 244) of Cayman and SI (sim/gpu/cayman/dma.cpp),
// and the soft reset of one: halted with empty pointers.
void install_dma_engines(device& d);
void reset_dma_engine(device& d, uint32_t engine);
// Whether a poll's value passes its compare function (0 always, 1 <, 2 <=,
// 3 ==, 4 !=, 5 >=, 6 >; 7 never).
bool poll_compare(uint32_t function, uint32_t value, uint32_t reference);
// Pieces of the Evergreen generation the Cayman generation stands on: the
// memory controller with VM context 0, the graphics CP "gfx" with the
// family's microcode and packets, and each shader engine's fuse reports.
void install_evergreen_memory_controller(device& d);
command_processor& install_evergreen_command_processor(device& d);
void install_evergreen_packets(device& d, command_processor& cp);
void install_shader_engine_select(device& d);
// The words of a built-in firmware image as an engine holds them (the image
// is big-endian); empty when the table has no such image.
std::vector<uint32_t> builtin_image_words(const std::string& name);
// The R600 generation's microcode ports (the engine runs only over the
// family's images) and its packets beyond the common ones.
void install_r600_microcode(device& d, command_processor& cp);
void add_r600_packets(command_processor& cp);

}  // namespace sim::gpu
