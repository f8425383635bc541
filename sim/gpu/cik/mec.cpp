// The compute micro engines (MEC) of the Sea Islands chips: ME 1 (and on
// KAVERI ME 2), four pipes of eight queues each. Each queue is a hardware
// queue descriptor (HQD, 0xC914 to 0xC99C) behind the SRBM select 0xE44,
// which also banks each pipe's EOP buffer and the shader-memory apertures
// per VMID. A queue runs while it is active and its ME runs (not halted in
// 0x8234, its microcode loaded word for word). A dequeue request takes the
// queue off at once. With write-pointer polling off the queue's doorbell is
// its only kick: a write at the doorbell's index × 4 runs the queue up to the
// value written, and the read pointer is reported at 0xC940/0xC944. An end of
// pipe with its interrupt raises 181 with the me, pipe and queue in the ring
// id when the pipe's interrupt control (0xC214 on) has bit 26.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/cik/cik.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t KAVERI = 58;
constexpr uint32_t MES = 3, PIPES = 4, QUEUES = 8;   // ME 0 is the graphics engine: its bank runs nothing
constexpr uint32_t HQD_REGS = (cik::HQD_LAST - cik::HQD_FIRST) / 4 + 1;
constexpr uint32_t MAX_QUEUE_SIZE = 22;   // 8 << 22 bytes: 32 MiB
constexpr uint32_t EOP_REGS = 4;          // 0xC904 to 0xC910
constexpr uint32_t SH_MEM_REGS = 4;       // 0x8C28 to 0x8C34

uint32_t hqd_index(reg32 r)
{
    return (r.offset - cik::HQD_FIRST) / 4;
}

// A microcode RAM behind its address and data ports, the data port stepping
// the address; it keeps count of the words that differ from the image.
struct ucode_ram {
    std::vector<uint32_t> expected, words;
    uint32_t address = 0;
    size_t differing = 0;
    void reset(std::vector<uint32_t> image)
    {
        expected = std::move(image);
        words.assign(expected.size(), 0);
        differing = static_cast<size_t>(std::count_if(expected.begin(), expected.end(), [](uint32_t w) { return w != 0; }));
    }
    void write(uint32_t v)
    {
        if (address < words.size()) {
            differing -= words[address] != expected[address];
            words[address] = v;
            differing += v != expected[address];
        }
        ++address;
    }
    bool loaded() const { return !expected.empty() && differing == 0; }
};

struct queue {
    std::array<uint32_t, HQD_REGS> regs{};
    command_processor* engine = nullptr;
    uint32_t me = 0, pipe = 0, index = 0;
    uint32_t& at(reg32 r) { return regs[hqd_index(r)]; }
    bool active() const { return cik::HQD_ACTIVE.get(regs[hqd_index(cik::CP_HQD_ACTIVE)]); }
};

struct mec_state {
    queue queues[MES][PIPES][QUEUES];
    uint32_t eop[MES][PIPES][EOP_REGS] = {};
    uint32_t sh_mem[16][SH_MEM_REGS] = {};
    ucode_ram ucode[MES];   // ME 1 and 2
};

const char* engine_name(uint32_t me, uint32_t pipe, uint32_t q)
{
    static const auto names = [] {
        std::array<std::string, MES * PIPES * QUEUES> n;
        for (uint32_t m = 0; m < MES; ++m)
            for (uint32_t p = 0; p < PIPES; ++p)
                for (uint32_t i = 0; i < QUEUES; ++i)
                    n[(m * PIPES + p) * QUEUES + i] = "mec" + std::to_string(m) + "." + std::to_string(p) + "." + std::to_string(i);
        return n;
    }();
    return names[(me * PIPES + pipe) * QUEUES + q].c_str();
}

bool me_runs(register_file& r, const mec_state& s, uint32_t me)
{
    const uint32_t cntl = r.get(cik::CP_MEC_CNTL);
    const bool halted = me == 1 ? cik::MEC_ME1_HALT.get(cntl) : cik::MEC_ME2_HALT.get(cntl);
    return !halted && s.ucode[me].loaded();
}

// The queue's engine follows its descriptor: programmed from it when it
// goes active, running while it is active and its ME runs.
void update(register_file& r, const mec_state& s, queue& q)
{
    if (q.engine)
        q.engine->set_halted(!(q.active() && me_runs(r, s, q.me)));
}

void activate(register_file& r, const mec_state& s, queue& q)
{
    command_processor* e = q.engine;
    if (!e)
        return;
    e->set_halted(true);
    const uint64_t base = (uint64_t(q.at(cik::CP_HQD_PQ_BASE_HI)) << 32 | q.at(cik::CP_HQD_PQ_BASE)) << 8;
    const uint32_t control = q.at(cik::CP_HQD_PQ_CONTROL);
    e->set_ring(base, 8u << std::min(cik::QUEUE_SIZE.get(control), MAX_QUEUE_SIZE));
    const uint64_t report = (q.at(cik::CP_HQD_PQ_RPTR_REPORT_ADDR) & ~3ull)
                            | uint64_t(q.at(cik::CP_HQD_PQ_RPTR_REPORT_ADDR_HI) & 0xFFFF) << 32;
    e->set_rptr_writeback(!cik::PQ_NO_UPDATE_RPTR.get(control), report);
    e->set_rptr(q.at(cik::CP_HQD_PQ_RPTR));
    e->set_wptr(q.at(cik::CP_HQD_PQ_WPTR));
    update(r, s, q);
}

void install_queue_engine(device& d, queue& q)
{
    register_file& r = d.regs();
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t reg, uint32_t value) { r.write(space::mmio, reg, value); };
    hooks.read_register = [&r](uint32_t reg) { return r.read(space::mmio, reg); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [&d, &r, me = q.me, pipe = q.pipe, index = q.index](cp_interrupt what) {
        if (what != cp_interrupt::end_of_pipe)
            return;
        const uint32_t control = r.get(cik::CP_ME_PIPE_INT_CNTL[(me - 1) * PIPES + pipe]);
        if (cik::TIME_STAMP_INT_ENABLE.get(control))
            d.ih().push(r600::IH_SRC_CP_EOP, 0,
                        cik::IH_RING_ID_ME.make(me) | cik::IH_RING_ID_PIPE.make(pipe) | cik::IH_RING_ID_QUEUE.make(index));
    };
    command_processor& e = d.add_engine(engine_name(q.me, q.pipe, q.index), std::move(hooks));
    add_cik_packets(d, e);
    e.set_halted(true);
    q.engine = &e;
}

}  // namespace

void install_cik_mec(device& d)
{
    register_file& r = d.regs();
    auto s = std::make_shared<mec_state>();
    const uint32_t mes = d.family() == KAVERI ? 2 : 1;
    const std::string chip = std::string("vazodu/") + cik_chip_name(d.family());
    for (uint32_t me = 1; me <= mes; ++me) {
        std::vector<uint32_t> image = me == 2 ? builtin_image_words(chip + "_mec2.bin") : std::vector<uint32_t>{};
        if (image.empty())
            image = builtin_image_words(chip + "_mec.bin");   // a legacy set runs ME 2 on the ME 1 image
        s->ucode[me].reset(std::move(image));
    }
    for (uint32_t me = 0; me < MES; ++me)
        for (uint32_t pipe = 0; pipe < PIPES; ++pipe)
            for (uint32_t i = 0; i < QUEUES; ++i) {
                queue& q = s->queues[me][pipe][i];
                q.me = me;
                q.pipe = pipe;
                q.index = i;
                if (me >= 1 && me <= mes)
                    install_queue_engine(d, q);
            }

    // The CP's busy bits cover the compute queues: one with words it has not
    // run (held by a wait that does not hold) keeps the CP busy.
    add_cp_busy(r, [s]() {
        bool busy = false;
        for (auto& me : s->queues)
            for (auto& pipe : me)
                for (queue& q : pipe)
                    busy |= q.engine && !q.engine->halted() && q.engine->rptr() != q.engine->wptr();
        return busy;
    });

    // Both MEs halt at power-on; a halt stops every queue of the ME.
    r.set(cik::CP_MEC_CNTL, cik::MEC_ME1_HALT.mask() | cik::MEC_ME2_HALT.mask());
    auto update_all = [&r, s]() {
        for (auto& me : s->queues)
            for (auto& pipe : me)
                for (queue& q : pipe)
                    update(r, *s, q);
    };
    acting(r, cik::CP_MEC_CNTL, [update_all](uint32_t) { update_all(); });
    const reg32 ports[][2] = {{{0}, {0}},
                              {cik::CP_MEC_ME1_UCODE_ADDR, cik::CP_MEC_ME1_UCODE_DATA},
                              {cik::CP_MEC_ME2_UCODE_ADDR, cik::CP_MEC_ME2_UCODE_DATA}};
    for (uint32_t me = 1; me <= mes; ++me) {
        ucode_ram* ram = &s->ucode[me];
        acting(r, ports[me][0], [ram](uint32_t v) { ram->address = v; });
        r.on_write(ports[me][1], [ram, update_all](uint32_t v) {
            const bool was = ram->loaded();
            ram->write(v);
            if (ram->loaded() != was)
                update_all();
        });
    }

    // ---- the SRBM select's banks ----
    auto selected = [&r, s]() -> queue& {
        const uint32_t v = r.get(cik::SRBM_GFX_CNTL);
        return s->queues[std::min(cik::SRBM_MEID.get(v), MES - 1)][cik::SRBM_PIPEID.get(v)][cik::SRBM_QUEUEID.get(v)];
    };
    for (uint32_t i = 0; i < HQD_REGS; ++i) {
        const reg32 reg{cik::HQD_FIRST + 4 * i};
        r.on_read(reg, [selected, i]() {
            queue& q = selected();
            if (i == hqd_index(cik::CP_HQD_PQ_RPTR) && q.engine && q.active())
                return q.engine->rptr();
            return q.regs[i];
        });
        r.on_write(reg, [&r, s, selected, i](uint32_t v) {
            queue& q = selected();
            const bool was_active = q.active();
            q.regs[i] = v;
            if (i == hqd_index(cik::CP_HQD_ACTIVE)) {
                if (cik::HQD_ACTIVE.get(v) && !was_active)
                    activate(r, *s, q);
                else
                    update(r, *s, q);
            } else if (i == hqd_index(cik::CP_HQD_DEQUEUE_REQUEST) && (v & 1)) {
                // The queue comes off at once; where it stood stays readable.
                if (q.engine && was_active)
                    q.at(cik::CP_HQD_PQ_RPTR) = q.engine->rptr();
                q.at(cik::CP_HQD_ACTIVE) = 0;
                update(r, *s, q);
            } else if (i == hqd_index(cik::CP_HQD_PQ_RPTR) && q.engine && was_active) {
                q.engine->set_rptr(v);
            }
        });
    }
    for (uint32_t i = 0; i < EOP_REGS; ++i) {
        const reg32 reg{cik::CP_HPD_EOP_BASE_ADDR.offset + 4 * i};
        auto word = [&r, s, i]() -> uint32_t& {
            const uint32_t v = r.get(cik::SRBM_GFX_CNTL);
            return s->eop[std::min(cik::SRBM_MEID.get(v), MES - 1)][cik::SRBM_PIPEID.get(v)][i];
        };
        r.on_read(reg, [word]() { return word(); });
        r.on_write(reg, [word](uint32_t v) { word() = v; });
    }
    for (uint32_t i = 0; i < SH_MEM_REGS; ++i) {
        const reg32 reg{cik::SH_MEM_BASES.offset + 4 * i};
        auto word = [&r, s, i]() -> uint32_t& { return s->sh_mem[cik::SRBM_GFX_VMID.get(r.get(cik::SRBM_GFX_CNTL))][i]; };
        r.on_read(reg, [word]() { return word(); });
        r.on_write(reg, [word](uint32_t v) { word() = v; });
    }

    // ---- doorbells ----
    d.on_doorbell([s](uint32_t offset, uint32_t value) {
        const uint32_t index = offset / 4;
        for (auto& me : s->queues)
            for (auto& pipe : me)
                for (queue& q : pipe) {
                    const uint32_t control = q.at(cik::CP_HQD_PQ_DOORBELL_CONTROL);
                    if (!q.engine || !q.active() || !cik::DOORBELL_EN.get(control)
                        || cik::DOORBELL_OFFSET.get(control) != index)
                        continue;
                    q.at(cik::CP_HQD_PQ_WPTR) = value;
                    q.engine->set_wptr(value);
                }
    });
}

}  // namespace sim::gpu
