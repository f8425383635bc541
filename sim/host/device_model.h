// The device-model interface: how a simulated device plugs into the machine.
//
// A board (or a test) builds a model and hands it to machine::install, which
// owns it from then on. The model declares its PCI functions, BARs and option
// ROM (declare), serves the accesses made to them (MMIO, ports,
// configuration space), returns to its power-on state on reset, and is
// stopped before the machine goes. It reaches the machine only through its
// model_host: DMA, INTx and MSI, the virtual clock and callbacks on it.
//
// A GPU model has BAR 0 of plain memory (VRAM: the CPU's mapping, DMA and the
// model's own view are the same bytes), a trapped register aperture, maybe a
// doorbell BAR and an I/O BAR, an option ROM, and engines that run inside the
// model's calls and reach memory through model_host DMA.
//
// Threading contract:
// - One model, one caller at a time. Every call the machine makes into a
//   model (declare, reset, accesses, scheduled callbacks, stop) holds that
//   model's lock, so state only the model touches needs no lock of its own.
//   Different models run concurrently.
// - MMIO, port and configuration accesses run on the thread that made the
//   access: the driver thread, a user process, a test's thread, or the
//   interrupt thread when an interrupt handler or timer touches the device.
//   That thread may or may not hold the CPU lock (it does with interrupts off
//   and on the interrupt thread); a model cannot tell and must not care.
// - Scheduled callbacks run on the interrupt thread with the CPU lock held,
//   like host timers: never inside an interrupt-off section of the driver.
// - Lock order is the CPU lock, then a model's lock, then the machine's own
//   state. model_host never takes the CPU lock and never blocks, so a model
//   may call it from any of its calls; a model never calls the driver, the
//   host exports or another model, and never waits for a thread.
// - Test code that looks at a model while the driver may be using the device
//   holds model_host::lock() for it (a model offers test calls that take it),
//   or reads only what the model publishes as atomics.
// - The clock: a model's calls take no virtual time. Time it needs (a raster,
//   an engine that takes a while) is a scheduled callback.
//
// Teardown: the machine stops its models (last installed first) before it
// ends the interrupt thread. Stopping waits for the call in progress, cancels
// the model's scheduled callbacks, releases its INTx line and then calls
// stop(); after that the machine never calls the model again (its registers
// read all ones and writes are dropped, as from a device that has gone, and
// its host calls do nothing). Models are destroyed after the interrupt thread
// has ended, so no interrupt handler or timer still running can reach one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace sim {

class pci_function;
struct model_record;

// Where a model sits: its slot on a bus and the interrupt line its INTx pins
// are wired to.
struct model_slot {
    uint8_t bus;
    uint8_t device;     // slot 0..31; the model's functions are 0..7 in it
    uint8_t irq_line;
};

// Offered to declare(): builds the model's functions, BARs and option ROM.
// Addresses and ports 0 are placed by the machine, as firmware would.
class model_layout {
public:
    // Function `number` (0..7) of the slot, created on first use. The model
    // fills its header (ids, class, capabilities) with the pci_function setters.
    pci_function& function(uint8_t number);
    // The function's INTx pin (1 INTA .. 4 INTD); its interrupt line register
    // reads the slot's line.
    void interrupt_pin(uint8_t number, uint8_t pin);
    // Plain memory (VRAM): shared memory the CPU maps, DMA reaches and the
    // model sees through model_host::memory. Returns its address.
    uint32_t memory_bar(uint8_t number, int bar, uint32_t size, bool is64 = false, bool prefetch = true,
                        uint32_t phys = 0);
    // Trapped register aperture: every access calls mmio_read/mmio_write.
    uint32_t register_bar(uint8_t number, int bar, uint32_t size, bool is64 = false, uint32_t phys = 0);
    // I/O BAR: every port access calls port_read/port_write.
    uint16_t io_bar(uint8_t number, int bar, uint16_t size, uint16_t port = 0);
    // Option ROM behind the ROM BAR, decoded while its enable bit is set.
    uint32_t option_rom(uint8_t number, std::span<const uint8_t> image, uint32_t phys = 0);

private:
    friend struct model_record;
    explicit model_layout(model_record& record) : record_(record) {}
    model_record& record_;
};

// Why a device's memory access was refused.
enum class dma_fault_reason : uint8_t {
    bus_master_off,   // the function's bus-master bit is clear
    outside_memory,   // not wholly inside RAM or a device's plain memory (VRAM)
    bad_message,      // an interrupt message the host cannot route
};

struct dma_fault {
    uint8_t bus, devfn;
    bool write;
    uint64_t address;
    uint64_t length;
    dma_fault_reason reason;
};

// The machine as a model sees it. Calls made after the model was stopped do
// nothing (DMA and messages fail, schedule returns 0).
class model_host {
public:
    // ---- memory ----
    // A plain memory BAR of one of the model's functions; empty when none.
    std::span<uint8_t> memory(uint8_t function, int bar) const;
    // DMA by `function` at a bus address: all or nothing, into RAM or a
    // device's plain memory only, and only while the function's bus-master
    // bit is set. A refused access is recorded (machine::dma_faults). A 32-bit
    // write into the host's interrupt window is an interrupt message (MSI).
    bool dma_read(uint64_t address, void* dst, size_t n, uint8_t function = 0);
    bool dma_write(uint64_t address, const void* src, size_t n, uint8_t function = 0);
    // Where n bytes of RAM at a bus address are, for a model that keeps the
    // place a write it repeats lands on, and looks there before writing the
    // same bytes again; NULL when the range is not wholly plain RAM. A DMA
    // write lands there only while the function masters the bus.
    uint8_t* ram_at(uint64_t address, size_t n) const;
    // The function's DMA is let through: its bus-master bit is set and the
    // model is live. Asked from inside the model's calls (its lock held).
    bool bus_master(uint8_t function = 0) const;

    // New contents of the function's option ROM, as the chip behind it would
    // change what it reads as (the rest of the ROM BAR reads 0xFF); false when
    // the function has no ROM.
    bool set_rom(std::span<const uint8_t> image, uint8_t function = 0);

    // ---- configuration space ----
    // The plain configuration space of one of the model's functions (no
    // masks, no calls into the model).
    pci_function& config(uint8_t function);

    // ---- interrupts ----
    // The level of the function's INTx pin. The line sees it only while the
    // command register's interrupt-disable bit is clear and MSI is off.
    void set_intx(bool asserted, uint8_t function = 0);
    // The driver enabled MSI in the function's capability.
    bool msi_enabled(uint8_t function = 0) const;
    // Sends the function's MSI as the driver programmed it (a DMA write of
    // the message data to the message address); false when MSI is not enabled
    // or the write was refused.
    bool send_msi(uint8_t function = 0);

    // ---- time ----
    uint64_t now() const;   // the virtual clock, ns
    // Runs fn on the interrupt thread (CPU lock and model lock held) once the
    // virtual clock reaches when_ns. Returns an id for cancel, never 0 for a
    // live model. A cancelled callback never runs.
    uint32_t schedule_at(uint64_t when_ns, std::function<void()> fn);
    uint32_t schedule(uint64_t delay_ns, std::function<void()> fn);
    void cancel(uint32_t id);

    // ---- callers other than the machine ----
    // The model's lock, for calls that do not come through the machine (a
    // test looking at the model's state): held, they are serialised with
    // every call the machine makes into the model.
    std::unique_lock<std::recursive_mutex> lock();

private:
    friend struct model_record;
    explicit model_host(model_record& record) : record_(record) {}
    model_record& record_;
};

class device_model {
public:
    virtual ~device_model() = default;

    // Once, at install: builds the functions, BARs and ROM.
    virtual void declare(model_layout& layout) = 0;
    // Power-on state: once after declare, and on machine::reset_device
    // (after the machine put the functions' configuration spaces back).
    virtual void reset() {}

    // Register apertures (`bar` as declared), size 1, 2 or 4 bytes. Reads of
    // what a model does not serve read all ones.
    virtual uint32_t mmio_read(uint8_t function, int bar, uint32_t offset, unsigned size);
    virtual void mmio_write(uint8_t function, int bar, uint32_t offset, uint32_t value, unsigned size) {}
    // I/O BARs; offset from the first port of the BAR.
    virtual uint32_t port_read(uint8_t function, int bar, uint32_t offset, unsigned size);
    virtual void port_write(uint8_t function, int bar, uint32_t offset, uint32_t value, unsigned size) {}
    // Configuration space: `plain` is what the space holds; the result is
    // what the driver reads. Writes arrive after the plain space took the
    // writable bits, with the value as written, for registers a model acts on.
    virtual uint32_t config_read(uint8_t function, uint32_t reg, unsigned size, uint32_t plain) { return plain; }
    virtual void config_write(uint8_t function, uint32_t reg, uint32_t value, unsigned size) {}

    // The last call: the device is going away (see the teardown above).
    virtual void stop() {}

protected:
    // Valid from declare() on.
    model_host& host() { return *host_; }

private:
    friend struct model_record;
    model_host* host_ = nullptr;
};

}  // namespace sim
