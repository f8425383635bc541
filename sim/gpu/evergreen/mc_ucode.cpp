// The memory sequencer's microcode port of the discrete chips from BARTS on:
// the driver stops the sequencer, opens the program port, writes the
// program word by word and starts it. Only exactly the family's built-in
// image trains the memory (the trained bit in MC_SEQ_TRAIN_WAKEUP_CNTL); a
// short, long or foreign program runs but never reports training. The
// chips come up with GDDR5 and the sequencer stopped, so the driver loads.
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace evergreen;

const char* mc_image_chip(uint32_t family)
{
    static constexpr const char* NAMES[] = {"BARTS", "TURKS", "CAICOS", "CAYMAN"};
    return family >= 47 && family <= 50 ? NAMES[family - 47] : nullptr;
}

struct mc_program {
    std::vector<uint32_t> expected;
    std::vector<uint32_t> words;
    bool open = false;
    bool overflow = false;   // more words than the image has

    bool loaded() const { return !expected.empty() && !overflow && words == expected; }
};

}  // namespace

void install_mc_microcode_port(device& d)
{
    const char* chip = mc_image_chip(d.family());
    if (!chip)
        return;
    register_file& r = d.regs();
    auto program = std::make_shared<mc_program>();
    program->expected = builtin_image_words(std::string("vazodu/") + chip + "_mc.bin");
    r.set(MC_SEQ_MISC0, MC_SEQ_MEMORY_TYPE.make(MC_SEQ_MEMORY_GDDR5));
    acting(r, MC_SEQ_SUP_CNTL, [program, &r](uint32_t v) {
        if (v & MC_SEQ_RESET) {
            program->open = false;
            r.set(MC_SEQ_TRAIN_WAKEUP_CNTL, r.get(MC_SEQ_TRAIN_WAKEUP_CNTL) & ~MC_SEQ_TRAINED.mask());
        }
        if (v & MC_SEQ_LOAD_START) {
            program->open = true;
            program->overflow = false;
            program->words.clear();
        }
        if (v & MC_SEQ_LOAD_DONE)
            program->open = false;
        if (MC_SEQ_RUN.get(v) && program->loaded())
            r.set(MC_SEQ_TRAIN_WAKEUP_CNTL, r.get(MC_SEQ_TRAIN_WAKEUP_CNTL) | MC_SEQ_TRAINED.mask());
    });
    r.on_write(MC_SEQ_SUP_PGM, [program](uint32_t v) {
        if (!program->open)
            return;
        if (program->words.size() < program->expected.size())
            program->words.push_back(v);
        else
            program->overflow = true;
    });
}

}  // namespace sim::gpu
