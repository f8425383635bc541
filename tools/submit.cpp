#include "tools/submit.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "device/bo.h"
#include "device/vazodu_ioctl.h"
#include "framework/drm/gem/drm_gem.h"
#include "platform/core.h"

namespace submit {

namespace {

constexpr const char* SERVICE = "DISPLAY";
constexpr uint32_t CHUNK_RELOCS = 1;
constexpr uint32_t CHUNK_IB = 2;
constexpr uint32_t CHUNK_FLAGS = 3;

using json = nlohmann::json;

uint32_t user_address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

uint32_t domain_of(const json& v, const char* what)
{
    if (v.is_number_unsigned())
        return v.get<uint32_t>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "cpu")
            return VAZODU_GEM_DOMAIN_CPU;
        if (s == "gtt")
            return VAZODU_GEM_DOMAIN_GTT;
        if (s == "vram")
            return VAZODU_GEM_DOMAIN_VRAM;
    }
    throw std::runtime_error(std::string(what) + ": a domain is \"cpu\", \"gtt\", \"vram\" or a number");
}

uint32_t u32_of(const json& v, const char* what)
{
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX)
        throw std::runtime_error(std::string(what) + ": not a 32-bit unsigned number");
    return v.get<uint32_t>();
}

int call(sim::machine& m, uint32_t code, void* block, uint32_t size)
{
    return m.call_service_here(SERVICE, {GetService(SERVICE), code, user_address(block), size, 0, 0});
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
    case sim::gpu::fault_reason::bad_packet: return "bad packet";
    }
    return "?";
}

}  // namespace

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
        job j;
        if (doc.contains("ring"))
            j.ring = u32_of(doc["ring"], "ring");
        if (doc.contains("flags"))
            j.cs_flags = u32_of(doc["flags"], "flags");
        for (const json& b : doc.at("buffers")) {
            buffer_desc desc;
            desc.size = b.at("size").get<uint64_t>();
            if (b.contains("domain"))
                desc.domain = domain_of(b["domain"], "buffer domain");
            if (b.contains("fill")) {
                const uint32_t fill = u32_of(b["fill"], "fill");
                if (fill > 0xFF)
                    throw std::runtime_error("fill: a byte value");
                desc.fill = static_cast<uint8_t>(fill);
            }
            if (b.contains("bytes")) {
                for (const json& v : b["bytes"]) {
                    const uint32_t byte = u32_of(v, "bytes");
                    if (byte > 0xFF)
                        throw std::runtime_error("bytes: byte values only");
                    desc.bytes.push_back(static_cast<uint8_t>(byte));
                }
            }
            if (desc.size == 0 || desc.bytes.size() > desc.size)
                throw std::runtime_error("buffer size: not 0 and at least its bytes");
            j.buffers.push_back(std::move(desc));
        }
        for (const json& w : doc.at("ib"))
            j.ib.push_back(u32_of(w, "ib"));
        if (doc.contains("relocs")) {
            for (const json& r : doc["relocs"]) {
                reloc_desc desc;
                desc.buffer = u32_of(r.at("buffer"), "reloc buffer");
                if (desc.buffer >= j.buffers.size())
                    throw std::runtime_error("reloc buffer: no such buffer");
                if (r.contains("read"))
                    desc.read_domains = domain_of(r["read"], "reloc read");
                if (r.contains("write"))
                    desc.write_domain = domain_of(r["write"], "reloc write");
                if (r.contains("flags"))
                    desc.flags = u32_of(r["flags"], "reloc flags");
                j.relocs.push_back(desc);
            }
        }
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
    if (!m.service(SERVICE)) {
        o.result = -1;
        o.failed_step = "\"DISPLAY\" is not registered";
        return o;
    }
    s.gpu().clear_faults();
    m.run_as_user([&] {
        std::vector<uint32_t> handles;
        std::vector<uint8_t*> maps;
        auto fail = [&](const char* step, int r) {
            o.failed_step = step;
            o.result = r;
        };
        auto* create = static_cast<vazodu_gem_create*>(UserAlloc(sizeof(vazodu_gem_create)));
        auto* mmap = static_cast<vazodu_gem_mmap*>(UserAlloc(sizeof(vazodu_gem_mmap)));
        for (const buffer_desc& b : j.buffers) {
            vazodu_gem_create c{};
            c.size = b.size;
            c.initial_domain = b.domain;
            int r = call(m, VAZODU_REQ_GEM_CREATE, create, c);
            if (r) {
                fail("create", r);
                break;
            }
            handles.push_back(create->handle);
            vazodu_gem_mmap mm{};
            mm.handle = create->handle;
            r = call(m, VAZODU_REQ_GEM_MMAP, mmap, mm);
            if (r) {
                fail("map", r);
                break;
            }
            auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(mmap->addr_ptr));
            maps.push_back(p);
            if (b.fill)
                std::memset(p, *b.fill, b.size);
            if (!b.bytes.empty())
                std::memcpy(p, b.bytes.data(), b.bytes.size());
        }
        if (o.failed_step.empty()) {
            // The chunks as a program lays them out: relocations, the IB, the
            // flags; an array of their header addresses.
            std::vector<uint32_t> relocs;
            for (const reloc_desc& r : j.relocs)
                relocs.insert(relocs.end(), {handles[r.buffer], r.read_domains, r.write_domain, r.flags});
            const uint32_t flags[2] = {j.cs_flags, j.ring};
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
            auto* cs = static_cast<vazodu_cs_request*>(UserAlloc(sizeof(vazodu_cs_request)));
            o.result = call(m, VAZODU_REQ_CS, cs, vazodu_cs_request{3, 0, user_address(pointers)});
            UserFree(cs);
            for (void* p : blocks)
                UserFree(p);
            auto* idle = static_cast<vazodu_gem_wait_idle*>(UserAlloc(sizeof(vazodu_gem_wait_idle)));
            for (size_t i = 0; i < handles.size(); ++i) {
                call(m, VAZODU_REQ_GEM_WAIT_IDLE, idle, vazodu_gem_wait_idle{handles[i]});
                o.crc32.push_back(crc32(maps[i], j.buffers[i].size));
            }
            UserFree(idle);
        }
        auto* close = static_cast<drm_gem_close*>(UserAlloc(sizeof(drm_gem_close)));
        for (uint32_t h : handles)
            call(m, DRM_REQ_GEM_CLOSE, close, drm_gem_close{h, 0});
        UserFree(close);
        UserFree(mmap);
        UserFree(create);
        return 0;
    });
    for (const sim::gpu::fault& f : s.gpu().faults()) {
        if (f.kind != sim::gpu::access::write)
            continue;
        char line[160];
        std::snprintf(line, sizeof line, "%s write at 0x%" PRIx64 " (%s)", f.engine, f.address, reason_text(f.reason));
        o.faults.push_back(line);
    }
    return o;
}

std::string report(const outcome& o)
{
    std::string text;
    char line[160];
    if (!o.failed_step.empty()) {
        std::snprintf(line, sizeof line, "submit: %s failed (%d)\n", o.failed_step.c_str(), o.result);
        return line;
    }
    std::snprintf(line, sizeof line, "submit: result %d\n", o.result);
    text += line;
    for (const std::string& f : o.faults)
        text += "fault: " + f + "\n";
    for (size_t i = 0; i < o.crc32.size(); ++i) {
        std::snprintf(line, sizeof line, "buffer %zu: crc32 %08x\n", i, o.crc32[i]);
        text += line;
    }
    return text;
}

}  // namespace submit
