// The memory sequencer's microcode port of the discrete chips from BARTS on:
// the driver stops the sequencer, opens the program port, writes the
// program word by word and starts it. Only exactly the family's built-in
// image trains the memory (the trained bit in MC_SEQ_TRAIN_WAKEUP_CNTL; on
// the SI chips, which take either of their two images, both channels' done
// bits 31:30 of 0x28E8); a short, long or foreign program runs but never
// reports training. The chips come up with the memory type their board's
// BIOS posted (GDDR5 where it posted none; only a GDDR5 board's sequencer
// takes a program) and the sequencer stopped, so the driver loads, unless
// the knobs (sim/gpu/evergreen/knobs.h) say otherwise.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace evergreen;

const char* mc_image_chip(uint32_t family)
{
    static constexpr const char* NAMES[] = {"BARTS", "TURKS",    "CAICOS", "CAYMAN", nullptr,
                                            "TAHITI", "PITCAIRN", "VERDE",  "OLAND",  "HAINAN"};
    if (family == 57)
        return "BONAIRE";
    if (family == 60)
        return "HAWAII";
    return family >= 47 && family <= 56 ? NAMES[family - 47] : nullptr;
}

constexpr uint32_t FIRST_SI = 52;
constexpr reg32 SI_MC_SEQ_TRAIN_WAKEUP_CNTL{0x28E8};
constexpr uint32_t SI_TRAIN_DONE = 0xC0000000;   // channels 0 and 1

struct train_bits {
    reg32 reg;
    uint32_t mask;
};
train_bits trained_bits(uint32_t family)
{
    return family >= FIRST_SI ? train_bits{SI_MC_SEQ_TRAIN_WAKEUP_CNTL, SI_TRAIN_DONE}
                              : train_bits{MC_SEQ_TRAIN_WAKEUP_CNTL, MC_SEQ_TRAINED.mask()};
}

// What the knobs set; posted again at every power-on.
struct mc_sequencer_knobs : part {
    static constexpr const char* PART = "memory sequencer knobs";
    uint32_t memory_type = MC_SEQ_MEMORY_GDDR5;
    bool running = false;
    bool never_trains = false;
    void install(device& d) override
    {
        register_file& r = d.regs();
        r.set(MC_SEQ_MISC0, MC_SEQ_MEMORY_TYPE.set(r.get(MC_SEQ_MISC0), memory_type));
        r.set(MC_SEQ_SUP_CNTL, MC_SEQ_RUN.set(r.get(MC_SEQ_SUP_CNTL), running));
    }
};

mc_sequencer_knobs* knobs_of(device& d)
{
    if (!mc_image_chip(d.family()))
        return nullptr;
    if (mc_sequencer_knobs* k = d.find_part<mc_sequencer_knobs>())
        return k;
    auto k = std::make_unique<mc_sequencer_knobs>();
    k->memory_type = MC_SEQ_MEMORY_TYPE.get(d.regs().get(MC_SEQ_MISC0));
    return &d.add_part(std::move(k));
}

struct mc_program {
    std::vector<std::vector<uint32_t>> images;   // any of them trains
    size_t longest = 0;
    std::vector<uint32_t> words;
    bool open = false;
    bool overflow = false;   // more words than the longest image has

    bool loaded() const
    {
        if (overflow)
            return false;
        for (const std::vector<uint32_t>& image : images)
            if (!image.empty() && words == image)
                return true;
        return false;
    }
};

}  // namespace

void install_mc_microcode_port(device& d)
{
    const char* chip = mc_image_chip(d.family());
    if (!chip)
        return;
    register_file& r = d.regs();
    auto program = std::make_shared<mc_program>();
    program->images.push_back(builtin_image_words(std::string("vazodu/") + chip + "_mc.bin"));
    if (d.family() >= FIRST_SI)
        program->images.push_back(builtin_image_words(std::string("vazodu/") + chip + "_mc2.bin"));
    for (const std::vector<uint32_t>& image : program->images)
        program->longest = std::max(program->longest, image.size());
    const train_bits trained = trained_bits(d.family());
    // A board whose BIOS posted no memory type has GDDR5.
    if (!MC_SEQ_MEMORY_TYPE.get(r.get(MC_SEQ_MISC0)))
        r.set(MC_SEQ_MISC0, MC_SEQ_MEMORY_TYPE.set(r.get(MC_SEQ_MISC0), MC_SEQ_MEMORY_GDDR5));
    acting(r, MC_SEQ_SUP_CNTL, [program, trained, &d, &r](uint32_t v) {
        if (v & MC_SEQ_RESET) {
            program->open = false;
            r.set(trained.reg, r.get(trained.reg) & ~trained.mask);
        }
        if (v & MC_SEQ_LOAD_START) {
            program->open = true;
            program->overflow = false;
            program->words.clear();
        }
        if (v & MC_SEQ_LOAD_DONE)
            program->open = false;
        const mc_sequencer_knobs* k = d.find_part<mc_sequencer_knobs>();
        if (MC_SEQ_RUN.get(v) && program->loaded() && !(k && k->never_trains))
            r.set(trained.reg, r.get(trained.reg) | trained.mask);
    });
    r.on_write(MC_SEQ_SUP_PGM, [program](uint32_t v) {
        if (!program->open)
            return;
        if (program->words.size() < program->longest)
            program->words.push_back(v);
        else
            program->overflow = true;
    });
}

void set_mc_memory_type(device& d, uint32_t type)
{
    const auto lock = d.model_lock();
    if (mc_sequencer_knobs* k = knobs_of(d)) {
        k->memory_type = type;
        k->install(d);
    }
}

void set_mc_sequencer_running(device& d, bool running)
{
    const auto lock = d.model_lock();
    if (mc_sequencer_knobs* k = knobs_of(d)) {
        k->running = running;
        k->install(d);
    }
}

void set_mc_never_trains(device& d, bool never)
{
    const auto lock = d.model_lock();
    if (mc_sequencer_knobs* k = knobs_of(d))
        k->never_trains = never;
}

}  // namespace sim::gpu
