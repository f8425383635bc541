// What the boards' DPM boot tests share: velmor-sim run as a user runs it,
// with the option or with DPM left to the family, the lines a sound boot
// shows and never shows, boards over spoiled BIOS tables, a switch to a state
// of one UI class through the dispatch slots as the power-management core
// calls them, and a big-endian read of SMC memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "sim/gpu/address_space.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace dpm_boot {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// No step of a DPM boot may print these ("failed\n" ends every
// "DRM Error <step> failed" line).
inline constexpr const char* FAILURE_LINES[] = {
    "dpm initialization failed",        "disabling GPU acceleration", "failed\n", "Unsupported IGP table",
    "SMC failed to handle the message", "Unknown SMC message", "UVD clock index not found",
};

// The states printed at init and the switch the boot makes, with the option.
inline constexpr const char* STATE_LINES[] = {
    "== power state 0 ==",
    "\t\tpower level 2    sclk:",
    "switching to power state:",
};

inline void expect_no_failure_lines(const std::string& out)
{
    for (const char* bad : FAILURE_LINES)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// velmor-sim on `board` with `options` (e.g. "--option vazodu_dpm=1") and
// the log on the console; what it printed, or "" with a skip when the tool
// is not built. The exit status lands in *status.
inline std::string run_sim(const std::string& board, const std::string& options, int* status)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    *status = -1;
    if (access(binary.c_str(), X_OK) != 0)
        return "";
    return run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + board + " " + options +
                           " --cmdline '-l /log.txt'",
                       status);
}

// A boot with the option prints the state lines (`lines`, STATE_LINES when
// empty); one without it runs DPM by the family's rule and prints neither
// them nor any failure. Both exit 0 with the display registered. What the
// boot with the option printed lands in *with_option when given.
inline void expect_sim_boot_lines(const std::string& board, std::initializer_list<const char*> lines = {},
                                  std::string* with_option = nullptr)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::vector<const char*> want =
        lines.size() ? std::vector<const char*>(lines) : std::vector<const char*>(std::begin(STATE_LINES), std::end(STATE_LINES));
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option ? "vazodu_dpm=1" : "no option");
        int status = -1;
        const std::string out = run_sim(board, option ? "--option vazodu_dpm=1" : "", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
        for (const char* line : want)
            EXPECT_EQ(contains(out, line), option) << line << "\n" << out;
        expect_no_failure_lines(out);
        if (option && with_option)
            *with_option = out;
    }
}

// ---- boards with spoiled BIOS tables ----

// Puts `rom` in the board's ROM and the shadow the driver reads, before the
// load; an empty `rom` keeps the board's own.
inline void install_rom(runner::session& s, const std::vector<uint8_t>& rom)
{
    if (rom.empty())
        return;
    s.gpu().set_rom(rom);
    std::memset(s.m().ram() + sim::boards::VGA_SHADOW, 0, rom.size());
    std::memcpy(s.m().ram() + sim::boards::VGA_SHADOW, rom.data(), rom.size());
}

// Boots the session's board over `rom` (see install_rom) with the log in
// /boot.log: the board registers "DISPLAY" and the model records no fault.
// The device, or NULL (a failure added) when the boot did not get that far.
inline vazodu_device* boot_over_rom(runner::session& s, const std::vector<uint8_t>& rom)
{
    install_rom(s, rom);
    if (s.load("-l /boot.log") == 0) {
        ADD_FAILURE() << "the boot failed\n" << s.board_text() << s.log_text();
        return nullptr;
    }
    EXPECT_TRUE(s.display_registered()) << s.log_text();
    expect_model_clean(s.gpu());
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    EXPECT_NE(rdev, nullptr);
    return rdev;
}

// The board's image with its power table written with `fault`.
inline std::vector<uint8_t> with_power_table(const char* board, sim::bios::powerplay_fault fault)
{
    const sim::boards::board& b = *sim::boards::find_board(board);
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(b);
    rom.data_table(atom::DATA_POWERPLAY_INFO, sim::bios::board_power_table(b, fault));
    return rom.build();
}

// The board's image with data table `index` spoiled: cut to `keep` bytes
// after its header, or (ones) with every byte past the header 0xFF, so
// counts, sizes and indices are all out of range. Empty when the board has
// no such table.
inline std::vector<uint8_t> spoiled_table(const char* board, uint8_t index, size_t keep, bool ones)
{
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board(board));
    const std::vector<uint8_t> image = rom.build();
    const uint16_t at = sim::bios::atom_rom::data_table_offset(image, index);
    if (!at)
        return {};
    const size_t size = image[at] | image[at + 1] << 8;
    const size_t n = std::min(size, 4 + keep);
    sim::bios::table_bytes t(image[at + 2], image[at + 3], n);
    for (size_t i = 4; i < n; ++i)
        t.u8(i, ones ? 0xFF : image[at + i]);
    rom.data_table(index, t);
    return rom.build();
}


// A state the user asks for, through the power-management core's own pick.
inline void switch_to_user_state(vazodu_device* rdev, uint32_t state)
{
    rdev->pm.dpm.user_state = state;
    vazodu_pm_compute_clocks(rdev);
}

// The core's pick never returns the battery state by itself: the switch to a
// state of UI class `ui` goes through the dispatch slots as the core calls
// them. The state becomes the current one only when the switch succeeded;
// its result is returned.
inline int try_switch_to_ui_class(vazodu_device* rdev, uint32_t ui)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    for (int i = 0; i < dpm.num_ps; ++i)
        if ((dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK) == ui)
            dpm.requested_ps = &dpm.ps[i];
    EXPECT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
    const int r = rdev->asic->dpm.set_power_state(rdev);
    if (r)
        return r;
    dpm.current_ps = dpm.requested_ps;
    rdev->asic->dpm.post_set_power_state(rdev);
    // The core puts the user's forced level back after every switch.
    if (rdev->asic->dpm.force_performance_level)
        EXPECT_EQ(rdev->asic->dpm.force_performance_level(rdev, static_cast<int>(dpm.forced_level)), 0);
    return 0;
}
inline void switch_to_ui_class(vazodu_device* rdev, uint32_t ui, const std::string& log_on_failure = {})
{
    ASSERT_EQ(try_switch_to_ui_class(rdev, ui), 0) << log_on_failure;
}

// The switches a discrete board's DPM goes through: to the battery state,
// to the performance state the user asks for, into the UVD state and out of
// it. After each the state in force has the class the step names, and
// `after` (given that class) checks what the board did; `log_text()` is
// shown when a switch fails.
template <class Log, class After>
void run_switch_steps(vazodu_device* rdev, Log log_text, After after)
{
    enum kind { battery, performance, uvd_on, uvd_off };
    struct step {
        const char* what;
        kind run;
        uint32_t ui_class;   // the state in force after it (UI class, or a class bit)
    };
    const step steps[] = {
        {"battery", battery, DPM_CLASSIFICATION_UI_BATTERY},
        {"performance", performance, DPM_CLASSIFICATION_UI_PERFORMANCE},
        {"UVD", uvd_on, DPM_CLASSIFICATION_UVDSTATE},
        {"UVD off", uvd_off, DPM_CLASSIFICATION_UI_PERFORMANCE},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        switch (st.run) {
        case battery:
            ASSERT_EQ(try_switch_to_ui_class(rdev, DPM_CLASSIFICATION_UI_BATTERY), 0) << log_text();
            break;
        case performance:
            switch_to_user_state(rdev, POWER_STATE_TYPE_PERFORMANCE);
            break;
        case uvd_on:
        case uvd_off:
            vazodu_dpm_enable_uvd(rdev, st.run == uvd_on);
            break;
        }
        const uint32_t c = rdev->pm.dpm.current_ps->class_;
        if (st.ui_class > DPM_CLASSIFICATION_UI_MASK)
            EXPECT_NE(c & st.ui_class, 0u);
        else
            EXPECT_EQ(c & DPM_CLASSIFICATION_UI_MASK, st.ui_class);
        after(st.ui_class);
    }
}

// Forced levels show in the level the SMC runs and in the current engine
// clock: high the top level, low level 0, automatic the level the SMC's load
// asks for (1). `sclk_of(i)` is level i's engine clock of the current state.
template <class Smc, class SclkOf>
void expect_forced_levels(vazodu_device* rdev, Smc* smc, uint32_t top, SclkOf sclk_of)
{
    smc->set_load_level(1);
    struct force_case {
        int level;
        uint32_t index;
    };
    for (const force_case& c : {force_case{2, top}, force_case{1, 0}, force_case{0, 1}}) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, c.level), 0);
        EXPECT_EQ(smc->current_level(), c.index);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), sclk_of(c.index));
    }
}

// The big-endian number of `n` bytes at `at` in SMC memory read out.
inline uint32_t be(const std::vector<uint8_t>& v, size_t at, int n)
{
    uint32_t x = 0;
    for (int i = 0; i < n; ++i)
        x = x << 8 | v[at + i];
    return x;
}

// A level's MC register set in SMC memory (the image `mc`, its sets from
// `data` on, `set_bytes` each): the values of the BIOS table's band of the
// level's memory clock, for the registers the table marks valid, in order;
// the image's count byte says how many. `t` is the driver's table.
template <class McTable>
void expect_mc_set_of_level(const std::vector<uint8_t>& mc, const McTable& t, uint32_t mclk, size_t data,
                            size_t set_bytes, uint32_t set)
{
    uint32_t band = 0;
    while (band + 1 < t.num_entries && t.mc_reg_table_entry[band].mclk_max < mclk)
        ++band;
    uint32_t listed = 0;
    for (uint32_t j = 0; j < t.last; ++j) {
        if (!(t.valid_flag >> j & 1))
            continue;
        EXPECT_EQ(be(mc, data + set_bytes * set + 4 * listed, 4), t.mc_reg_table_entry[band].mc_data[j]) << j;
        ++listed;
    }
    EXPECT_EQ(mc[0], listed);
    EXPECT_GT(listed, 0u);
}

}  // namespace dpm_boot
