/*
 * Turns the driver's register accesses into traffic on the modelled DDC wires and DisplayPort AUX
 * links. Setup functions build the lines and engines, and install() hangs read and write handlers
 * on the device's registers. From then on pad writes move the wire edge by edge, while a kick of
 * an i2c engine moves whole bytes through its FIFO and leaves done or nack in the status. AUX
 * engines pass a parsed request straight to the sink. The handlers hold references to the lines
 * and engine states, so those must keep their addresses.
 */
#include "sim/gpu/display_buses.h"

#include <algorithm>

namespace sim::gpu {

namespace {

using namespace hw_i2c;
using namespace dp_aux;

// A driver write of 1 to one of these bits clears it; only a kick sets them.
constexpr uint32_t R100_STATUS = I2C_DONE.mask() | I2C_NACK.mask() | I2C_HALT.mask();
constexpr uint32_t DC_STATUS = DC_I2C_DONE.mask() | DC_I2C_NACK.mask() | DC_I2C_HALT.mask();
constexpr uint32_t AUX_HEADER_BYTES = 3;
// A reply's byte count field holds at most this many bytes.
constexpr uint32_t AUX_MAX_REPLY = (1u << AUX_SW_REPLY_BYTE_COUNT.width) - 1;

// The family ranges of the display generations.
constexpr uint32_t LAST_LEGACY = 17;
constexpr uint32_t FIRST_AVIVO = 18;
// Families 18 to 20 lie below this and above LAST_LEGACY, so they get pads but no i2c engine.
constexpr uint32_t FIRST_DC_ENGINE = 21;
constexpr uint32_t LAST_R500 = 26;
constexpr uint32_t FIRST_DCE4 = 39;

// A read of an engine's data FIFO; an empty one reads 0.
uint32_t pop(std::deque<uint8_t>& fifo)
{
    if (fifo.empty())
        return 0;
    const uint8_t b = fifo.front();
    fifo.pop_front();
    return b;
}

}  // namespace

// ---- the wire ----

std::vector<i2c_slave*> ddc_line::slaves() const
{
    // Built afresh on each call, so a router's new selection shows at the next call without
    // re-attaching anything.
    std::vector<i2c_slave*> all = slaves_;
    for (const i2c_router* r : muxes_)
        for (i2c_slave* s : r->selected())
            all.push_back(s);
    return all;
}

void ddc_line::drive(bool scl, bool sda)
{
    // The set is taken once, so the edges of this change all reach the same slaves even if a
    // router's selection changes on the way.
    const std::vector<i2c_slave*> on = slaves();
    // A falling clock goes first, so a data change in the same write lands
    // while the clock is low (no START or STOP is made of it).
    if (!scl && master_scl_)
        for (i2c_slave* s : on)
            s->set_scl(false);
    // Data also goes before a rising clock: from both low, drive(true, true) raises SDA while SCL
    // is still low, and no slave sees a STOP.
    if (sda != master_sda_)
        for (i2c_slave* s : on)
            s->set_sda(sda);
    if (scl && !master_scl_)
        for (i2c_slave* s : on)
            s->set_scl(true);
    master_scl_ = scl;
    master_sda_ = sda;
}

// The master's own level, which leaves out a slave holding the clock low; poll_scl() includes the
// slaves.
bool ddc_line::scl() const
{
    return master_scl_;
}

bool ddc_line::poll_scl()
{
    bool level = master_scl_;
    // read_scl() stands before level so that every slave is polled even when the wire is already
    // known to be low; swapped, the short circuit would skip a stretching slave's count.
    for (i2c_slave* s : slaves())
        level = s->read_scl() && level;
    return level;
}

bool ddc_line::sda() const
{
    bool level = master_sda_;
    for (i2c_slave* s : slaves())
        level = level && s->read_sda();
    return level;
}

bool ddc_line::start(uint8_t addr7, bool read)
{
    // Cleared first, so after an unanswered address write_byte() fails and read_byte() returns
    // 0xFF.
    current_ = nullptr;
    for (i2c_slave* s : slaves())
        if (s->start(addr7, read)) {
            current_ = s;
            break;
        }
    return current_ != nullptr;
}

bool ddc_line::write_byte(uint8_t byte)
{
    return current_ && current_->write_byte(byte);
}

uint8_t ddc_line::read_byte()
{
    // With no slave driving it, the released wire reads as ones.
    return current_ ? current_->read_byte() : 0xFF;
}

void ddc_line::stop()
{
    // Every slave on the wire gets the STOP, not just the one that took the transaction.
    for (i2c_slave* s : slaves())
        s->stop();
    current_ = nullptr;
}

// ---- set-up ----

std::unique_lock<std::recursive_mutex> display_buses::model_lock() const
{
    // Before install() there is no device to lock, so the lock returned is empty and setup calls
    // work without one.
    return dev_ ? dev_->model_lock() : std::unique_lock<std::recursive_mutex>();
}

ddc_line& display_buses::add_line(std::optional<ddc::pad_regs> pads, const pad_pins& pins)
{
    // Held by pointer because pad handlers and engines keep the line's address while this vector
    // grows.
    lines_.push_back(std::make_unique<ddc_line>());
    lines_.back()->pads = pads;
    lines_.back()->pins = pins;
    if (dev_) {
        auto lock = model_lock();
        install_pads(*lines_.back());
    }
    return *lines_.back();
}

void display_buses::add_r100_engine(const r100_engine& regs, std::array<ddc_line*, 4> by_pin_select)
{
    r100_.push_back({regs, by_pin_select, {}, {}});
    if (dev_) {
        auto lock = model_lock();
        install_r100(r100_.back());
    }
}

void display_buses::add_dc_engine(std::vector<ddc_line*> by_pin_select)
{
    // Starts from a fresh state: an empty FIFO, a zeroed record and no other master holding the
    // engine.
    dc_.emplace();
    dc_->lines = std::move(by_pin_select);
    if (dev_) {
        auto lock = model_lock();
        install_dc();
    }
}

void display_buses::add_aux_engines()
{
    aux_.resize(INSTANCES);
    if (dev_) {
        auto lock = model_lock();
        for (uint32_t i = 0; i < INSTANCES; ++i)
            install_aux(i);
    }
}

void display_buses::connect_aux(uint32_t instance, dp_sink* sink, ddc_line* pads)
{
    auto lock = model_lock();
    // at() throws unless add_aux_engines() came first. A null sink is allowed, and requests then
    // end in a receive time-out.
    aux_.at(instance).sink = sink;
    aux_.at(instance).pads = pads;
}

void display_buses::set_aux_fault(uint32_t instance, aux_fault f)
{
    auto lock = model_lock();
    aux_.at(instance).fault = f;
}

void display_buses::hold_dc_arbitration(bool held)
{
    auto lock = model_lock();
    // Blocks new grants only; software that already has the engine keeps it until it writes
    // DC_I2C_SW_DONE.
    dc_->held = held;
}

i2c_engine_record display_buses::r100_record(size_t engine) const
{
    auto lock = model_lock();
    return r100_.at(engine).record;
}

i2c_engine_record display_buses::dc_record() const
{
    auto lock = model_lock();
    return dc_->record;
}

aux_record display_buses::aux(uint32_t instance) const
{
    auto lock = model_lock();
    return aux_.at(instance).record;
}

void display_buses::install(device& d)
{
    // Set first, since the install functions reach the registers through it. FIFOs, AUX status and
    // AUX index start clean, while records, fault knobs and connected sinks carry over.
    dev_ = &d;
    for (auto& l : lines_)
        install_pads(*l);
    for (r100_state& e : r100_) {
        e.fifo.clear();
        install_r100(e);
    }
    if (dc_) {
        dc_->fifo.clear();
        install_dc();
    }
    for (uint32_t i = 0; i < aux_.size(); ++i)
        install_aux(i);
}

// ---- pads ----

void display_buses::install_pads(ddc_line& l)
{
    if (!l.pads)
        return;
    register_file& r = dev_->regs();
    const ddc::pad_regs p = *l.pads;
    // The levels software drives: a pin it owns and enables goes to its A level.
    auto update = [&r, &l, p]() {
        // Recomputes both pins from the stored registers, so a handler must store its value before
        // calling this.
        const pad_pins& pins = l.pins;
        const uint32_t mask = r.get(p.mask);
        const uint32_t en = r.get(p.en);
        const uint32_t a = r.get(p.a);
        const bool aux = mask & pins.aux_mode;
        auto level = [&](uint32_t mask_bit, uint32_t en_bit, uint32_t a_bit) {
            const bool software = (mask & mask_bit) && !aux;
            // Released (1) unless software owns and enables the pin. With MASK and EN set and A
            // clear the pin goes low; clearing EN alone lets it go high again, whatever A holds.
            return !(software && (en & en_bit)) || (a & a_bit);
        };
        l.drive(level(pins.mask_clk, pins.en_clk, pins.a_clk), level(pins.mask_data, pins.en_data, pins.a_data));
    };
    // A single-register line names one register three times; one handler serves.
    for (reg32 reg : {p.mask, p.en, p.a})
        r.on_write(reg, [&r, reg, update](uint32_t v) {
            r.set(reg, v);
            update();
        });
    // A block that reads some of the register's bits itself keeps its handler
    // and asks read_pads for the wire.
    if (!r.read_handler(p.y))
        r.on_read(p.y, [this, &l]() { return read_y(l); });
}

uint32_t display_buses::read_y(ddc_line& l)
{
    const register_file& r = dev_->regs();
    const pad_pins& pins = l.pins;
    const uint32_t stored = r.get(l.pads->y) & ~(pins.y_clk | pins.y_data);
    // Pads switched to AUX leave the wire: their Y bits read 0.
    if (r.get(l.pads->mask) & pins.aux_mode)
        return stored;
    // Each register read polls the clock exactly once, which is what a stretching slave counts.
    return stored | (l.poll_scl() ? pins.y_clk : 0) | (l.sda() ? pins.y_data : 0);
}

uint32_t display_buses::read_pads(reg32 y)
{
    for (const auto& l : lines_)
        if (l->pads && l->pads->y == y)
            return read_y(*l);
    return dev_->regs().get(y);
}

bool display_buses::hardware_owns(const ddc_line* l) const
{
    // No line means nothing to own; a line without pads has no software side, so it is the
    // engine's at all times.
    if (!l || !l->pads)
        return l != nullptr;
    const pad_pins& pins = l->pins;
    return !(dev_->regs().get(l->pads->mask) & (pins.mask_clk | pins.mask_data | pins.aux_mode));
}

// ---- the i2c engines ----

bool display_buses::transact(ddc_line* l, std::deque<uint8_t>& fifo, uint32_t count, bool start, bool stop,
                             i2c_engine_record& record)
{
    ++record.transactions;
    record.last_bytes = 0;
    // The FIFO must hold at least the address byte, so a kick with an empty one ends as a nak.
    bool ok = l && !fifo.empty();
    if (ok && start) {
        const uint8_t address = fifo.front();
        fifo.pop_front();
        // The low bit of the address byte is the direction: 0xA1 reads from slave 0x50, 0xA0
        // writes to it.
        const bool read = address & 1;
        ok = l->start(uint8_t(address >> 1), read);
        for (uint32_t i = 0; ok && i < count; ++i) {
            if (read) {
                // Read bytes queue in the same FIFO, behind anything still in it, for the driver
                // to pop from the data register.
                fifo.push_back(l->read_byte());
            } else {
                ok = !fifo.empty() && l->write_byte(fifo.front());
                // A refused byte is popped too, but the bytes after it stay queued until they are
                // read out or a soft reset clears them.
                if (!fifo.empty())
                    fifo.pop_front();
            }
            // Counts acknowledged bytes only: a write of 3 whose third is refused leaves
            // last_bytes at 2 and adds one nak.
            record.last_bytes += ok;
        }
    }
    // Sent after a failure as well, so a nak does not leave the slaves in the middle of a
    // transaction.
    if (l && stop)
        l->stop();
    record.naks += !ok;
    return ok;
}

void display_buses::install_r100(r100_state& e)
{
    register_file& r = dev_->regs();
    // The multimedia engine is told apart by its register address, and its line is always
    // lines[0].
    const bool multimedia = e.regs.cntl_0 == R100_MM_I2C.cntl_0;
    auto* buses = this;
    r.on_write(e.regs.cntl_0, [&r, &e, multimedia, buses](uint32_t v) {
        uint32_t status = r.get(e.regs.cntl_0) & R100_STATUS & ~v;
        // Comes before the kick, so a write with both bits set starts on an empty FIFO and ends in
        // a nack.
        if (I2C_SOFT_RST.get(v))
            e.fifo.clear();
        if (I2C_GO.get(v) && !I2C_ABORT.get(v)) {
            const uint32_t cntl_1 = r.get(e.regs.cntl_1);
            ddc_line* l = multimedia ? e.lines[0] : e.lines[I2C_PIN_SELECT.get(v)];
            e.record.prescale = I2C_PRESCALE.get(v);
            // cntl_1 must be written before the kick. One address byte is required because
            // transact() takes exactly one from the FIFO. If a check fails, the line is not
            // touched and the record counts nothing but the prescale.
            const bool ok = I2C_EN.get(cntl_1) && I2C_ADDR_COUNT.get(cntl_1) == 1 && buses->hardware_owns(l) &&
                            transact(l, e.fifo, I2C_DATA_COUNT.get(cntl_1), I2C_START.get(v), I2C_STOP.get(v),
                                     e.record);
            status = ok ? I2C_DONE.mask() : I2C_NACK.mask() | I2C_HALT.mask();
        }
        // The command bits are not stored, so a driver polling for I2C_GO to drop sees it clear at
        // once.
        const uint32_t kept = v & ~(R100_STATUS | I2C_GO.mask() | I2C_ABORT.mask() | I2C_SOFT_RST.mask());
        r.set(e.regs.cntl_0, kept | status);
    });
    r.on_write(e.regs.data, [&e](uint32_t v) { e.fifo.push_back(uint8_t(v)); });
    r.on_read(e.regs.data, [&e]() { return pop(e.fifo); });
}

void display_buses::install_dc()
{
    register_file& r = dev_->regs();
    dc_state& e = *dc_;
    auto* buses = this;
    r.set(DC_I2C_ARBITRATION, 0);
    r.on_write(DC_I2C_ARBITRATION, [&r, &e](uint32_t v) {
        uint32_t now = r.get(DC_I2C_ARBITRATION);
        // The grant changes here only, never from the written CAN_USE bit. Done is handled after
        // wants, so a write with both gives the engine up.
        if (DC_I2C_SW_WANTS.get(v) && !e.held)
            now |= DC_I2C_SW_CAN_USE.mask();
        if (DC_I2C_SW_DONE.get(v))
            now &= ~DC_I2C_SW_CAN_USE.mask();
        r.set(DC_I2C_ARBITRATION, (v & ~DC_I2C_SW_CAN_USE.mask()) | (now & DC_I2C_SW_CAN_USE.mask()));
    });
    r.on_write(DC_I2C_RESET, [&r, &e](uint32_t v) {
        if (DC_I2C_SOFT_RESET.get(v))
            e.fifo.clear();
        r.set(DC_I2C_RESET, v & ~DC_I2C_ABORT.mask());
    });
    r.on_write(DC_I2C_STATUS, [&r, &e, buses](uint32_t v) {
        uint32_t status = r.get(DC_I2C_STATUS) & DC_STATUS & ~v;
        if (DC_I2C_GO.get(v)) {
            const uint32_t control1 = r.get(DC_I2C_CONTROL1);
            const uint32_t control2 = r.get(DC_I2C_CONTROL2);
            const uint32_t select = DC_I2C_PIN_SELECT.get(control1);
            // A select beyond the lines gives null, which hardware_owns() turns into a nack.
            ddc_line* l = select < e.lines.size() ? e.lines[select] : nullptr;
            e.record.prescale = DC_I2C_PRESCALE.get(control2);
            // Arbitration, pad owner, both control registers and the line's MASK must all be set
            // up before the kick; they are read only now.
            const bool reaches = DC_I2C_SW_CAN_USE.get(r.get(DC_I2C_ARBITRATION)) && DC_I2C_EN.get(control1) &&
                                 DC_I2C_PAD_OWNER_ENGINE.get(r.get(DC_I2C_PAD_OWNER)) &&
                                 DC_I2C_ADDR_COUNT.get(control2) == 1 && buses->hardware_owns(l);
            const bool ok = reaches && transact(l, e.fifo, DC_I2C_DATA_COUNT.get(control2),
                                                DC_I2C_START.get(control1), DC_I2C_STOP.get(control1), e.record);
            // transact() did not run, so the nak is counted here; the transaction count stays as
            // it was.
            if (!reaches)
                ++e.record.naks;
            status = ok ? DC_I2C_DONE.mask() : DC_I2C_NACK.mask() | DC_I2C_HALT.mask();
        }
        r.set(DC_I2C_STATUS, status);
    });
    r.on_write(DC_I2C_DATA, [&e](uint32_t v) { e.fifo.push_back(uint8_t(v)); });
    r.on_read(DC_I2C_DATA, [&e]() { return pop(e.fifo); });
}

// ---- AUX ----

void display_buses::install_aux(uint32_t instance)
{
    register_file& r = dev_->regs();
    aux_state& a = aux_[instance];
    a.status = 0;
    a.index = 0;
    auto reg = [instance](reg32 x) { return instance_reg(x, instance); };
    auto* buses = this;
    r.on_write(reg(AUX_SW_CONTROL), [&r, &a, buses, reg](uint32_t v) {
        // Stored before the kick because aux_go() reads the byte count back from this register.
        r.set(reg(AUX_SW_CONTROL), v & ~AUX_SW_GO.mask());
        if (AUX_SW_GO.get(v))
            buses->aux_go(a);
    });
    r.on_write(reg(AUX_SW_INTERRUPT_CONTROL), [&r, &a, reg](uint32_t v) {
        // Only the done bit goes; the reply count and error bits stay readable until the next
        // kick.
        if (AUX_SW_DONE_ACK.get(v))
            a.status &= ~AUX_SW_DONE.mask();
        r.set(reg(AUX_SW_INTERRUPT_CONTROL), v & ~AUX_SW_DONE_ACK.mask());
    });
    r.on_read(reg(AUX_SW_STATUS), [&a]() { return a.status; });
    r.on_write(reg(AUX_SW_DATA), [&a](uint32_t v) {
        // Sending and receiving share one index, and a kick does not rewind it: after a 4-byte
        // request it stands at 4, so software must write index 0 with the read bit set before
        // fetching the reply.
        if (AUX_SW_INDEX_WRITE.get(v))
            a.index = AUX_SW_INDEX.get(v);
        if (!AUX_SW_DATA_READ.get(v) && a.index < a.tx.size())
            a.tx[a.index++] = uint8_t(AUX_SW_DATA_BYTE.get(v));
    });
    r.on_read(reg(AUX_SW_DATA), [&a]() {
        const uint32_t byte = a.index < a.rx.size() ? a.rx[a.index] : 0;
        // Stops at the end of the buffer, so further reads give 0.
        a.index = std::min<uint32_t>(a.index + 1, uint32_t(a.rx.size()));
        return AUX_SW_DATA_BYTE.make(byte);
    });
}

void display_buses::aux_go(aux_state& a)
{
    register_file& r = dev_->regs();
    // Works only for an element of aux_, as the instance is its position there.
    const uint32_t instance = uint32_t(&a - aux_.data());
    const uint32_t bytes = std::min<uint32_t>(AUX_SW_WR_BYTES.get(r.get(instance_reg(AUX_SW_CONTROL, instance))),
                                              uint32_t(a.tx.size()));
    a.record.last_request.assign(a.tx.begin(), a.tx.begin() + bytes);
    ++a.record.transactions;
    a.rx.fill(0);
    // Clears done from the previous transaction; never_done returns with it still clear, so a
    // polling driver has to time out.
    a.status = 0;
    if (a.fault == aux_fault::never_done)
        return;

    const bool enabled = AUX_EN.get(r.get(instance_reg(AUX_CONTROL, instance)));
    // Pads shared with DDC must have been switched to AUX; an engine with no pads to switch is
    // always ready.
    const bool pads_ready = !a.pads || !a.pads->pads || ddc::PAD_AUX_MODE.get(r.get(a.pads->pads->mask));
    dp_sink* sink = a.sink;
    if (a.fault == aux_fault::timeout || !enabled || !pads_ready || !sink || bytes < AUX_HEADER_BYTES) {
        // Done is set along with the time-out, so a driver's poll ends and finds the error.
        a.status = AUX_SW_DONE.mask() | AUX_SW_RX_TIMEOUT.mask();
        return;
    }

    aux_request req;
    req.request = uint8_t(a.tx[0] >> 4);
    // The address has 20 bits: bytes 0x90 0x01 0x23 give request 9 and address 0x00123.
    req.address = uint32_t(a.tx[0] & 0xF) << 16 | uint32_t(a.tx[1]) << 8 | a.tx[2];
    if (bytes > AUX_HEADER_BYTES) {
        // The fourth byte is the length less one, so 15 asks for 16 bytes. A 3-byte request has no
        // length and carries an address alone.
        const uint32_t size = uint32_t(a.tx[3]) + 1;
        // Write data starts at the fifth byte and ends at the shorter of the length and the bytes
        // sent: 6 bytes sent with a length byte of 3 give 2 data bytes, not 4.
        if (req.request & DP_AUX_I2C_READ)
            req.size = size;
        else
            req.data.assign(a.tx.begin() + AUX_HEADER_BYTES + 1,
                            a.tx.begin() + std::min<uint32_t>(bytes, AUX_HEADER_BYTES + 1 + size));
    }
    aux_reply reply;
    {
        // The sink has its own lock, held for the transfer only; the reply is a local value
        // afterwards.
        std::lock_guard<std::recursive_mutex> sink_lock(sink->model_lock());
        reply = sink->aux_transfer(req);
    }

    a.rx[0] = uint8_t(reply.reply << 4);
    // The reply's status byte counts too: 16 data bytes make 17 received. Anything beyond
    // AUX_MAX_REPLY is cut and flagged as overflow, so rx must hold at least that many bytes.
    const uint32_t received = 1 + uint32_t(reply.data.size());
    const uint32_t kept = std::min(received, AUX_MAX_REPLY);
    std::copy_n(reply.data.begin(), kept - 1, a.rx.begin() + 1);
    a.status = AUX_SW_DONE.mask() | AUX_SW_REPLY_BYTE_COUNT.make(kept);
    if (received > AUX_MAX_REPLY)
        a.status |= AUX_SW_RX_OVERFLOW.mask();
    // The sink has already carried out the request, so a driver's retry reaches it a second time.
    if (a.fault == aux_fault::receive_error)
        a.status |= AUX_SW_RX_RECV_INVALID_H.mask();
}

// ---- a family's buses ----

display_buses& install_display_buses(device& d)
{
    auto buses = std::make_unique<display_buses>();
    display_buses& b = *buses;
    const uint32_t family = d.family();
    // Filled in pad table order, because the engine's pin select indexes this list.
    std::vector<ddc_line*> dc_lines;
    if (family >= FIRST_DCE4)
        for (const ddc::pad_regs& p : ddc::DCE4_PADS)
            dc_lines.push_back(&b.add_line(p));
    else if (family >= FIRST_AVIVO)
        for (const ddc::pad_regs& p : ddc::AVIVO_PADS)
            dc_lines.push_back(&b.add_line(p));
    if (family >= FIRST_DC_ENGINE)
        b.add_dc_engine(dc_lines);
    if (family >= FIRST_DCE4)
        b.add_aux_engines();
    if (family <= LAST_LEGACY) {
        std::array<ddc_line*, 4> gpio_lines{};
        for (size_t i = 0; i < gpio_lines.size(); ++i)
            gpio_lines[i] = &b.add_line(LEGACY_LINES[i], LEGACY_LINE_PINS);
        // These two must come fifth and sixth to match LEGACY_LCD_PAD_LINE and LEGACY_MDGPIO_LINE.
        // The engine gets neither, so only software drives them.
        b.add_line(ddc::LEGACY_LCD_PADS, LEGACY_PAD_PINS);
        b.add_line(ddc::LEGACY_MDGPIO_PADS, LEGACY_PAD_PINS);
        b.add_r100_engine(R100_DVI_I2C, gpio_lines);
    }
    // The multimedia engine is r100 engine 1 on legacy families, after the DVI engine, but engine
    // 0 on families 21 to 26.
    if (family <= LAST_LEGACY || (family >= FIRST_DC_ENGINE && family <= LAST_R500)) {
        ddc_line& mm = b.add_line({});
        b.add_r100_engine(R100_MM_I2C, {&mm, nullptr, nullptr, nullptr});
    }
    return d.add_part(std::move(buses));
}

}  // namespace sim::gpu
