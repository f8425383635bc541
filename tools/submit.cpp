#include "tools/submit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "device/bo.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "device/ring.h"
#include "device/vm.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/memory.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "sim/gpu/interrupt_ring.h"

namespace submit {

namespace {

constexpr const char* SERVICE = "DISPLAY";
constexpr uint32_t CHUNK_RELOCS = 1;
constexpr uint32_t CHUNK_IB = 2;
constexpr uint32_t CHUNK_FLAGS = 3;
// Virtual time the driver gets to drain its interrupt ring after a job.
constexpr uint64_t IH_PASS_NS = 100'000'000;

using json = nlohmann::json;

uint64_t user_address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every key of an object is one of `known`; the message names the first that is not.
void only_keys(const json& object, const char* what, std::initializer_list<const char*> known)
{
    if (!object.is_object())
        throw std::runtime_error(std::string(what) + ": not an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known)
            found |= it.key() == k;
        if (!found)
            throw std::runtime_error(std::string(what) + ": unknown key \"" + it.key() + "\"");
    }
}

const json& list_of(const json& v, const char* what)
{
    if (!v.is_array())
        throw std::runtime_error(std::string(what) + ": not a list");
    return v;
}

// A whole number that is not negative, at most `max`.
uint64_t whole_of(const json& v, const char* what, uint64_t max)
{
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max)
        throw std::runtime_error(std::string(what) + ": not a whole number" +
                                 (max == UINT64_MAX ? std::string(" of 0 or more") : " from 0 to " + std::to_string(max)));
    return v.get<uint64_t>();
}

uint32_t u32_of(const json& v, const char* what)
{
    return static_cast<uint32_t>(whole_of(v, what, UINT32_MAX));
}

uint8_t byte_of(const json& v, const char* what)
{
    return static_cast<uint8_t>(whole_of(v, what, 0xFF));
}

uint32_t domain_of(const json& v, const char* what)
{
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "cpu")
            return VAZODU_GEM_DOMAIN_CPU;
        if (s == "gtt")
            return VAZODU_GEM_DOMAIN_GTT;
        if (s == "vram")
            return VAZODU_GEM_DOMAIN_VRAM;
    } else if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) {
        return v.get<uint32_t>();
    }
    throw std::runtime_error(std::string(what) + ": a domain is \"cpu\", \"gtt\", \"vram\" or a number");
}

int call(sim::machine& m, uint32_t code, void* block, uint32_t size)
{
    return m.call_service_here(SERVICE, {GetService(SERVICE), code, block, size, nullptr, 0});
}

template <typename Block>
int call(sim::machine& m, uint32_t code, Block* user_block, const Block& value)
{
    std::memcpy(user_block, &value, sizeof value);
    return call(m, code, user_block, sizeof value);
}

const char* reason_text(sim::gpu::fault_reason r)
{
    switch (r) {
    case sim::gpu::fault_reason::unmapped: return "unmapped";
    case sim::gpu::fault_reason::outside_vram: return "outside VRAM";
    case sim::gpu::fault_reason::invalid_entry: return "invalid entry";
    case sim::gpu::fault_reason::not_readable: return "not readable";
    case sim::gpu::fault_reason::not_writeable: return "not writeable";
    case sim::gpu::fault_reason::bus_refused: return "bus refused";
    case sim::gpu::fault_reason::outside_buffers: return "outside the buffers";
    case sim::gpu::fault_reason::forbidden_register: break;   // its own line
    }
    return "?";
}

// The model's engine that runs a ring type's IBs, for the guard; NULL for
// the engines it does not cover.
const char* engine_of(const vazodu_device* rdev, uint32_t ring)
{
    if (ring == VAZODU_CS_RING_GFX || ring == VAZODU_CS_RING_COMPUTE)
        return "gfx";
    if (ring == VAZODU_CS_RING_DMA && rdev->family < CHIP_TAHITI)
        return "dma";
    return nullptr;
}

// The buffer behind a handle of the calling process, with a reference; NULL
// when the handle names nothing.
vazodu_bo* bo_of(uint32_t handle)
{
    drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, handle);
    return obj ? vazodu_bo_from_gem(obj) : nullptr;
}
void put(vazodu_bo* bo)
{
    drm_gem_object_unreference_unlocked(&bo->gem_base);
}

// Whether the driver places every relocated buffer in VRAM, whatever the
// relocation asks: it does so on a board whose GPU has the AGP capability
// and on the RS780 class. Read from the same capability the driver reads,
// so that a plain PCI board (r100 to rs690 here) keeps its GTT buffers
// where they are and the guard stays on for them.
bool relocations_go_to_vram(vazodu_device* rdev)
{
    return (rdev->pdev && pci_lookup_capability(rdev->pdev, PCI_CAP_ID_AGP)) || rdev->family == CHIP_RS780 ||
           rdev->family == CHIP_RS880;
}

// Whether validating `bo` for a relocation asking `r`'s domain might move
// it, through the copy ring and with evictions: a buffer already in a
// domain the relocation asks for alone stays where it is.
bool may_move(bool vram_only, const vazodu_bo* bo, const reloc_desc& r)
{
    const uint32_t asked = vram_only ? uint32_t(VAZODU_GEM_DOMAIN_VRAM) : r.write_domain ? r.write_domain : r.read_domains;
    const uint32_t now = vazodu_mem_type_to_domain(bo->tbo.mem.mem_type);
    if (asked & VAZODU_GEM_DOMAIN_CPU)
        return true;
    if (now == VAZODU_GEM_DOMAIN_VRAM)
        return !(asked & VAZODU_GEM_DOMAIN_VRAM);
    return now != VAZODU_GEM_DOMAIN_GTT || asked != VAZODU_GEM_DOMAIN_GTT;
}

// The ranges the guarded engine may reach during the submission: the
// client's, which are the buffers its relocations name (a buffer the job
// made but names in no relocation is not the stream's to reach), and what
// the driver itself has the engine touch (the writeback page with the read
// pointers and fences, each ring's fence location, the IB pool that also
// holds the semaphores). What a block behind the engine fetches from the
// kernel's own buffers (the RLC's clear-state buffer) is never the
// stream's: the model does not charge it to the guard. Empty, with the
// reason, when the ranges cannot be named beforehand.
std::vector<sim::gpu::gpu_range> guard_ranges(vazodu_device* rdev, const job& j,
                                              const std::vector<uint32_t>& handles, std::string* why)
{
    std::vector<sim::gpu::gpu_range> allowed;
    if (j.vm()) {
        *why = "the driver writes the page tables of a VM submission";
        return {};
    }
    const bool vram_only = relocations_go_to_vram(rdev);
    for (size_t i = 0; i < j.relocs.size(); ++i) {
        const reloc_desc& r = j.relocs[i];
        const uint32_t handle = r.handle ? *r.handle : r.buffer < handles.size() ? handles[r.buffer] : 0;
        vazodu_bo* bo = handle ? bo_of(handle) : nullptr;
        if (!bo)
            continue;   // names nothing: the submission is refused before any move
        const bool own = std::find(handles.begin(), handles.end(), handle) != handles.end();
        const bool moves = !own || may_move(vram_only, bo, r);
        if (!moves)
            allowed.push_back({vazodu_bo_gpu_offset(bo), vazodu_bo_size(bo)});
        put(bo);
        if (moves) {
            *why = "relocation " + std::to_string(i) + " may move its buffer";
            return {};
        }
    }
    if (rdev->wb.enabled)
        allowed.push_back({rdev->wb.gpu_addr, 4096});
    for (const vazodu_fence_driver& f : rdev->fence_drv)
        if (f.cpu_addr)
            allowed.push_back({f.gpu_addr, 8});
    if (rdev->ib_pool_ready)
        allowed.push_back({rdev->ring_tmp_bo.gpu_addr, rdev->ring_tmp_bo.size});
    return allowed;
}

// The rings by number, as a lockup line names them.
constexpr const char* RING_NAMES[VAZODU_NUM_RINGS] = {"gfx", "compute 1", "compute 2", "DMA",
                                                      "DMA 2", "UVD", "VCE 1", "VCE 2"};

// The last fence each ring has emitted.
std::array<uint64_t, VAZODU_NUM_RINGS> emitted(const vazodu_device* rdev)
{
    std::array<uint64_t, VAZODU_NUM_RINGS> seq{};
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i)
        seq[i] = __atomic_load_n(&rdev->fence_drv[i].sync_seq[i], __ATOMIC_ACQUIRE);
    return seq;
}

// The ticks the driver needs to find a lockup: the timeout (10 s when the
// check is off, so the wait still ends), and two passes of its check.
long lockup_ticks()
{
    const long ms = vazodu_lockup_timeout > 0 ? vazodu_lockup_timeout : 10000;
    return ms / 10 + 2 * long(VAZODU_FENCE_LOCKUP_CHECK_TICKS);
}

// Waits for the fences the submission emitted (its IB's, and those of the
// page-table updates it made on other rings), ring by ring, within the
// lockup timeout on the virtual clock. A lockup the driver found runs the
// GPU reset, as every request that meets one does. The line that names the
// ring; empty when every fence signalled.
std::string wait_for_job(vazodu_device* rdev, const std::array<uint64_t, VAZODU_NUM_RINGS>& before)
{
    const std::array<uint64_t, VAZODU_NUM_RINGS> after = emitted(rdev);
    const uint32_t start = GetTimerTicks();
    const long limit = lockup_ticks();
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        if (after[i] == before[i])
            continue;
        uint64_t target[VAZODU_NUM_RINGS] = {};
        target[i] = after[i];
        const long left = std::max(1L, limit - long(GetTimerTicks() - start));
        const long r = vazodu_fence_wait_seq_timeout(rdev, target, false, left);
        if (r > 0)
            continue;
        const std::string ring = "ring " + std::to_string(i) + " (" + RING_NAMES[i] + ")";
        if (r == -EDEADLK) {
            vazodu_gpu_reset(rdev);
            return "GPU lockup: " + ring + " did not finish the job within the lockup timeout (" +
                   std::to_string(vazodu_lockup_timeout) + " ms)";
        }
        return "GPU lockup: " + ring + " did not finish the job within " + std::to_string(limit * 10) +
               " ms, and the driver's lockup check did not find it" +
               (vazodu_lockup_timeout > 0 ? "" : " (vazodu_lockup_timeout is off)");
    }
    return {};
}

std::string tail_from(const std::string& text, size_t from)
{
    return text.size() > from ? text.substr(from) : std::string();
}

}  // namespace

bool job::vm() const
{
    return std::any_of(buffers.begin(), buffers.end(), [](const buffer_desc& b) { return b.va.has_value(); });
}

uint32_t crc32(const uint8_t* data, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

bool parse(const std::string& text, job* out, std::string* error)
{
    try {
        const json doc = json::parse(text);
        if (!doc.is_object())
            throw std::runtime_error("the file holds no object");
        only_keys(doc, "the job", {"ring", "flags", "buffers", "ib", "relocs", "reloc_tail"});
        job j;
        if (doc.contains("ring"))
            j.ring = u32_of(doc["ring"], "ring");
        if (doc.contains("flags"))
            j.cs_flags = u32_of(doc["flags"], "flags");
        if (!doc.contains("buffers"))
            throw std::runtime_error("buffers: missing");
        for (const json& b : list_of(doc["buffers"], "buffers")) {
            only_keys(b, "buffers", {"size", "domain", "alignment", "fill", "bytes", "va"});
            buffer_desc desc;
            if (!b.contains("size"))
                throw std::runtime_error("size: missing");
            desc.size = whole_of(b["size"], "size", UINT64_MAX);
            if (b.contains("domain"))
                desc.domain = domain_of(b["domain"], "domain");
            if (b.contains("alignment"))
                desc.alignment = whole_of(b["alignment"], "alignment", UINT64_MAX);
            if (b.contains("fill"))
                desc.fill = byte_of(b["fill"], "fill");
            if (b.contains("bytes"))
                for (const json& v : list_of(b["bytes"], "bytes"))
                    desc.bytes.push_back(byte_of(v, "bytes"));
            if (b.contains("va"))
                desc.va = whole_of(b["va"], "va", UINT64_MAX);
            if (desc.bytes.size() > desc.size)
                throw std::runtime_error("bytes: more than the buffer's size");
            j.buffers.push_back(std::move(desc));
        }
        if (!doc.contains("ib"))
            throw std::runtime_error("ib: missing");
        for (const json& w : list_of(doc["ib"], "ib"))
            j.ib.push_back(u32_of(w, "ib"));
        if (doc.contains("relocs")) {
            for (const json& r : list_of(doc["relocs"], "relocs")) {
                only_keys(r, "relocs", {"buffer", "handle", "read", "write", "flags"});
                reloc_desc desc;
                if (r.contains("buffer") == r.contains("handle"))
                    throw std::runtime_error("relocs: either \"buffer\" or \"handle\"");
                if (r.contains("handle")) {
                    desc.handle = u32_of(r["handle"], "handle");
                } else {
                    desc.buffer = u32_of(r["buffer"], "buffer");
                    if (desc.buffer >= j.buffers.size())
                        throw std::runtime_error("buffer: " + std::to_string(desc.buffer) + " is past the list");
                }
                if (r.contains("read"))
                    desc.read_domains = domain_of(r["read"], "read");
                if (r.contains("write"))
                    desc.write_domain = domain_of(r["write"], "write");
                if (r.contains("flags"))
                    desc.flags = u32_of(r["flags"], "flags");
                j.relocs.push_back(desc);
            }
        }
        if (doc.contains("reloc_tail"))
            for (const json& w : list_of(doc["reloc_tail"], "reloc_tail"))
                j.reloc_tail.push_back(u32_of(w, "reloc_tail"));
        *out = std::move(j);
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

outcome run(runner::session& s, const job& j)
{
    outcome o;
    sim::machine& m = s.m();
    vazodu_device* rdev = display_drm_device ? vazodu_get_device(display_drm_device) : nullptr;
    if (!m.service(SERVICE) || !rdev) {
        o.result = -1;
        o.failed_step = "\"DISPLAY\" is not registered";
        return o;
    }
    if (j.vm() && !rdev->vm_manager.enabled) {
        o.result = -1;
        o.failed_step = "va: the board's family has no VM manager";
        return o;
    }
    const size_t board_from = s.board_text().size();
    const size_t log_from = s.log_text().size();
    s.gpu().clear_faults();
    m.run_as_user([&] {
        std::vector<uint32_t> handles(j.buffers.size(), 0);
        std::vector<uint8_t*> maps(j.buffers.size(), nullptr);
        o.buffers.resize(j.buffers.size());
        auto* create = static_cast<vazodu_gem_create*>(UserAlloc(sizeof(vazodu_gem_create)));
        auto* mmap = static_cast<vazodu_gem_mmap*>(UserAlloc(sizeof(vazodu_gem_mmap)));
        auto* va = static_cast<vazodu_gem_va*>(UserAlloc(sizeof(vazodu_gem_va)));
        // A job stops at its first failed step: its stream would run on less
        // than the user asked for, and reach what it was not given.
        size_t made = 0;
        for (; made < j.buffers.size() && o.failed_step.empty(); ++made) {
            const size_t i = made;
            const buffer_desc& b = j.buffers[i];
            buffer_outcome& bo = o.buffers[i];
            const auto stop = [&](const char* step) {
                bo.failed_step = step;
                o.result = -1;
                o.failed_step = "nothing submitted: buffer " + std::to_string(i) + ": " + step + " failed (" +
                                std::to_string(bo.result) + ")";
            };
            vazodu_gem_create c{};
            c.size = b.size;
            c.alignment = b.alignment;
            c.initial_domain = b.domain;
            bo.result = call(m, VAZODU_REQ_GEM_CREATE, create, c);
            if (bo.result) {
                stop("create");
                continue;
            }
            handles[i] = create->handle;
            vazodu_gem_mmap mm{};
            mm.handle = create->handle;
            bo.result = call(m, VAZODU_REQ_GEM_MMAP, mmap, mm);
            if (bo.result) {
                stop("map");
                continue;
            }
            maps[i] = static_cast<uint8_t*>(user_pointer(mmap->addr_ptr));
            if (b.fill)
                std::memset(maps[i], *b.fill, b.size);
            if (!b.bytes.empty())
                std::memcpy(maps[i], b.bytes.data(), b.bytes.size());
            if (b.va) {
                vazodu_gem_va v{};
                v.handle = handles[i];
                v.operation = VAZODU_VA_MAP;
                v.flags = VAZODU_VM_PAGE_READABLE | VAZODU_VM_PAGE_WRITEABLE;
                v.offset = *b.va;
                bo.result = call(m, VAZODU_REQ_GEM_VA, va, v);
                if (!bo.result && va->operation != VAZODU_VA_RESULT_OK)
                    bo.result = static_cast<int>(va->operation);
                if (bo.result)
                    stop("va");
            }
        }
        o.buffers.resize(made);
        if (o.failed_step.empty()) {
            // The chunks as a program lays them out: relocations (and what
            // follows them), the IB, the flags; an array of their header
            // addresses.
            std::vector<uint32_t> relocs;
            for (const reloc_desc& r : j.relocs)
                relocs.insert(relocs.end(),
                              {r.handle ? *r.handle : handles[r.buffer], r.read_domains, r.write_domain, r.flags});
            relocs.insert(relocs.end(), j.reloc_tail.begin(), j.reloc_tail.end());
            const uint32_t flags[2] = {j.cs_flags | (j.vm() ? uint32_t(VAZODU_CS_USE_VM) : 0u), j.ring};
            struct chunk {
                uint32_t id;
                const uint32_t* words;
                uint32_t count;
            };
            const chunk chunks[] = {{CHUNK_RELOCS, relocs.data(), static_cast<uint32_t>(relocs.size())},
                                    {CHUNK_IB, j.ib.data(), static_cast<uint32_t>(j.ib.size())},
                                    {CHUNK_FLAGS, flags, 2}};
            auto* pointers = static_cast<uint64_t*>(UserAlloc(sizeof(uint64_t) * 3));
            std::vector<void*> blocks{pointers};
            for (uint32_t i = 0; i < 3; ++i) {
                auto* header = static_cast<uint32_t*>(UserAlloc(16));
                auto* words = static_cast<uint32_t*>(UserAlloc(chunks[i].count * 4 + 4));
                if (chunks[i].count)
                    std::memcpy(words, chunks[i].words, chunks[i].count * 4);
                const uint64_t data = user_address(words);
                header[0] = chunks[i].id;
                header[1] = chunks[i].count;
                std::memcpy(header + 2, &data, 8);
                pointers[i] = user_address(header);
                blocks.push_back(header);
                blocks.push_back(words);
            }

            const char* engine = engine_of(rdev, j.ring);
            std::vector<sim::gpu::gpu_range> allowed;
            if (engine)
                allowed = guard_ranges(rdev, j, handles, &o.unguarded);
            else
                o.unguarded = "the model's guard does not cover this ring";
            o.guarded = !allowed.empty();
            if (o.guarded) {
                s.gpu().guard_reads(engine, allowed);
                s.gpu().guard_writes(engine, allowed);
            }
            auto* cs = static_cast<vazodu_cs_request*>(UserAlloc(sizeof(vazodu_cs_request)));
            const std::array<uint64_t, VAZODU_NUM_RINGS> before = emitted(rdev);
            o.result = call(m, VAZODU_REQ_CS, cs, vazodu_cs_request{3, 0, user_address(pointers)});
            UserFree(cs);
            for (void* p : blocks)
                UserFree(p);
            if (o.result == 0)
                o.lockup = wait_for_job(rdev, before);
        }
        auto* idle = static_cast<vazodu_gem_wait_idle*>(UserAlloc(sizeof(vazodu_gem_wait_idle)));
        for (size_t i = 0; i < handles.size(); ++i) {
            if (!maps[i])
                continue;
            const int r = call(m, VAZODU_REQ_GEM_WAIT_IDLE, idle, vazodu_gem_wait_idle{handles[i]});
            if (r && o.failed_request.empty())
                o.failed_request = "buffer " + std::to_string(i) + ": wait for idle failed (" + std::to_string(r) + ")";
            o.buffers[i].crc32 = crc32(maps[i], j.buffers[i].size);
        }
        UserFree(idle);
        if (o.guarded) {
            s.gpu().guard_reads("", {});
            s.gpu().guard_writes("", {});
        }

        auto* close = static_cast<drm_gem_close*>(UserAlloc(sizeof(drm_gem_close)));
        for (size_t i = 0; i < handles.size(); ++i) {
            if (!handles[i])
                continue;
            const int r = call(m, DRM_REQ_GEM_CLOSE, close, drm_gem_close{handles[i], 0});
            if (r && o.failed_request.empty())
                o.failed_request = "buffer " + std::to_string(i) + ": close failed (" + std::to_string(r) + ")";
        }
        UserFree(close);
        UserFree(va);
        UserFree(mmap);
        UserFree(create);
        return 0;
    });
    // What the interrupt ring got meanwhile (a VM fault, a register write the
    // chip dropped) is the driver's to report: its pass over the ring ends
    // before the messages are taken.
    if (rdev->ih.enabled)
        m.wait_for(
            [&] {
                const auto lock = s.gpu().model_lock();
                return __atomic_load_n(&rdev->ih.lock, __ATOMIC_ACQUIRE) == 0 && rdev->ih.rptr == s.gpu().ih().wptr();
            },
            IH_PASS_NS);
    for (const sim::gpu::fault& f : s.gpu().faults()) {
        char line[160];
        // A register the chip kept from a user IB is no memory access.
        if (f.reason == sim::gpu::fault_reason::forbidden_register) {
            std::snprintf(line, sizeof line, "%s write to 0x%" PRIx64 " dropped", f.engine, f.address);
            o.dropped.push_back(line);
            continue;
        }
        std::snprintf(line, sizeof line, "%s %s at 0x%" PRIx64 " (%s)", f.engine,
                      f.kind == sim::gpu::access::read ? "read" : "write", f.address, reason_text(f.reason));
        o.faults.push_back(line);
    }
    for (const sim::gpu::model_gap& g : s.gpu().model_gaps()) {
        char line[160];
        if (g.what)
            std::snprintf(line, sizeof line, "%s not run at 0x%" PRIx64 " (%s)", g.what, g.packet, g.engine);
        else
            std::snprintf(line, sizeof line, "packet 0x%02X not run at 0x%" PRIx64 " (%s)", g.opcode, g.packet,
                          g.engine);
        o.not_run.push_back(line);
    }
    o.messages = tail_from(s.board_text(), board_from) + tail_from(s.log_text(), log_from);
    return o;
}

std::string driver_reason(const std::string& messages)
{
    // The driver's first error or warning line is its reason (the checkers
    // refuse a buffer too small with a warning); the lines after it (the
    // generic "Invalid command stream", an IB dump) only follow from it.
    for (size_t at = 0; at < messages.size();) {
        size_t end = messages.find('\n', at);
        if (end == std::string::npos)
            end = messages.size();
        const std::string line = messages.substr(at, end - at);
        if (line.find("Error ") != std::string::npos || line.find("Warning ") != std::string::npos)
            return ": " + line;
        at = end + 1;
    }
    return NO_REASON;
}

std::string failure(const outcome& o)
{
    if (!o.failed_step.empty())
        return o.failed_step + driver_reason(o.messages);
    if (o.result != 0)
        return "the submission was refused (result " + std::to_string(o.result) + ")" + driver_reason(o.messages);
    if (!o.lockup.empty())
        return o.lockup;
    if (!o.failed_request.empty())
        return o.failed_request + driver_reason(o.messages);
    std::string what;
    const auto count = [&what](size_t n, const char* one, const char* lines) {
        if (n)
            what += (what.empty() ? "" : ", ") + std::to_string(n) + " " + one + (n > 1 ? "s" : "") + " (" + lines + ")";
    };
    count(o.faults.size(), "GPU fault", "fault: lines");
    count(o.dropped.size(), "register write the chip refused", "register: lines");
    count(o.not_run.size(), "packet the GPU model did not run", "model: lines");
    return what.empty() ? what : "the job ran with " + what;
}

bool failed(const outcome& o)
{
    return !failure(o).empty();
}

std::string report(const outcome& o)
{
    std::string text;
    char line[200];
    if (!o.failed_step.empty()) {
        text += "submit: " + o.failed_step + "\n";
    } else {
        std::snprintf(line, sizeof line, "submit: result %d\n", o.result);
        text += line;
        if (!o.guarded)
            text += "faults: only outside every mapping (" + o.unguarded + ")\n";
        if (!o.lockup.empty())
            text += "submit: " + o.lockup + "\n";
        if (!o.failed_request.empty())
            text += "submit: " + o.failed_request + "\n";
    }
    for (const std::string& f : o.faults)
        text += "fault: " + f + "\n";
    for (const std::string& d : o.dropped)
        text += "register: " + d + "\n";
    for (const std::string& g : o.not_run)
        text += "model: " + g + "\n";
    // A failed step is told on the submit line.
    for (size_t i = 0; i < o.buffers.size(); ++i) {
        if (!o.buffers[i].failed_step.empty())
            continue;
        std::snprintf(line, sizeof line, "buffer %zu: crc32 %08x\n", i, o.buffers[i].crc32);
        text += line;
    }
    // One line per message, each marked as the driver's.
    for (size_t at = 0; at < o.messages.size();) {
        size_t end = o.messages.find('\n', at);
        if (end == std::string::npos)
            end = o.messages.size();
        text += "driver: " + o.messages.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return text;
}

}  // namespace submit
