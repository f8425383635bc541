// A device model on the machine through the model interface: what the bus
// shows, DMA held to the bus-master bit with refusals on record, INTx and MSI
// as the driver configured them, callbacks on the virtual clock, reset, and
// teardown while an interrupt is scheduled or being handled.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/pci_regs.h"
#include "host/sim_fixture.h"

namespace {

constexpr uint8_t BUS = 1;
constexpr uint8_t INTX_LINE = 11;
constexpr uint8_t MSI_LINE = 40;
constexpr uint32_t VRAM_BYTES = 1u << 20;
constexpr uint32_t REGISTER_BYTES = 4096;

// The test device's registers.
constexpr uint32_t DMA_SRC = 0x00;
constexpr uint32_t DMA_DST = 0x04;
constexpr uint32_t DMA_LEN = 0x08;
constexpr uint32_t DMA_KICK = 0x0C;     // write: copies LEN bytes from SRC to DST by DMA
constexpr uint32_t STATUS = 0x10;
constexpr uint32_t IRQ_ACK = 0x14;      // write: clears STATUS_IRQ
constexpr uint32_t IRQ_RAISE = 0x18;    // write: interrupts now
constexpr uint32_t IRQ_AFTER = 0x1C;    // write: interrupts once the clock has moved on by the value in microseconds
constexpr uint32_t IRQ_CANCEL = 0x20;   // write: forgets what IRQ_AFTER scheduled
constexpr uint32_t STATUS_DONE = 1;
constexpr uint32_t STATUS_FAULT = 2;
constexpr uint32_t STATUS_IRQ = 4;

// What the device did, kept apart from it so that it outlives the machine.
struct events {
    std::mutex lock;
    std::vector<std::string> log;
    std::atomic<int> resets{0};
    std::atomic<int> fired{0};
    std::atomic<bool> fired_on_interrupt_thread{false};
    std::atomic<uint64_t> fired_at{0};
    std::atomic<bool> stopped{false};

    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(lock);
        log.push_back(what);
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
};

// A small device with the shape of a GPU: VRAM, a register aperture, an
// audio function beside it, a copy engine that works by DMA and an interrupt
// that goes out as MSI when the driver enabled it and on INTx otherwise.
class copy_device : public sim::device_model {
public:
    explicit copy_device(events& e) : e_(e) {}
    ~copy_device() override { e_.add("destroyed"); }

    void declare(sim::model_layout& l) override
    {
        sim::pci_function& gpu = l.function(0);
        gpu.set_ids(0x1002, 0x6798, 0x030000, 0);
        gpu.add_msi_capability();
        l.interrupt_pin(0, 1);
        l.memory_bar(0, 0, VRAM_BYTES, true);
        l.register_bar(0, 2, REGISTER_BYTES);
        l.function(1).set_ids(0x1002, 0xAA00, 0x040300, 0);
    }
    void reset() override
    {
        src_ = dst_ = len_ = status_ = 0;
        ++e_.resets;
    }
    uint32_t mmio_read(uint8_t, int, uint32_t offset, unsigned) override
    {
        switch (offset) {
        case DMA_SRC: return src_;
        case DMA_DST: return dst_;
        case DMA_LEN: return len_;
        case STATUS: return status_;
        default: return 0;
        }
    }
    void mmio_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned) override
    {
        switch (offset) {
        case DMA_SRC: src_ = value; break;
        case DMA_DST: dst_ = value; break;
        case DMA_LEN: len_ = value; break;
        case DMA_KICK: copy(); break;
        case IRQ_ACK:
            status_ &= ~STATUS_IRQ;
            host().set_intx(false);
            break;
        case IRQ_RAISE: interrupt(); break;
        case IRQ_AFTER:
            scheduled_ = host().schedule(uint64_t(value) * 1000, [this] {
                e_.fired_on_interrupt_thread = sim::machine::current()->cpu_held_by_me() && !irqs_enabled();
                e_.fired_at = host().now();
                ++e_.fired;
                interrupt();
            });
            break;
        case IRQ_CANCEL: host().cancel(scheduled_); break;
        default: break;
        }
    }
    void stop() override
    {
        e_.add("stop");
        e_.stopped = true;
    }

    std::span<uint8_t> vram() { return host().memory(0, 0); }

private:
    void copy()
    {
        std::vector<uint8_t> bounce(len_);
        const bool ok = host().dma_read(src_, bounce.data(), len_) && host().dma_write(dst_, bounce.data(), len_);
        status_ = (status_ & STATUS_IRQ) | (ok ? STATUS_DONE : STATUS_FAULT);
    }
    void interrupt()
    {
        status_ |= STATUS_IRQ;
        if (host().msi_enabled())
            host().send_msi();
        else
            host().set_intx(true);
    }

    events& e_;
    uint32_t src_ = 0, dst_ = 0, len_ = 0, status_ = 0;
    uint32_t scheduled_ = 0;
};

// A handler as a driver writes it: claims the interrupt when its device
// raised it, and acknowledges it.
struct handler_state {
    uint8_t* regs = nullptr;
    std::atomic<int> runs{0};
};

uint32_t CORE_API acknowledge(void* data)
{
    auto* h = static_cast<handler_state*>(data);
    if (!(readl(h->regs + STATUS) & STATUS_IRQ))
        return 0;
    writel(1, h->regs + IRQ_ACK);
    ++h->runs;
    return 1;
}

class DeviceModel : public sim_test {
protected:
    void SetUp() override
    {
        sim_test::SetUp();
        dev = &m->install(std::make_unique<copy_device>(ev), {BUS, 0, INTX_LINE});
        regs = static_cast<uint8_t*>(MapIoMem(bar(2), REGISTER_BYTES, PG_UNCACHED));
        ASSERT_NE(regs, nullptr);
    }
    uint32_t bar(int i) { return PciRead32(BUS, 0, PCI_BASE_ADDRESS[i].offset) & ~0xFu; }
    void set_command(field bits, bool on)
    {
        const uint16_t cmd = PciRead16(BUS, 0, PCI_COMMAND.offset);
        PciWrite16(BUS, 0, PCI_COMMAND.offset, on ? cmd | bits.mask() : cmd & ~bits.mask());
    }
    // As a driver enables MSI: the message address and data, then the enable bit.
    void enable_msi(uint32_t data)
    {
        const uint8_t cap = m->find_pci(BUS, 0)->capability(PCI_CAP_ID_MSI);
        ASSERT_NE(cap, 0);
        PciWrite32(BUS, 0, PCI_MSI_ADDRESS_LO.at(cap).offset, static_cast<uint32_t>(sim::MSI_WINDOW));
        PciWrite32(BUS, 0, PCI_MSI_ADDRESS_HI.at(cap).offset, 0);
        PciWrite16(BUS, 0, PCI_MSI_DATA_64.at(cap).offset, static_cast<uint16_t>(data));
        const uint16_t flags = PciRead16(BUS, 0, PCI_MSI_FLAGS.at(cap).offset);
        PciWrite16(BUS, 0, PCI_MSI_FLAGS.at(cap).offset, flags | PCI_MSI_FLAGS_ENABLE.mask());
    }
    void write(uint32_t reg, uint32_t value) { writel(value, regs + reg); }
    uint32_t read(uint32_t reg) { return readl(regs + reg); }

    events ev;   // outlives the machine (TearDown destroys it first)
    copy_device* dev = nullptr;
    uint8_t* regs = nullptr;
};

TEST_F(DeviceModel, BusShowsWhatTheModelDeclared)
{
    EXPECT_EQ(PciRead32(BUS, 0, PCI_VENDOR_ID.offset), 0x67981002u);
    EXPECT_EQ(PciRead16(BUS, 1, PCI_DEVICE_ID.offset), 0xAA00);
    EXPECT_EQ(PciRead8(BUS, 0, PCI_HEADER_TYPE.offset), PCI_HEADER_TYPE_MULTIFUNCTION.mask())
        << "two functions make the slot multifunction";
    EXPECT_EQ(PciRead8(BUS, 0, PCI_INTERRUPT_LINE.offset), INTX_LINE);
    EXPECT_EQ(PciRead8(BUS, 0, PCI_INTERRUPT_PIN.offset), 1);
    EXPECT_EQ(ev.resets, 1) << "power-on reset at install";

    // Registers are the model's state; VRAM is one set of bytes for the CPU
    // and the model.
    write(DMA_LEN, 0x1234);
    EXPECT_EQ(read(DMA_LEN), 0x1234u);
    auto* vram = static_cast<uint8_t*>(MapIoMem(bar(0), VRAM_BYTES, PG_UNCACHED));
    ASSERT_NE(vram, nullptr);
    vram[100] = 0x5A;
    ASSERT_EQ(dev->vram().size(), VRAM_BYTES);
    EXPECT_EQ(dev->vram()[100], 0x5A);
}

TEST_F(DeviceModel, DmaNeedsBusMasteringAndStaysInRamAndVram)
{
    auto* ram = static_cast<uint8_t*>(KernelAlloc(2 * 4096));
    ASSERT_NE(ram, nullptr);
    const uint32_t a = GetPgAddr(ram), b = GetPgAddr(ram + 4096);
    const uint32_t vram = bar(0), aperture = bar(2);
    using reason = sim::dma_fault_reason;
    struct dma_case {
        const char* what;
        bool master;
        uint32_t src, dst, len;
        bool ok;
        reason why;         // when refused
        uint32_t address;   // of the refused access
        bool write;
    };
    const dma_case cases[] = {
        {"bus mastering off", false, a, b, 64, false, reason::bus_master_off, a, false},
        {"RAM to RAM", true, a, b, 64, true, {}, 0, false},
        {"RAM to VRAM", true, a, vram + 0x2000, 64, true, {}, 0, false},
        {"VRAM to RAM", true, vram + 0x2000, b + 128, 64, true, {}, 0, false},
        {"from the register aperture", true, aperture, b, 4, false, reason::outside_memory, aperture, false},
        {"across the end of RAM", true, m->ram_size() - 32, b, 64, false, reason::outside_memory,
         m->ram_size() - 32, false},
        {"into a hole", true, a, 0x80000000u, 64, false, reason::outside_memory, 0x80000000u, true},
        {"across the end of VRAM", true, a, vram + VRAM_BYTES - 8, 16, false, reason::outside_memory,
         vram + VRAM_BYTES - 8, true},
    };
    for (uint32_t i = 0; i < 64; ++i)
        ram[i] = static_cast<uint8_t>(i + 1);
    for (const dma_case& c : cases) {
        set_command(PCI_COMMAND_MASTER, c.master);
        const uint64_t faults_before = m->dma_fault_count();
        std::vector<uint8_t> before(c.len, 0);
        m->read_phys(c.dst, before.data(), c.len);
        write(DMA_SRC, c.src);
        write(DMA_DST, c.dst);
        write(DMA_LEN, c.len);
        write(DMA_KICK, 1);
        EXPECT_EQ(read(STATUS), c.ok ? STATUS_DONE : STATUS_FAULT) << c.what;
        std::vector<uint8_t> after(c.len, 0), source(c.len, 0);
        m->read_phys(c.dst, after.data(), c.len);
        m->read_phys(c.src, source.data(), c.len);
        if (c.ok) {
            EXPECT_EQ(after, source) << c.what;
            EXPECT_EQ(m->dma_fault_count(), faults_before) << c.what;
            continue;
        }
        EXPECT_EQ(after, before) << c.what << ": nothing written";
        ASSERT_EQ(m->dma_fault_count(), faults_before + 1) << c.what;
        const sim::dma_fault f = m->dma_faults().back();
        EXPECT_EQ(f.reason, c.why) << c.what;
        EXPECT_EQ(f.address, c.address) << c.what;
        EXPECT_EQ(f.length, c.len) << c.what;
        EXPECT_EQ(f.write, c.write) << c.what;
        EXPECT_EQ(f.bus, BUS) << c.what;
        EXPECT_EQ(f.devfn, 0) << c.what;
    }
    KernelFree(ram);
}

TEST_F(DeviceModel, IntxFollowsTheCommandRegister)
{
    handler_state h;
    h.regs = regs;
    ASSERT_NE(AttachIntHandler(INTX_LINE, acknowledge, &h), 0u);

    set_command(PCI_COMMAND_INTX_DISABLE, true);
    write(IRQ_RAISE, 1);
    EXPECT_FALSE(m->irq_level(INTX_LINE)) << "the driver disabled INTx";
    EXPECT_EQ(read(STATUS) & STATUS_IRQ, STATUS_IRQ);

    set_command(PCI_COMMAND_INTX_DISABLE, false);
    EXPECT_TRUE(wait_for([&] { return h.runs == 1; }));
    EXPECT_FALSE(m->irq_level(INTX_LINE)) << "the acknowledge lowered it";
    EXPECT_EQ(m->irqs_delivered(MSI_LINE), 0u);
}

TEST_F(DeviceModel, MsiIsDeliveredOnceTheDriverEnabledIt)
{
    handler_state intx, msi;
    intx.regs = msi.regs = regs;
    ASSERT_NE(AttachIntHandler(INTX_LINE, acknowledge, &intx), 0u);
    ASSERT_NE(AttachIntHandler(MSI_LINE, acknowledge, &msi), 0u);
    enable_msi(sim::MSI_VECTOR_BASE + MSI_LINE);

    // The message is a memory write: without bus mastering it is refused.
    write(IRQ_RAISE, 1);
    ASSERT_EQ(m->dma_fault_count(), 1u);
    EXPECT_EQ(m->dma_faults()[0].reason, sim::dma_fault_reason::bus_master_off);
    EXPECT_EQ(m->dma_faults()[0].address, sim::MSI_WINDOW);
    EXPECT_FALSE(m->irq_level(INTX_LINE)) << "no INTx while MSI is on";
    write(IRQ_ACK, 1);

    set_command(PCI_COMMAND_MASTER, true);
    for (int n = 1; n <= 2; ++n) {
        write(IRQ_RAISE, 1);
        EXPECT_TRUE(wait_for([&] { return msi.runs == n; })) << n;
        EXPECT_EQ(m->irqs_delivered(MSI_LINE), uint64_t(n)) << "one delivery per message";
    }
    EXPECT_EQ(intx.runs, 0);
    EXPECT_EQ(m->irqs_delivered(INTX_LINE), 0u);

    // A vector no line takes is a message the host refuses.
    enable_msi(sim::MSI_VECTOR_BASE - 1);
    write(IRQ_RAISE, 1);
    ASSERT_EQ(m->dma_fault_count(), 2u);
    EXPECT_EQ(m->dma_faults()[1].reason, sim::dma_fault_reason::bad_message);
}

TEST_F(DeviceModel, CallbacksRunOnTheInterruptThreadAtTheirTime)
{
    handler_state h;
    h.regs = regs;
    ASSERT_NE(AttachIntHandler(INTX_LINE, acknowledge, &h), 0u);

    // One callback cancelled, one kept later than it: when the later one has
    // run, the cancelled one's time has passed too. Interrupts are off while
    // they are set up, so however slowly this thread runs, none is due
    // before the cancel.
    const uint32_t flags = irq_save();
    const uint64_t start = m->now_ns();
    write(IRQ_AFTER, 20'000);
    write(IRQ_CANCEL, 1);
    write(IRQ_AFTER, 30'000);
    irq_restore(flags);
    m->advance(30'000'000);
    EXPECT_TRUE(wait_for([&] { return h.runs == 1; }));
    EXPECT_EQ(ev.fired, 1);
    EXPECT_GE(ev.fired_at.load(), start + 30'000'000);
    EXPECT_TRUE(ev.fired_on_interrupt_thread) << "with the CPU held and interrupts off";
}

TEST_F(DeviceModel, ResetPutsTheDeviceBackToPowerOn)
{
    set_command(PCI_COMMAND_MASTER, true);
    enable_msi(sim::MSI_VECTOR_BASE + MSI_LINE);
    write(DMA_LEN, 77);
    const uint32_t flags = irq_save();   // the callback cannot come before the reset
    write(IRQ_AFTER, 10'000);
    m->reset_device(*dev);
    irq_restore(flags);

    EXPECT_EQ(ev.resets, 2);
    EXPECT_EQ(read(DMA_LEN), 0u);
    EXPECT_FALSE(PCI_COMMAND_MASTER.get(PciRead16(BUS, 0, PCI_COMMAND.offset)));
    const uint8_t cap = m->find_pci(BUS, 0)->capability(PCI_CAP_ID_MSI);
    EXPECT_FALSE(PCI_MSI_FLAGS_ENABLE.get(PciRead16(BUS, 0, PCI_MSI_FLAGS.at(cap).offset)));

    // The dropped callback never comes: a later one runs alone.
    handler_state h;
    h.regs = regs;
    ASSERT_NE(AttachIntHandler(INTX_LINE, acknowledge, &h), 0u);
    write(IRQ_AFTER, 20'000);
    m->advance(20'000'000);
    EXPECT_TRUE(wait_for([&] { return h.runs == 1; }));
    EXPECT_EQ(ev.fired, 1);
}

// ---- teardown ----

// Holds the interrupt until the machine has begun to stop the device, then
// reads the device's status as a handler would.
struct holding_handler {
    uint8_t* regs = nullptr;
    events* ev = nullptr;
    std::atomic<bool> entered{false};
};

uint32_t CORE_API hold_until_stopped(void* data)
{
    auto* h = static_cast<holding_handler*>(data);
    h->entered = true;
    while (!h->ev->stopped)
        std::this_thread::yield();
    char text[32];
    std::snprintf(text, sizeof text, "handler read %08x", readl(h->regs + STATUS));
    h->ev->add(text);
    return 1;
}

TEST_F(DeviceModel, TornDownWhileItsInterruptIsBeingHandled)
{
    holding_handler h;
    h.regs = regs;
    h.ev = &ev;
    ASSERT_NE(AttachIntHandler(INTX_LINE, hold_until_stopped, &h), 0u);
    // Raised from the device's own callback: a line this thread raised would
    // be delivered, and the handler done, before the write returned.
    write(IRQ_AFTER, 1);
    ASSERT_TRUE(wait_for([&] { return h.entered.load(); }));

    // The line is still high and the handler claims it: without the teardown
    // it would be delivered again and again.
    m.reset();
    const std::vector<std::string> want = {"stop", "handler read ffffffff", "destroyed"};
    EXPECT_EQ(ev.entries(), want) << "a stopped device reads all ones; it goes after the handler";
}

TEST_F(DeviceModel, TornDownWithItsInterruptScheduled)
{
    write(IRQ_AFTER, 3'600'000'000u);   // an hour of virtual time
    m.reset();
    EXPECT_EQ(ev.fired, 0);
    const std::vector<std::string> want = {"stop", "destroyed"};
    EXPECT_EQ(ev.entries(), want);
}

}  // namespace
