// A context on a test image with a recording callbacks record: register,
// I/O, PLL and MC spaces that answer from their own maps and log each access
// ("R 0010=5", "W 0010=7", "IR", "IW", "PR", "PW", "MR", "MW").
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/atom/atom.h"
#include "host/lib/heap.h"
#include "sim/host/machine.h"
#include "tests/display/atom_test_image.h"

namespace atom_test {

struct recording_card {
    // The callbacks find their record through the link they sit in.
    struct link {
        atom_card_callbacks cb;
        recording_card* owner;
    };
    link l{{}, this};
    atom_card_callbacks& cb = l.cb;
    std::map<uint32_t, uint32_t> space[4];   // reg, io, pll, mc
    std::vector<std::string> log;

    recording_card()
    {
        cb.reg_read = [](atom_card_callbacks* c, uint32_t r) { return self(c)->read(0, "", r); };
        cb.reg_write = [](atom_card_callbacks* c, uint32_t r, uint32_t v) { self(c)->write(0, "", r, v); };
        cb.ioreg_read = [](atom_card_callbacks* c, uint32_t r) { return self(c)->read(1, "I", r); };
        cb.ioreg_write = [](atom_card_callbacks* c, uint32_t r, uint32_t v) { self(c)->write(1, "I", r, v); };
        cb.pll_read = [](atom_card_callbacks* c, uint32_t r) { return self(c)->read(2, "P", r); };
        cb.pll_write = [](atom_card_callbacks* c, uint32_t r, uint32_t v) { self(c)->write(2, "P", r, v); };
        cb.mc_read = [](atom_card_callbacks* c, uint32_t r) { return self(c)->read(3, "M", r); };
        cb.mc_write = [](atom_card_callbacks* c, uint32_t r, uint32_t v) { self(c)->write(3, "M", r, v); };
    }
    static recording_card* self(atom_card_callbacks* c) { return reinterpret_cast<link*>(c)->owner; }

    static std::string entry(const char* kind, const char* rw, uint32_t r, uint32_t v)
    {
        char s[48];
        std::snprintf(s, sizeof s, "%s%s %04X=%X", kind, rw, r, v);
        return s;
    }
    uint32_t read(int n, const char* kind, uint32_t r)
    {
        const uint32_t v = space[n][r];
        log.push_back(entry(kind, "R", r, v));
        return v;
    }
    void write(int n, const char* kind, uint32_t r, uint32_t v)
    {
        space[n][r] = v;
        log.push_back(entry(kind, "W", r, v));
    }
};

class atom_fixture : public ::testing::Test {
protected:
    void SetUp() override { make_machine({}); }
    void TearDown() override { drop(); }

    void make_machine(const sim::machine_config& config)
    {
        drop();
        m.reset();
        m = std::make_unique<sim::machine>(config);
    }

    // Parses `img` (kept alive here) into a context with its mutexes and a
    // scratch buffer; NULL when refused.
    atom_interp_context* parse(const image& img, uint32_t family = 0)
    {
        drop();
        bytes_ = img.b;
        ctx = atom_parse(&card.cb, bytes_.data(), uint32_t(bytes_.size()));
        if (ctx) {
            MutexInit(&ctx->mutex);
            MutexInit(&ctx->scratch_mutex);
            ctx->family = family;
            atom_allocate_fb_scratch(ctx);
        }
        return ctx;
    }

    int run(int index, std::vector<uint32_t>& params)
    {
        return atom_execute_table(ctx, index, params.data(), params.size() * 4);
    }

    void drop()
    {
        if (ctx) {
            kfree(ctx->scratch);
            atom_destroy(ctx);
            ctx = nullptr;
        }
    }

    std::unique_ptr<sim::machine> m;
    recording_card card;
    atom_interp_context* ctx = nullptr;
    bytes bytes_;
};

}  // namespace atom_test
