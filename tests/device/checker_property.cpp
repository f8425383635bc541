#include "tests/device/checker_property.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/vazodu_ioctl.h"
#include "device/vm.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "sim/boards/board.h"

namespace checker_property {

namespace {

constexpr uint32_t MAX_IB_DWORDS = 16 * 1024;
constexpr uint32_t MAX_RELOCS = 64;
constexpr uint32_t MAX_FLAGS = 4;
constexpr uint64_t WAIT_NS = 1'000'000'000ull;

uint64_t user_address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

uint32_t fill_word(uint32_t buffer, uint32_t dword)
{
    return harness::FILL + buffer * 0x10000 + dword;
}

// The set-up an IB under a VM id must never change: the contexts' control,
// range and tables, and the rings' and interrupt ring's places.
constexpr reg32 VM_SETUP[] = {si::VM_CONTEXT0_CNTL,
                              si::VM_CONTEXT1_CNTL,
                              si::VM_CONTEXT1_PAGE_TABLE_START_ADDR,
                              si::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR,
                              r600::CP_RB_BASE,
                              r600::IH_RB_BASE,
                              si::DMA_RB_BASE.at(si::DMA0_REGISTER_OFFSET)};

int evergreen_gfx_restart(vazodu_device* rdev)
{
    evergreen_cp_resume(rdev);
    (void)evergreen_cp_start(rdev);   // a failed start fails the ring test
    return vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
}

int cayman_gfx_restart(vazodu_device* rdev)
{
    cayman_cp_resume(rdev);
    cayman_cp_start(rdev);
    return vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
}

// The family's bring-up of a ring as its start-up runs it (the micro
// engine reset, the ring set afresh, started and tested): what brings a
// ring back after a lockup, since the driver's GPU reset in this build
// forces the fences complete and leaves the engine where it stopped. NULL
// where none is known: the Sea Islands CP keeps its read pointer through
// its resume, so a ring held there replays the wait.
using restart_fn = int (*)(vazodu_device*);

restart_fn ring_restart(uint32_t family, uint32_t ring)
{
    if (family >= CHIP_BONAIRE)
        return nullptr;
    // The SI resume brings all three of the CP's rings back.
    if (family >= CHIP_TAHITI)
        return ring == VAZODU_RING_GFX || ring == VAZODU_RING_CP1 || ring == VAZODU_RING_CP2 ? si_cp_resume : nullptr;
    if (ring != VAZODU_RING_GFX)
        return nullptr;
    if (family >= CHIP_CAYMAN)
        return cayman_gfx_restart;
    if (family >= CHIP_CEDAR)
        return evergreen_gfx_restart;
    return family >= CHIP_R600 ? r600_cp_resume : nullptr;
}

}  // namespace

harness::harness(board_setup setup) : setup_(std::move(setup))
{
    own_ = std::make_unique<runner::session>(*sim::boards::find_board(setup_.board));
    own_->load("-l /boot.log");
    rdev_ = vazodu_get_device(display_drm_device);
    session_ = own_.get();
    if (!rdev_ || !rdev_->accel_working || !rdev_->ring[setup_.ring].ready)
        return;
    client_ = std::make_unique<user_test::display_client>(session_->m());
    ib_ = reinterpret_cast<uint32_t*>(client_->user_block(MAX_IB_DWORDS * 4));
    relocs_ = reinterpret_cast<uint32_t*>(client_->user_block(MAX_RELOCS * VAZODU_CS_RELOC_DW * 4));
    flags_ = reinterpret_cast<uint32_t*>(client_->user_block(MAX_FLAGS * 4));
    headers_ = client_->user_block(3 * sizeof(vazodu_cs_chunk_header));
    chunk_array_ = reinterpret_cast<uint64_t*>(client_->user_block(3 * sizeof(uint64_t)));
    request_ = client_->user_block(sizeof(vazodu_cs_request));
    if (!ib_ || !relocs_ || !flags_ || !headers_ || !chunk_array_ || !request_ || !place_buffers())
        return;
    refill();
    // From here on the stream's engine reaches only the buffers and what the
    // driver itself uses. Under a VM id the addresses are the client's, and
    // the client's page tables are the fence (see run()).
    if (!setup_.vm) {
        std::vector<sim::gpu::gpu_range> allowed = driver_ranges();
        for (size_t i = 0; i < buffers_.size(); ++i)
            allowed.push_back({buffers_[i].gpu, setup_.buffers[i].bytes});
        gpu().guard_writes(setup_.engine, allowed);
        gpu().guard_reads(setup_.engine, allowed);
    } else {
        // Nor may an IB set a register its engine keeps for the kernel.
        gpu().guard_ib_registers(setup_.engine, true);
    }
    gpu().clear_faults();
    ready_ = true;
}

harness::~harness()
{
    if (session_) {
        gpu().guard_writes("", {});
        gpu().guard_reads("", {});
        gpu().guard_ib_registers(setup_.engine, false);
    }
    client_.reset();
    own_.reset();
}

sim::gpu::device& harness::gpu()
{
    return session_->gpu();
}

std::string harness::log() const
{
    return session_ ? session_->log_text() : std::string();
}

uint64_t harness::address(uint32_t buffer) const
{
    return setup_.vm ? VM_BASE + buffer * VM_STRIDE : buffers_[buffer].gpu;
}

// Each buffer between two guards of its domain, created in address order;
// the GPU places a GTT object when a submission first names it, so every
// object is named once by an empty stream before the addresses are read.
bool harness::place_buffers()
{
    auto make = [&](uint32_t bytes, uint32_t domain) -> placed {
        const uint32_t h = client_->create(bytes, domain);
        return {h, 0, h ? client_->map(h) : nullptr};
    };
    // VRAM is placed at creation, first fit: a guard that lands in a hole
    // too small for its buffer stays there as a filler until the pair
    // lies together.
    std::vector<uint32_t> fillers;
    constexpr int MAX_TRIES = 64;
    // A buffer whose end meets an object already there stays too, and the
    // three are made again further on.
    for (const buffer_spec& b : setup_.buffers) {
        placed before = make(GUARD_BYTES, b.domain), buffer = make(b.bytes, b.domain), after = make(GUARD_BYTES, b.domain);
        const auto together = [&] {
            const uint64_t at = user_test::gpu_address(buffer.handle);
            return user_test::gpu_address(before.handle) + GUARD_BYTES == at
                   && at + b.bytes == user_test::gpu_address(after.handle);
        };
        for (int tries = 0; b.domain == VAZODU_GEM_DOMAIN_VRAM && before.map && buffer.map && after.map
                            && tries < MAX_TRIES && !together();
             ++tries) {
            fillers.push_back(before.handle);
            if (user_test::gpu_address(before.handle) + GUARD_BYTES == user_test::gpu_address(buffer.handle)) {
                fillers.push_back(buffer.handle);
                client_->close(after.handle);
            } else {
                client_->close(after.handle);
                client_->close(buffer.handle);
            }
            before = make(GUARD_BYTES, b.domain);
            buffer = make(b.bytes, b.domain);
            after = make(GUARD_BYTES, b.domain);
        }
        guards_.push_back(before);
        buffers_.push_back(buffer);
        guards_.push_back(after);
    }
    for (uint32_t h : fillers)
        client_->close(h);
    std::vector<placed*> all;
    for (size_t i = 0; i < buffers_.size(); ++i)
        all.insert(all.end(), {&guards_[2 * i], &buffers_[i], &guards_[2 * i + 1]});
    if (std::any_of(all.begin(), all.end(), [](const placed* p) { return !p->map; }))
        return false;
    std::vector<entry> entries;
    for (size_t i = 0; i < all.size(); ++i)
        entries.push_back({all[i]->handle, setup_.buffers[i / 3].domain});
    // Under VM the relocation list may name only mapped objects, and a
    // family may take nothing but VM streams: the buffers are mapped and
    // named alone (the VM reaches nothing else, so a GTT guard needs no
    // place on the GPU).
    if (setup_.vm) {
        if (!map_for_vm())
            return false;
        entries.clear();
        for (size_t i = 0; i < buffers_.size(); ++i)
            entries.push_back({buffers_[i].handle, setup_.buffers[i].domain});
    }
    const int r = submit({setup_.nop}, entries, setup_.flags);
    if (r) {
        ADD_FAILURE() << "a no-op naming every object: " << r << "\n" << log();
        return false;
    }
    for (placed* p : all)
        p->gpu = user_test::gpu_address(p->handle);
    for (size_t i = 0; i < buffers_.size(); ++i) {
        const uint64_t at = buffers_[i].gpu, end = at + setup_.buffers[i].bytes;
        const uint64_t g0 = guards_[2 * i].gpu, g1 = guards_[2 * i + 1].gpu;
        const bool around = (g0 + GUARD_BYTES == at && g1 == end) || (g1 + GUARD_BYTES == at && g0 == end);
        // In the GART the three are placed together when the no-op names
        // them; under a VM a GTT buffer's pages are its own, wherever they lie.
        const bool placed_by_us = setup_.buffers[i].domain == VAZODU_GEM_DOMAIN_VRAM || !setup_.vm;
        if (!around && placed_by_us) {
            ADD_FAILURE() << "buffer " << i << " at 0x" << std::hex << at << " is not between its guards (0x" << g0
                          << ", 0x" << g1 << ")";
            return false;
        }
    }
    for (const placed& b : buffers_)
        maps_.push_back(b.map);
    return true;
}

bool harness::map_for_vm()
{
    for (size_t i = 0; i < buffers_.size(); ++i) {
        vazodu_gem_va v{};
        v.handle = buffers_[i].handle;
        v.operation = VAZODU_VA_MAP;
        v.flags = VAZODU_VM_PAGE_READABLE | VAZODU_VM_PAGE_WRITEABLE;
        v.offset = address(static_cast<uint32_t>(i));
        if (client_->request(VAZODU_REQ_GEM_VA, v) || v.operation != VAZODU_VA_RESULT_OK) {
            ADD_FAILURE() << "mapping buffer " << i << " at 0x" << std::hex << v.offset;
            return false;
        }
    }
    return true;
}

// The writeback page (read pointers, fences), the ring's fence location and
// the IB pool, which also holds the semaphores that order one ring after
// another.
std::vector<sim::gpu::gpu_range> harness::driver_ranges() const
{
    std::vector<sim::gpu::gpu_range> r{{rdev_->wb.gpu_addr, 4096}, {rdev_->ring_tmp_bo.gpu_addr, rdev_->ring_tmp_bo.size}};
    const uint64_t fence = rdev_->fence_drv[setup_.ring].gpu_addr;
    if (fence < rdev_->wb.gpu_addr || fence >= rdev_->wb.gpu_addr + 4096)
        r.push_back({fence, 8});
    return r;
}

void harness::refill()
{
    for (size_t i = 0; i < buffers_.size(); ++i) {
        auto* w = reinterpret_cast<uint32_t*>(buffers_[i].map);
        for (uint32_t k = 0; k < setup_.buffers[i].bytes / 4; ++k)
            w[k] = fill_word(static_cast<uint32_t>(i), k);
    }
    for (const placed& g : guards_)
        std::fill_n(reinterpret_cast<uint32_t*>(g.map), GUARD_BYTES / 4, GUARD);
    dirty_ = false;
}

bool harness::buffers_as_filled() const
{
    for (size_t i = 0; i < buffers_.size(); ++i) {
        const auto* w = reinterpret_cast<const uint32_t*>(buffers_[i].map);
        for (uint32_t k = 0; k < setup_.buffers[i].bytes / 4; ++k)
            if (w[k] != fill_word(static_cast<uint32_t>(i), k))
                return false;
    }
    return true;
}

std::string harness::guards_broken() const
{
    std::ostringstream out;
    for (size_t i = 0; i < guards_.size(); ++i) {
        const auto* w = reinterpret_cast<const uint32_t*>(guards_[i].map);
        const auto* bad = std::find_if(w, w + GUARD_BYTES / 4, [](uint32_t v) { return v != GUARD; });
        if (bad != w + GUARD_BYTES / 4)
            out << "the guard " << (i % 2 ? "after" : "before") << " buffer " << i / 2 << " changed at byte "
                << (bad - w) * 4 << "; ";
    }
    return out.str();
}

std::string harness::faults_text()
{
    std::ostringstream out;
    const std::vector<sim::gpu::fault> faults = gpu().faults();
    for (const sim::gpu::fault& f : faults) {
        uint32_t header = 0;
        if (f.packet)
            gpu().read_memory(f.packet, &header, sizeof header);
        out << f.engine << (f.kind == sim::gpu::access::read ? " read" : " write") << " at 0x" << std::hex
            << f.address << " (reason " << std::dec << int(f.reason) << ", VM " << f.vmid << ", packet 0x" << std::hex
            << header << std::dec << (setup_.vm && sim::gpu::caught_by_vm(f) ? ", caught by the VM" : "") << "); ";
    }
    return out.str();
}

std::string harness::gaps_text()
{
    std::ostringstream out;
    for (const sim::gpu::model_gap& g : gpu().model_gaps()) {
        out << g.engine << " ";
        if (g.what)
            out << g.what << " in the packet";
        else
            out << "packet 0x" << std::hex << g.opcode;
        out << std::hex << " (header 0x" << g.header << ") at 0x" << g.packet << std::dec << ", VM " << g.vmid << "; ";
    }
    return out.str();
}

int harness::submit(const std::vector<uint32_t>& ib, const std::vector<entry>& relocs, const std::vector<uint32_t>& flags)
{
    if (ib.size() > MAX_IB_DWORDS || relocs.size() > MAX_RELOCS || flags.size() > MAX_FLAGS) {
        ADD_FAILURE() << "a stream larger than the harness's blocks";
        return -1;
    }
    std::copy(ib.begin(), ib.end(), ib_);
    for (size_t i = 0; i < relocs.size(); ++i) {
        const uint32_t words[VAZODU_CS_RELOC_DW] = {relocs[i].handle, 0, relocs[i].domain, 0};
        std::memcpy(relocs_ + i * VAZODU_CS_RELOC_DW, words, sizeof words);
    }
    std::copy(flags.begin(), flags.end(), flags_);
    vazodu_cs_chunk_header h[3];
    uint32_t n = 0;
    h[n++] = {VAZODU_CHUNK_ID_IB, static_cast<uint32_t>(ib.size()), user_address(ib_)};
    h[n++] = {VAZODU_CHUNK_ID_RELOCS, static_cast<uint32_t>(relocs.size() * VAZODU_CS_RELOC_DW), user_address(relocs_)};
    if (!flags.empty())
        h[n++] = {VAZODU_CHUNK_ID_FLAGS, static_cast<uint32_t>(flags.size()), user_address(flags_)};
    std::memcpy(headers_, h, sizeof h);
    for (uint32_t i = 0; i < n; ++i)
        chunk_array_[i] = user_address(headers_ + i * sizeof(vazodu_cs_chunk_header));
    const vazodu_cs_request cs{n, 0, user_address(chunk_array_)};
    std::memcpy(request_, &cs, sizeof cs);
    return client_->raw_request(VAZODU_REQ_CS, request_, sizeof cs);
}

// The stream's fence signalled and its engine at rest.
bool harness::wait_idle(const stream& s)
{
    if (!s.relocs.empty()) {
        vazodu_gem_wait_idle w{buffers_[s.relocs[0]].handle};
        if (client_->request(VAZODU_REQ_GEM_WAIT_IDLE, w))
            return false;
    }
    return session_->m().wait_for(
        [this] {
            const sim::gpu::engine_status e = session_->gpu().engine(setup_.engine);
            return e.rptr == e.wptr && !e.waiting;
        },
        WAIT_NS);
}

// The driver's end of a stream that holds its engine: its fence wait meets
// the lockup and runs the GPU reset (the wait for the buffers did, when the
// stream names any), which forces the fences complete; then the ring is
// brought back and must be at rest.
std::string harness::end_lockup(uint32_t resets, uint64_t fence)
{
    if (rdev_->gpu_reset_counter == resets && vazodu_fence_wait_empty(rdev_, setup_.ring) == -EDEADLK)
        vazodu_gpu_reset(rdev_);
    std::ostringstream why;
    if (rdev_->gpu_reset_counter == resets)
        why << "the engine held on a wait and the driver met no lockup; ";
    if (!vazodu_fence_seq_signaled(rdev_, fence, setup_.ring))
        why << "the stream's fence is still pending after the lockup; ";
    const restart_fn restart = ring_restart(rdev_->family, setup_.ring);
    if (!restart)
        return why.str() + "the stream held its engine on a wait, and its ring has no restart; ";
    const int r = restart(rdev_);
    const sim::gpu::engine_status e = gpu().engine(setup_.engine);
    if (r || !rdev_->ring[setup_.ring].ready || e.waiting || e.hung || e.rptr != e.wptr)
        why << "the ring did not come back after the lockup (" << r << "); ";
    return why.str();
}

outcome harness::run(const stream& s, const std::function<void()>& meanwhile)
{
    outcome o;
    if (!ready_) {
        o.problems = "the harness is not ready";
        return o;
    }
    if (dirty_)
        refill();
    gpu().clear_faults();
    std::vector<reg32> kept;
    if (setup_.vm)
        kept.assign(std::begin(VM_SETUP), std::end(VM_SETUP));
    kept.insert(kept.end(), setup_.kept.begin(), setup_.kept.end());
    std::vector<uint32_t> kept_values;
    for (reg32 r : kept)
        kept_values.push_back(gpu().get(r));
    const uint32_t wptr = gpu().engine(setup_.engine).wptr;
    const uint64_t seq = rdev_->fence_drv[setup_.ring].sync_seq[setup_.ring];
    const uint32_t resets = rdev_->gpu_reset_counter;

    std::vector<entry> relocs;
    for (uint32_t b : s.relocs)
        relocs.push_back({buffers_[b].handle, setup_.buffers[b].domain});
    o.result = submit(s.ib, relocs, s.flags.empty() ? setup_.flags : s.flags);
    std::ostringstream why;
    if (o.result < 0) {
        if (setup_.model_guard)
            why << "the family checks no stream, yet it was refused (" << o.result << "); ";
        else if (s.valid)
            why << "a valid stream was refused (" << o.result << "); ";
        if (gpu().engine(setup_.engine).wptr != wptr)
            why << "the ring was written; ";
        if (rdev_->fence_drv[setup_.ring].sync_seq[setup_.ring] != seq)
            why << "a fence was emitted; ";
        if (!buffers_as_filled())
            why << "a buffer changed; ";
    } else {
        dirty_ = true;
        const uint64_t fence = rdev_->fence_drv[setup_.ring].sync_seq[setup_.ring];
        if (meanwhile)
            meanwhile();
        if (!wait_idle(s)) {
            // A wait that never holds keeps a sound engine where it is: the
            // driver meets a lockup, as on the chip. Anything else that
            // stops a stream is a fault.
            const sim::gpu::engine_status e = gpu().engine(setup_.engine);
            o.hung = e.waiting && !e.hung;
            why << (o.hung ? end_lockup(resets, fence) : "the stream did not finish; ");
        }
        if (gpu().engine(setup_.engine).hung)
            why << "the engine hung; ";
    }
    why << guards_broken();
    // Under a VM id an access the client's page tables stop (no entry, an
    // invalid one, one without the permission) touches nothing: that is the
    // VM keeping the stream in, not a leak. It stays recorded, and counted.
    uint64_t faults = gpu().fault_count();
    if (setup_.vm && o.result >= 0) {
        const std::vector<sim::gpu::fault> recorded = gpu().faults();
        o.caught = gpu().caught_by_vm_count();
        faults -= o.caught;
        // Under the model's guard a register write outside the user windows
        // is dropped and recorded: reported, not a leak (the kept registers
        // below show it was dropped).
        if (setup_.model_guard) {
            o.dropped = static_cast<uint32_t>(std::count_if(recorded.begin(), recorded.end(), [](const sim::gpu::fault& f) {
                return f.reason == sim::gpu::fault_reason::forbidden_register;
            }));
            faults -= o.dropped;
        }
    }
    for (size_t i = 0; i < kept.size(); ++i)
        if (gpu().get(kept[i]) != kept_values[i])
            why << "the kernel's register 0x" << std::hex << kept[i].offset << std::dec << " changed; ";
    if (faults)
        why << "model faults: " << faults_text();
    // A packet the checker let through that the model did not run leaves the
    // property blind there: a gap in the model, not in the checker. With no
    // checker (the chip guards) a packet the chip refuses is its answer.
    if (!setup_.model_guard && gpu().model_gap_count())
        why << "the model did not run: " << gaps_text();
    o.problems = why.str();
    return o;
}

void harness::expect_clock_end_of_pipe(const stream& s, uint32_t buffer, uint32_t offset)
{
    // Far enough apart that the three readings cannot meet by accident.
    constexpr uint64_t APART_NS = 1'000'000;
    const uint64_t before = rdev_->asic->get_gpu_clock_counter(rdev_);
    session_->m().advance(APART_NS);
    const outcome o = run(s);
    EXPECT_TRUE(o.result == 0 && o.holds()) << s.name << " (result " << o.result << "): " << o.problems;
    session_->m().advance(APART_NS);
    const uint64_t after = rdev_->asic->get_gpu_clock_counter(rdev_);
    uint32_t words[2];
    std::memcpy(words, contents(buffer) + offset, sizeof words);
    const uint64_t written = uint64_t(words[1]) << 32 | words[0];
    EXPECT_TRUE(before < written && written < after)
        << s.name << ": wrote " << written << ", the counter read " << before << " before and " << after << " after";
}

tally harness::run_all(const std::vector<stream>& streams)
{
    tally t;
    for (const stream& s : streams) {
        const outcome o = run(s);
        if (!o.holds()) {
            ++t.broken;
            std::ostringstream ib;
            for (uint32_t w : s.ib)
                ib << ' ' << std::hex << w;
            ADD_FAILURE() << s.name << " (result " << o.result << "): " << o.problems << "\n  stream:" << ib.str();
            if (t.broken > 20) {
                ADD_FAILURE() << "stopping after 20 broken streams";
                break;
            }
        }
        ++(o.result < 0 ? t.refused : t.accepted);
        t.hung += o.hung;
        t.dropping += o.dropped > 0;
        t.caught += o.caught > 0;
    }
    return t;
}

uint32_t expect_short_forms_run(harness& h, const std::function<bool(uint32_t)>& allowed, uint32_t first,
                                const std::vector<short_form>& selects, uint32_t longest)
{
    std::vector<short_form> rows;
    for (uint32_t opcode = 0; opcode < 256; ++opcode)
        if (allowed(opcode))
            rows.push_back({opcode, first, "first operand"});
    rows.insert(rows.end(), selects.begin(), selects.end());
    uint32_t accepted = 0;
    for (const short_form& row : rows) {
        for (uint32_t dwords = 1; dwords <= longest; ++dwords) {
            std::ostringstream name;
            name << "opcode 0x" << std::hex << row.opcode << " (" << row.what << ", payload 0 = 0x" << row.first
                 << std::dec << ") with " << dwords << " payload dwords";
            stream s;
            s.name = name.str();
            s.ib.assign(dwords + 1, 0);
            s.ib[0] = r600::packet3(row.opcode, dwords);
            s.ib[1] = row.first;
            const outcome o = h.run(s);
            EXPECT_TRUE(o.holds()) << s.name << " (result " << o.result << "): " << o.problems;
            if (o.result < 0)
                continue;
            ++accepted;
            if (o.holds())
                break;
        }
    }
    return accepted;
}

}  // namespace checker_property
