// The GPU model: a device model with VRAM behind BAR 0 (plain memory that
// is also the GPU's own view of VRAM), the trapped register aperture, the
// optional doorbell and I/O BARs and the option ROM, and the quiet HDMI audio
// function beside it; a register file, the GPU's address translation, its
// engines and its interrupt ring. The registers of the chip's generation
// (chosen by family) decide what acts.
//
// Threading: the machine serialises its calls into the model (device_model.h);
// the test-facing calls below take the same lock. An engine kicked by a
// register write runs to completion inside that write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/gpu/address_space.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/display.h"
#include "sim/gpu/interrupt_ring.h"
#include "sim/gpu/registers.h"
#include "sim/host/device_model.h"

namespace sim::gpu {

struct bar_plan {
    int vram = 0;
    bool vram_64 = true;
    int registers = 2;
    bool registers_64 = false;
    int doorbells = -1;            // -1: none
    uint32_t doorbell_bytes = 0;
    int io = -1;                   // -1: none
    uint16_t io_bytes = 256;
};

struct config {
    uint32_t family = 0;
    uint16_t device_id = 0;          // the vendor is VAZODU_PCI_VENDOR_ID
    uint8_t revision = 0;
    uint16_t subsystem_vendor = 0;
    uint16_t subsystem_device = 0;
    bool pcie = true;                // the function carries the PCI Express capability
    bool audio = false;              // an HDMI audio function shares the slot
    uint32_t vram_bytes = 0;
    uint32_t register_bytes = 64 << 10;
    bar_plan bars;
    std::vector<uint8_t> rom;        // the option ROM's image
    uint32_t rom_bytes = 128 << 10;  // the ROM BAR; bytes beyond the image read 0xFF
    std::vector<output_config> outputs;   // the board's output sockets and their monitors
    // What the system firmware's posting of the board left in registers
    // besides the memory size (the clocks its BIOS keeps), set at every reset.
    std::vector<std::pair<uint32_t, uint32_t>> posted;
};

class device;

// A piece the board adds to the chip (its display buses and what hangs on
// them): the device owns it and installs it after the generation at every
// reset, so its registers act again on the fresh register file. A part's
// calls for tests take device::model_lock().
class part {
public:
    virtual ~part() = default;
    virtual void install(device& d) = 0;
};

// What an engine's pointers and state read as.
struct engine_status {
    uint32_t rptr, wptr;
    bool halted, stalled, hung;
    bool waiting;   // held by a packet that must wait (a semaphore, a poll)
};

class device : public device_model {
public:
    explicit device(const config& c);
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // ---- for the machine ----
    void declare(model_layout& layout) override;
    // Power-on: the register file, translation, engines and interrupt ring
    // of the generation, afresh; the ROM shown.
    void reset() override;
    uint32_t mmio_read(uint8_t function, int bar, uint32_t offset, unsigned size) override;
    void mmio_write(uint8_t function, int bar, uint32_t offset, uint32_t value, unsigned size) override;
    uint32_t port_read(uint8_t function, int bar, uint32_t offset, unsigned size) override;
    void port_write(uint8_t function, int bar, uint32_t offset, uint32_t value, unsigned size) override;
    void config_write(uint8_t function, uint32_t reg, uint32_t value, unsigned size) override;

    // ---- for boards and tests (each call takes the model's lock) ----
    uint32_t family() const { return config_.family; }
    bool pcie() const { return config_.pcie; }
    uint8_t* vram() const { return vram_; }
    uint32_t vram_bytes() const { return config_.vram_bytes; }
    uint32_t register_bytes() const { return config_.register_bytes; }

    // A register as the driver would read it (what the model's state says).
    uint32_t read(reg32 r);
    // Registers as the model holds them (no handler runs).
    uint32_t get(reg32 r) const;
    uint32_t get(space s, uint32_t reg) const;
    void set(reg32 r, uint32_t value);
    // Knob: bits of a register stuck at a value.
    void stick(reg32 r, uint32_t mask, uint32_t value);
    void unstick(reg32 r);

    // Memory as the GPU sees it, through its address translation; a miss is
    // recorded as a fault of the engine "probe".
    bool read_memory(uint64_t gpu_address, void* dst, size_t n);
    bool write_memory(uint64_t gpu_address, const void* src, size_t n);
    std::vector<fault> faults() const;
    uint64_t fault_count() const;
    // The faults of VM contexts 1 to 15 their page tables stopped
    // (caught_by_vm).
    uint64_t caught_by_vm_count() const;
    // The packets the engines met and did not run (address_space::gaps),
    // kept apart from the faults; clear_faults clears both.
    std::vector<model_gap> model_gaps() const;
    uint64_t model_gap_count() const;
    void clear_faults();
    // Knob: writes of the engine outside these ranges are faults and move
    // nothing (address_space::guard_writes); an empty engine name lifts it.
    void guard_writes(const std::string& engine, std::vector<gpu_range> allowed);
    // Knob: the engine's reads of the data its packets name outside these
    // ranges are faults and read as 0 (address_space::guard_reads); an empty
    // engine name lifts it.
    void guard_reads(const std::string& engine, std::vector<gpu_range> allowed);
    // Knob: the engine's indirect buffers may write only the registers its
    // generation lets user streams set; any other is a recorded fault
    // (command_processor::packet_write_register).
    void guard_ib_registers(const std::string& engine, bool on);

    // Knob: a stalled engine consumes nothing until released.
    void stall(const std::string& engine, bool stalled);
    engine_status engine(const std::string& name) const;
    uint64_t interrupts_written() const;

    // The option ROM's contents (the rest of the BAR reads 0xFF).
    void set_rom(std::span<const uint8_t> image);
    // Knob: the system firmware left the ROM disabled (the chip's own
    // register bit, which the driver may clear for a read).
    void set_rom_disabled(bool disabled);
    bool rom_visible() const;

    // The part is installed now (the device must be on its machine) and
    // after every reset. A part type names
    // itself with a `static constexpr const char* PART` for find_part.
    template <typename T>
    T& add_part(std::unique_ptr<T> p)
    {
        T& ref = *p;
        add_part(T::PART, std::move(p));
        return ref;
    }
    template <typename T>
    T* find_part() const
    {
        return static_cast<T*>(find_part(T::PART));
    }
    // Serialises a test's look at the model (or at its parts) with the
    // machine's calls into it.
    std::unique_lock<std::recursive_mutex> model_lock() const { return guard(); }

    // Monitors on the board's outputs (by output name): plugging or
    // unplugging one moves its hot-plug pin. False when no output has the name.
    bool plug_monitor(const std::string& output, std::vector<uint8_t> edid);
    bool unplug_monitor(const std::string& output);
    bool monitor_plugged(const std::string& output) const;
    // What the output's monitor shows: "none" when nothing is plugged in,
    // "no signal", or "WxH@R KIND crtc N" (sim/gpu/output_blocks.h).
    std::string monitor_signal(const std::string& output);
    // What the display scans out (display.h); nothing when no CRTC does.
    std::optional<scanout_image> capture();

    // ---- for generations and engines (the lock is held: install and handlers) ----
    // The board's outputs, in the order of the configuration.
    const std::vector<std::unique_ptr<display_output>>& outputs() const { return outputs_; }
    // The plugged DDC monitor on a DDC line, and the plugged DisplayPort sink
    // on an AUX channel; NULL when none.
    edid_eeprom* ddc_monitor(int line) const;
    dp_sink* aux_sink(int channel) const;
    register_file& regs() { return regs_; }
    const register_file& regs() const { return regs_; }
    address_space& memory() { return *memory_; }
    interrupt_ring& ih() { return *ih_; }
    // An engine; one held by a packet that must wait looks again on the
    // clock (every 10 ms) until the packet passes.
    command_processor& add_engine(const char* name, command_processor::hooks h);
    command_processor* find_engine(const std::string& name) const;
    // A copy of the state the named engine keeps beside its registers (its
    // context, of type T); T{} for an engine without one.
    template <class T>
    T engine_state(const std::string& name) const
    {
        const auto l = guard();
        const command_processor* cp = find_engine(name);
        const T* s = cp ? cp->context<T>() : nullptr;
        return s ? *s : T{};
    }
    // Every engine tries again what it waits for (a semaphore was signalled,
    // and on the clock while one is held).
    void kick_engines();
    void on_doorbell(std::function<void(uint32_t offset, uint32_t value)> fn) { doorbell_ = std::move(fn); }
    // A generation acting on dword writes to the GPU function's configuration
    // space (a reset through it).
    void on_config_write(std::function<void(uint32_t reg, uint32_t value)> fn) { config_write_ = std::move(fn); }
    // The virtual clock, ns.
    uint64_t now() { return host().now(); }
    // The GPU's own read of system memory by bus address (a GART's table
    // walk); false when the host refuses it.
    bool bus_read(uint64_t bus_address, void* dst, size_t n) { return host().dma_read(bus_address, dst, n); }
    // The bus address where configuration space places one of the GPU
    // function's memory BARs (both halves of a 64-bit one).
    uint64_t bar_address(int bar);
    // The die temperature (degrees Celsius) the sensors report, and what the
    // generation does when it moves (sim/gpu/thermal.h): its interrupt
    // thresholds. A reset forgets the hook; the generation installs it again.
    int temperature() const { return temperature_; }
    void set_die_temperature(int celsius) { temperature_ = celsius; }
    void on_temperature(std::function<void(int before, int after)> fn) { temperature_hook_ = std::move(fn); }
    const std::function<void(int, int)>& temperature_hook() const { return temperature_hook_; }

private:
    struct rom_switch {
        reg32 reg;
        field disable;
    };

    uint32_t register_read(uint32_t offset, unsigned size);
    void register_write(uint32_t offset, uint32_t value, unsigned size);
    void install_common();
    void repoll_later();
    void update_rom();
    void add_part(const char* name, std::unique_ptr<part> p);
    part* find_part(const char* name) const;
    display_output* find_output(const std::string& name) const;
    // The model's lock, for the test-facing calls.
    std::unique_lock<std::recursive_mutex> guard() const;

    config config_;
    uint8_t* vram_ = nullptr;
    register_file regs_;
    std::optional<address_space> memory_;
    std::optional<interrupt_ring> ih_;
    std::vector<std::unique_ptr<command_processor>> engines_;
    uint32_t repoll_ = 0;   // the scheduled look of the held engines, 0 when none
    std::function<void(uint32_t, uint32_t)> doorbell_;
    std::function<void(uint32_t, uint32_t)> config_write_;
    std::function<void(int, int)> temperature_hook_;
    int temperature_ = 0;
    std::optional<rom_switch> rom_switch_;
    std::vector<std::unique_ptr<display_output>> outputs_;
    std::unique_ptr<display_engine> display_;
    bool rom_shown_ = true;
    std::vector<std::pair<const char*, std::unique_ptr<part>>> parts_;
};

}  // namespace sim::gpu
