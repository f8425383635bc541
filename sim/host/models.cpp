// Device models on the machine: install, reset and teardown, the routing of
// accesses into a model under its lock, and the host a model sees (DMA with
// the bus-master bit and a fault record, INTx and MSI, the clock).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/host/machine_impl.h"

namespace sim {

namespace {

constexpr uint32_t FUNCTIONS = 8;

// Shifting a 32-bit value by 32 is undefined, so sizes of 4 and more take the constant; size 1
// gives 0xFF, size 2 gives 0xFFFF.
uint32_t all_ones(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

// ---- the model's defaults ----

uint32_t device_model::mmio_read(uint8_t, int, uint32_t, unsigned size) { return all_ones(size); }
// A model that overrides no read handler answers like a PCI bus on which no device responds.
uint32_t device_model::port_read(uint8_t, int, uint32_t, unsigned size) { return all_ones(size); }

// ---- install, reset, stop ----

model_record::model_record(machine::impl& machine, std::unique_ptr<device_model> dev, const model_slot& at)
    : m(machine), model(std::move(dev)), slot(at)
{
}

// Holds the lock from declare() to the model's first reset(), so an access that arrives through a
// freshly added BAR waits until the model is ready.
void model_record::install()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // Set first, so the model can already use its host inside declare() and reset().
    model->host_ = &host;
    model_layout layout(*this);
    model->declare(layout);
    int count = 0;
    for (function_state& f : functions)
        count += f.config != nullptr;
    // Bus scans look at functions 1 to 7 only when function 0 carries the multifunction bit. It
    // has to be set before the copy below, or a reset would lose it.
    if (count > 1 && functions[0].config)
        functions[0].config->config8(PCI_HEADER_TYPE) |= PCI_HEADER_TYPE_MULTIFUNCTION.mask();
    for (function_state& f : functions) {
        if (f.config) {
            // The power-on image includes the ids, capabilities and BAR addresses from declare();
            // what the model's reset() writes afterwards is not part of it.
            std::memcpy(f.power_on, f.config->config_, sizeof f.power_on);
            // Until the owner is set, configuration accesses see the plain bytes; from here on
            // pci_function passes them to this record.
            f.config->owner_ = this;
        }
    }
    model->reset();
}

// The caller holds the lock. A callback whose timer has already fired waits for that lock and then
// finds its id gone in run_scheduled(), so clearing the map cancels it too.
void model_record::drop_scheduled()
{
    for (auto& [id, c] : scheduled)
        m.drop_timer(c.timer);
    scheduled.clear();
}

void model_record::reset()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped)
        return;
    drop_scheduled();
    for (uint8_t i = 0; i < FUNCTIONS; ++i) {
        function_state& f = functions[i];
        if (!f.config)
            continue;
        // Copies the bytes directly: write masks do not apply and the model's config_write() is
        // not called. BARs return to the addresses they had after install.
        std::memcpy(f.config->config_, f.power_on, sizeof f.power_on);
        // With the wish cleared first, update_intx() lets go of the line if this function was
        // driving it, which keeps the line's count of drivers right.
        f.intx_wanted = false;
        update_intx(i);
    }
    model->reset();
}

void model_record::stop()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped)
        return;
    // Must come before the loop: update_intx() treats a stopped model as not driving, so this is
    // what makes each function release its line. Accesses still waiting for the lock will see the
    // flag and leave the model alone.
    stopped = true;
    drop_scheduled();
    for (uint8_t i = 0; i < FUNCTIONS; ++i)
        update_intx(i);
    model->stop();
}

void machine::impl::stop_models()
{
    // The model installed last is stopped first.
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        (*it)->stop();
}

void machine::install_model(std::unique_ptr<device_model> model, const model_slot& at)
{
    if (!model || at.device > 31) {
        std::fputs("sim::machine: install needs a model and a slot 0..31\n", stderr);
        std::abort();
    }
    auto record = std::make_unique<model_record>(*impl_, std::move(model), at);
    // The record lives on the heap, so this reference stays good when the owning pointer moves
    // into the list.
    model_record& r = *record;
    impl_->models.push_back(std::move(record));
    r.install();
}

// A model that was not installed on this machine matches no record, and the call does nothing.
void machine::reset_device(device_model& model)
{
    for (auto& r : impl_->models)
        if (r->model.get() == &model)
            r->reset();
}

// ---- the layout a model declares ----

pci_function& model_record::function(uint8_t number)
{
    if (number >= FUNCTIONS) {
        std::fprintf(stderr, "sim::machine: function %u of a model: 0..7 only\n", number);
        std::abort();
    }
    // The first request for a number creates the function and later ones return the same object,
    // so a model may declare its BARs and pins in any order. Device 3, function 2 becomes devfn
    // 0x1A.
    function_state& f = functions[number];
    if (!f.config) {
        f.config = &m.new_function(slot.bus, static_cast<uint8_t>(make_devfn(slot.device, number)));
        f.config->number_ = number;
    }
    return *f.config;
}

// The returned ops keep a bare pointer to this record, so the record must outlive the BAR that
// uses them.
mmio_ops model_record::register_ops(uint8_t fn, int bar, bool ports) { return {this, fn, bar, ports}; }

// The way from a trapped register or port into the model. The record's lock lets one thread at a
// time into the model, and being recursive it allows the handler to call back into its host for
// DMA or interrupts.
uint32_t mmio_ops::read(uint32_t offset, unsigned size) const
{
    std::lock_guard<std::recursive_mutex> g(record->lock);
    if (record->stopped)
        return all_ones(size);
    device_model& model = *record->model;
    return ports ? model.port_read(function, bar, offset, size) : model.mmio_read(function, bar, offset, size);
}

void mmio_ops::write(uint32_t offset, uint32_t value, unsigned size) const
{
    std::lock_guard<std::recursive_mutex> g(record->lock);
    if (record->stopped)
        return;
    device_model& model = *record->model;
    if (ports)
        model.port_write(function, bar, offset, value, size);
    else
        model.mmio_write(function, bar, offset, value, size);
}

pci_function& model_layout::function(uint8_t number) { return record_.function(number); }

void model_layout::interrupt_pin(uint8_t number, uint8_t pin)
{
    // The line comes from the slot, so the functions of one model share it. A pin of 0 means no
    // INTx, and update_intx() then never drives the line.
    record_.function(number).set_interrupt(record_.slot.irq_line, pin);
}

uint32_t model_layout::memory_bar(uint8_t number, int bar, uint32_t size, bool is64, bool prefetch, uint32_t phys)
{
    return record_.m.add_memory_bar(record_.function(number), bar, size, is64, prefetch, phys);
}

uint32_t model_layout::register_bar(uint8_t number, int bar, uint32_t size, bool is64, uint32_t phys)
{
    pci_function& f = record_.function(number);
    // The last argument picks the handler: false sends accesses to mmio_read() and mmio_write(),
    // true to the port handlers.
    return record_.m.add_mmio_bar(f, bar, size, record_.register_ops(number, bar, false), is64, phys);
}

uint16_t model_layout::io_bar(uint8_t number, int bar, uint16_t size, uint16_t port)
{
    pci_function& f = record_.function(number);
    return record_.m.add_io_bar(f, bar, size, record_.register_ops(number, bar, true), port);
}

uint32_t model_layout::option_rom(uint8_t number, std::span<const uint8_t> image, uint32_t phys)
{
    return record_.m.set_option_rom(record_.function(number), image, phys);
}

// ---- configuration accesses ----

uint32_t model_record::config_read(uint8_t fn, uint32_t reg, unsigned size, uint32_t plain)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped)
        return all_ones(size);
    // plain is what the configuration bytes hold; the model's return value replaces it as the
    // result of the access.
    return model->config_read(fn, reg, size, plain);
}

void model_record::config_write(uint8_t fn, uint32_t reg, uint32_t value, unsigned size)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped)
        return;
    // pci_function has stored the masked bytes by now, so the model can look up the new state
    // there, while value is still what the software wrote, before masking.
    model->config_write(fn, reg, value, size);
    // The command register or the MSI enable may have changed what INTx does.
    update_intx(fn);
}

pci_function* model_record::config_of(uint8_t fn) const
{
    // Out of range and undeclared both give null, so callers need a single test.
    return fn < FUNCTIONS ? functions[fn].config : nullptr;
}

// ---- DMA ----

void machine::impl::record_fault(const dma_fault& f)
{
    std::lock_guard<std::mutex> l(lock);
    // The count goes on after the list is full, so it can be larger than the number of stored
    // faults.
    ++fault_count;
    if (faults.size() < machine::MAX_DMA_FAULTS)
        faults.push_back(f);
}

// A stopped model or an undeclared function fails without a trace; the refusals further down also
// leave a fault record. Lock order is the record's lock first, then the machine's.
bool model_record::dma(uint8_t fn, uint64_t address, void* buf, size_t n, bool write)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    pci_function* f = config_of(fn);
    if (stopped || !f)
        return false;
    auto refuse = [&](dma_fault_reason why) {
        m.record_fault({f->bus(), f->devfn(), write, address, n, why});
        return false;
    };
    if (!PCI_COMMAND_MASTER.get(f->get(PCI_COMMAND)))
        return refuse(dma_fault_reason::bus_master_off);
    // A four-byte write into this window is an interrupt message and never reaches memory. Reads
    // and other sizes go on to copy_phys().
    if (write && n == 4 && address >= MSI_WINDOW && address - MSI_WINDOW < MSI_WINDOW_SIZE) {
        uint32_t data;
        std::memcpy(&data, buf, 4);
        return m.signal_message(data) || refuse(dma_fault_reason::bad_message);
    }
    return m.copy_phys(address, buf, n, write, false) || refuse(dma_fault_reason::outside_memory);
}

std::vector<dma_fault> machine::dma_faults() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    // Returns a copy made under the lock, so the caller can walk it while models add more faults.
    return impl_->faults;
}

uint64_t machine::dma_fault_count() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->fault_count;
}

// ---- interrupts ----

void machine::impl::drive_line(uint32_t line, bool up)
{
    if (line >= IRQ_LINES)
        return;
    {
        std::lock_guard<std::mutex> l(lock);
        irq_line& il = lines[line];
        if (up) {
            // Several functions may share a line, so drivers are counted: two raises and one drop
            // leave 1. Callers must pair their calls, which update_intx() does through
            // intx_driven.
            ++il.driven;
            ++il.raises;
            raise_hint.store(true);
        } else {
            --il.driven;
            if (!il.high())
                il.claimed = false;
            update_earliest();
        }
    }
    // Done after the lock is released, so a woken thread does not run straight into it.
    if (up)
        cpu.wake_all();
}

bool machine::impl::signal_message(uint32_t data)
{
    // The low byte of the message is the vector. One below the base is refused, which dma()
    // records as a bad message.
    const uint32_t vector = data & 0xFF;
    if (vector < MSI_VECTOR_BASE)
        return false;
    {
        std::lock_guard<std::mutex> l(lock);
        lines[vector - MSI_VECTOR_BASE].message = true;
        raise_hint.store(true);
    }
    cpu.wake_all();
    return true;
}

// Takes no lock itself; callers hold the record's lock.
bool model_record::msi_enabled(uint8_t fn) const
{
    const pci_function* f = config_of(fn);
    const uint8_t cap = f ? f->capability(PCI_CAP_ID_MSI) : 0;
    return cap && PCI_MSI_FLAGS_ENABLE.get(f->get(PCI_MSI_FLAGS.at(cap)));
}

// Works out anew whether the function may drive its line, and must be called, with the lock held,
// after a change to anything the condition reads. Comparing with intx_driven makes raises and
// drops strictly alternate.
void model_record::update_intx(uint8_t fn)
{
    function_state& f = functions[fn];
    if (!f.config)
        return;
    // The wish outlives a closed gate: if a function asserts INTx while MSI is enabled, the line
    // stays down, and it goes up once MSI is turned off.
    const bool drive = !stopped && f.intx_wanted && f.config->get(PCI_INTERRUPT_PIN) != 0 &&
                       !PCI_COMMAND_INTX_DISABLE.get(f.config->get(PCI_COMMAND)) && !msi_enabled(fn);
    if (drive != f.intx_driven) {
        f.intx_driven = drive;
        m.drive_line(slot.irq_line, drive);
    }
}

void model_record::set_intx(uint8_t fn, bool asserted)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped || !config_of(fn))
        return;
    functions[fn].intx_wanted = asserted;
    update_intx(fn);
}

bool model_record::send_msi(uint8_t fn)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stopped || !msi_enabled(fn))
        return false;
    const pci_function& f = *functions[fn].config;
    const uint8_t cap = f.capability(PCI_CAP_ID_MSI);
    // In the 64-bit layout the upper half of the address pushes the data register from offset 8 to
    // offset 12, so the flag decides where to read it.
    const bool wide = PCI_MSI_FLAGS_64BIT.get(f.get(PCI_MSI_FLAGS.at(cap)));
    uint64_t address = f.get(PCI_MSI_ADDRESS_LO.at(cap));
    if (wide)
        address |= uint64_t(f.get(PCI_MSI_ADDRESS_HI.at(cap))) << 32;
    uint32_t data = f.get((wide ? PCI_MSI_DATA_64 : PCI_MSI_DATA_32).at(cap));
    // Sent as an ordinary DMA write, so the bus-master bit and the fault record apply to it, and
    // the address the driver programmed decides whether it becomes an interrupt.
    return dma(fn, address, &data, sizeof data, true);
}

// ---- time ----

uint32_t model_record::schedule_at(uint64_t when, std::function<void()> fn)
{
    // The lock is held until the callback is on record, so a callback whose
    // time has come already waits for it.
    std::lock_guard<std::recursive_mutex> g(lock);
    // 0 tells the caller that nothing was scheduled; the loop below never hands it out as an id.
    if (stopped)
        return 0;
    uint32_t id;
    // The counter can wrap, so ids still pending are skipped; otherwise a new callback would
    // replace an old one in the map.
    do {
        id = next_callback++;
    } while (id == 0 || scheduled.count(id));
    const uint32_t timer = m.add_timer(when, 0, nullptr, nullptr, [this, id] { run_scheduled(id); });
    scheduled[id] = callback{timer, std::move(fn)};
    return id;
}

// An id that has already run or was cancelled before is ignored.
void model_record::cancel(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = scheduled.find(id);
    if (it == scheduled.end())
        return;
    m.drop_timer(it->second.timer);
    scheduled.erase(it);
}

void model_record::run_scheduled(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    auto it = scheduled.find(id);
    if (stopped || it == scheduled.end())
        return;   // cancelled after the interrupt thread picked it
    // Taken out and erased before the call, so the callback may schedule again or cancel its own
    // id without disturbing the map entry it runs from. It runs under the record's lock.
    std::function<void()> fn = std::move(it->second.fn);
    scheduled.erase(it);
    fn();
}

// ---- model_host ----

std::span<uint8_t> model_host::memory(uint8_t function, int bar) const
{
    const pci_function* f = record_.config_of(function);
    // Index 6 is the option ROM. Its mapping is read-only and this span is writable, so it is held
    // back; set_rom() changes the ROM.
    if (!f || bar == 6)
        return {};
    return record_.m.bar_bytes(*f, bar);
}

bool model_host::dma_read(uint64_t address, void* dst, size_t n, uint8_t function)
{
    return record_.dma(function, address, dst, n, false);
}

bool model_host::dma_write(uint64_t address, const void* src, size_t n, uint8_t function)
{
    // dma() has one pointer for both directions; with write set, the buffer is the source.
    return record_.dma(function, address, const_cast<void*>(src), n, true);
}

uint8_t* model_host::ram_at(uint64_t address, size_t n) const
{
    const machine::impl& m = record_.m;
    const bool interrupt_window = address < MSI_WINDOW + MSI_WINDOW_SIZE && address + n > MSI_WINDOW;
    // The length is compared with what is left after address, so the sum cannot wrap. With 0x1000
    // bytes of RAM, address 0xF00 takes 0x100 bytes but not 0x101.
    if (interrupt_window || address > m.cfg.ram_bytes || n > m.cfg.ram_bytes - address)
        return nullptr;
    return m.ram + address;
}

bool model_host::bus_master(uint8_t function) const
{
    const pci_function* f = record_.config_of(function);
    // The bus-master bit is bit 2 of the command register, so reading the low byte is enough.
    return !record_.stopped && f && PCI_COMMAND_MASTER.get(f->get(PCI_COMMAND.offset, 1));
}

bool model_host::set_rom(std::span<const uint8_t> image, uint8_t function)
{
    const pci_function* f = record_.config_of(function);
    return f && record_.m.rewrite_rom(*f, image);
}

// Lets a model's own threads keep out its handlers and callbacks. The lock is recursive, so other
// host calls work while it is held.
std::unique_lock<std::recursive_mutex> model_host::lock() { return std::unique_lock<std::recursive_mutex>(record_.lock); }

pci_function& model_host::config(uint8_t function)
{
    pci_function* f = record_.config_of(function);
    // A reference cannot say "none", so an undeclared function ends the program here, where the
    // other host calls just fail.
    if (!f) {
        std::fprintf(stderr, "sim::machine: a model asked for function %u it did not declare\n", function);
        std::abort();
    }
    return *f;
}

void model_host::set_intx(bool asserted, uint8_t function) { record_.set_intx(function, asserted); }

bool model_host::msi_enabled(uint8_t function) const
{
    std::lock_guard<std::recursive_mutex> g(record_.lock);
    return record_.msi_enabled(function);
}

bool model_host::send_msi(uint8_t function) { return record_.send_msi(function); }

uint64_t model_host::now() const { return record_.m.now(); }

uint32_t model_host::schedule_at(uint64_t when_ns, std::function<void()> fn)
{
    return record_.schedule_at(when_ns, std::move(fn));
}

uint32_t model_host::schedule(uint64_t delay_ns, std::function<void()> fn)
{
    // Turns a delay into an absolute time on the machine's clock, in nanoseconds.
    return record_.schedule_at(now() + delay_ns, std::move(fn));
}

void model_host::cancel(uint32_t id) { record_.cancel(id); }

}  // namespace sim
