/*
 * Plays the system management controller: its SRAM window, its start and stop, its messages and
 * the performance level it reports. Window writes fill SRAM; writes to the reset and clock
 * registers then decide whether the loaded microcode runs, and messages to a running controller
 * change the state from which current_level works out the level. The register handlers and the
 * query methods share one state object, made by install. Knobs may be set before install, but the
 * queries lock through the device and need it done.
 */
#include "sim/gpu/si/smc.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "asic/si/smc_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/si/power.h"

namespace sim::gpu {

namespace {

using namespace si_smc;

// Kept apart from 0, because a count of 0 is a real setting that holds the controller at level 0.
constexpr uint32_t NO_LIMIT = UINT32_MAX;   // no level count was set
constexpr uint8_t ANSWER_OK = 1;
constexpr uint8_t ANSWER_FAILED = 0xFF;

// The messages the firmware knows.
enum : uint16_t {
    MSG_HALT = 16,
    MSG_RESUME = 17,
    MSG_SWITCH_TO_SW_STATE = 32,
    MSG_NO_FORCED_LEVEL = 65,
    MSG_START_FAN_CONTROL = 91,
    MSG_STOP_FAN_CONTROL = 92,
    MSG_RESUME_FROM_MINIMUM = 128,
    MSG_SET_ENABLED_LEVELS = 130,
    MSG_SET_FORCED_LEVELS = 131,
};
// Messages in this list that have no case in the message handler are still answered 1 and change
// nothing else; an id outside it is answered 0xFF.
constexpr uint16_t ANSWERED[] = {16, 17, 22, 32, 65, 83, 84, 89, 90, 91, 92, 93, 94, 110, 111, 128, 130, 131, 132,
                                 135, 136};

// The firmware's header: where it keeps its tables.
constexpr uint32_t HEADER_STATE_TABLE = 0x10;
constexpr uint32_t HEADER_MC_REGISTER_TABLE = 0x24;
constexpr uint32_t HEADER_FAN_TABLE = 0x14;

// The state table as the firmware reads it.
constexpr uint32_t TDP_WORDS = 164, TDP_BYTES = 20;
constexpr uint32_t STATE_LEVELS = 4, LEVEL_BYTES = 148, MAX_LEVELS = 16;
// The driver state comes last and has room for 16 levels: 640 + 4 + 16 * 148 = 3012 bytes.
constexpr uint32_t TABLE_BYTES = si_smc::DRIVER_STATE + STATE_LEVELS + MAX_LEVELS * LEVEL_BYTES;
constexpr uint32_t MC_TABLE_BYTES = 4 + 16 * 4 + 20 * 16 * 4;
static_assert(TABLE_BYTES == 3012 && MC_TABLE_BYTES == 1348);

struct family_ucode {
    uint32_t family;
    const char* image;
};
constexpr family_ucode UCODE[] = {
    {52, "vazodu/TAHITI_smc.bin"}, {53, "vazodu/PITCAIRN_smc.bin"}, {54, "vazodu/VERDE_smc.bin"},
    {55, "vazodu/OLAND_smc.bin"},  {56, "vazodu/HAINAN_smc.bin"},
};

// Returns null if the family has no entry or its image is not among the built-in ones; the
// controller then cannot start.
const builtin_firmware_entry* image_of(uint32_t family)
{
    for (const family_ucode& u : UCODE) {
        if (u.family != family)
            continue;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            if (std::string_view(e.name) == u.image)
                return &e;
    }
    return nullptr;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Reads one level from its 148 bytes, which the caller must have checked to lie within SRAM.
// Offsets not read here are ignored.
si_smc_level decode_level(const uint8_t* l)
{
    si_smc_level v{};
    v.mc_set = l[0];
    v.display_watermark = l[1];
    v.pcie_gen = l[2];
    v.strobe = l[5];
    v.mc_flags = l[6];
    v.activity_thresholds = be32(l + 8);
    v.sample_period = be32(l + 12);
    for (uint32_t i = 0; i < 6; ++i)
        v.sclk_words[i] = be32(l + 16 + 4 * i);
    v.sclk = be32(l + 40);
    for (uint32_t i = 0; i < 9; ++i)
        v.mclk_words[i] = be32(l + 44 + 4 * i);
    v.mclk = be32(l + 80);
    v.vddc = be16(l + 84);
    v.vddc_index = l[86];
    v.phase_shed_index = l[87];
    v.mvdd = be16(l + 88);
    v.mvdd_index = l[90];
    v.vddci = be16(l + 92);
    v.vddci_index = l[94];
    v.std_vddc = be16(l + 96);
    v.std_vddc_index = l[98];
    v.state_flags = l[102];
    v.arb_set = l[103];
    v.sq_throttle = be32(l + 104);
    v.sq_throttle_2 = be32(l + 108);
    // The one field assembled in the other byte order: bytes 08 00 00 00 give 8, where be32 would
    // give 0x08000000.
    v.max_powered_cu = uint32_t(l[112]) | uint32_t(l[113]) << 8 | uint32_t(l[114]) << 16 | uint32_t(l[115]) << 24;
    v.max_pulse_skip = l[132];
    v.near_tdp_dec = l[137];
    v.above_safe_inc = l[138];
    v.below_safe_inc = l[139];
    v.power_efficiency_ratio = be16(l + 142);
    return v;
}

}  // namespace

// Refusals add up and are not withdrawn; naming a message twice has no further effect.
void smc_model::refuse(uint16_t message)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    refused_.push_back(message);
}

void smc_model::set_silent(bool silent)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    silent_ = silent;
}

bool smc_model::refused(uint16_t message) const
{
    return std::find(refused_.begin(), refused_.end(), message) != refused_.end();
}

// memory_ must be set before this call, because the handlers capture it here. The handlers found
// on the data register are kept and called for indexes from registers_from on, so whatever must
// serve those has to be installed earlier.
void smc_model::install_window(register_file& r, const smc_sram_window& w,
                               std::function<void(uint32_t)> before_store)
{
    const register_file::read_fn passed_read = r.read_handler(w.window.data);
    const register_file::write_fn passed_write = r.write_handler(w.window.data);
    const std::shared_ptr<smc_memory> mem = memory_;
    // Rounds the index down to its word, so 0x10006 reaches 0x10004, and gives null when the word
    // does not fit in SRAM. The sum is 64-bit because an index near 0xFFFFFFFF would otherwise
    // wrap round to a small one and pass.
    auto word = [mem](uint32_t index) -> uint8_t* {
        const uint32_t at = index & ~3u;
        return uint64_t(at) + 4 <= mem->sram.size() ? &mem->sram[at] : nullptr;
    };
    // Runs after the access, which must use the index as it was. It also runs after an access
    // outside SRAM or to the registers, so a block transfer keeps its stride.
    auto advance = [&r, w] {
        if (w.auto_increment.get(r.get(w.access_cntl)))
            r.set(w.window.index, r.get(w.window.index) + 4);
    };
    r.on_read(w.window.data, [&r, w, mem, word, passed_read, advance] {
        const uint32_t index = r.get(w.window.index);
        uint32_t v = 0;
        if (index >= w.registers_from)
            v = passed_read ? passed_read() : r.get(w.window.data);
        else if (const uint8_t* p = word(index))
            v = be32(p);
        else
            mem->faults.push_back({index, "outside SRAM"});
        advance();
        return v;
    });
    // The fault records the index as the driver gave it, not rounded, and nothing is stored.
    r.on_write(w.window.data, [&r, w, mem, word, before_store, passed_write, advance](uint32_t v) {
        const uint32_t index = r.get(w.window.index);
        if (index >= w.registers_from) {
            if (passed_write)
                passed_write(v);
            else
                r.set(w.window.data, v);
        } else if (uint8_t* p = word(index)) {
            // Called while the old bytes are still in place. It only observes: the store follows
            // whatever it finds.
            before_store(index & ~3u);
            // Most significant byte first: 0x0E004040 is stored as 0E 00 40 40.
            for (int i = 0; i < 4; ++i)
                p[i] = uint8_t(v >> (24 - 8 * i));
        } else {
            mem->faults.push_back({index, "outside SRAM"});
        }
        advance();
    });
}

std::vector<uint8_t> smc_model::sram(uint32_t address, uint32_t bytes) const
{
    auto lock = device_->model_lock();
    const std::vector<uint8_t>& m = memory_->sram;
    // Both ends are clamped, so a range past the end comes back short or empty: 16 bytes asked for
    // at 0x1FFFE of a 128 KiB SRAM give 2.
    const size_t from = std::min<size_t>(address, m.size());
    const size_t end = size_t(std::min<uint64_t>(m.size(), uint64_t(from) + bytes));
    return {m.begin() + from, m.begin() + end};
}

uint32_t smc_model::sram_dword(uint32_t address) const
{
    auto lock = device_->model_lock();
    // Unlike the window, this does not round the address down to a word. A dword that does not fit
    // reads 0.
    return uint64_t(address) + 4 <= memory_->sram.size() ? be32(&memory_->sram[address]) : 0;
}

std::vector<smc_message> smc_model::messages() const
{
    auto lock = device_->model_lock();
    return memory_->messages;
}

std::vector<smc_fault> smc_model::faults() const
{
    auto lock = device_->model_lock();
    return memory_->faults;
}

// Extends smc_memory so that one object serves both as memory_ for the base class and as state_
// here.
struct si_smc::state : smc_memory {
    state() : smc_memory(SRAM_BYTES) {}
    bool executing = false;
    bool halted = false;
    bool resume_started = false;     // 128 came since the halt
    bool force_top = false;
    uint32_t enabled_levels = NO_LIMIT;
    bool fan_by_smc = false;
    // This address and mc_table are latched when the microcode starts; a later change to the
    // header in SRAM does not move them.
    uint32_t table = 0;              // the state table, from the header
    uint32_t mc_table = 0;
    si_smc_sw_state running;

    // The header word at `offset` of the microcode SRAM holds now.
    uint32_t header(uint32_t offset) const { return be32(&sram[UCODE_START + offset]); }

    // Decodes the state at table_offset. On failure valid stays false and levels stays empty,
    // though a bad level count is still reported in level_count.
    si_smc_sw_state decode(uint32_t table_base, uint32_t table_offset) const
    {
        si_smc_sw_state s;
        s.table_offset = table_offset;
        const bool driver = table_offset == DRIVER_STATE;
        const uint64_t at = uint64_t(table_base) + table_offset;
        // The whole area must fit, however few levels are counted: 4 + 16 * 148 = 2372 bytes for
        // the driver state, 4 + 148 = 152 for the others, which is also the distance between their
        // offsets.
        const uint64_t bytes = STATE_LEVELS + uint64_t(driver ? MAX_LEVELS : 1) * LEVEL_BYTES;
        // Also catches a header never written: its power-on fill reads as 0xA5A5A5A5, far past
        // SRAM.
        if (at + bytes > SRAM_BYTES)
            return s;
        const uint8_t* base = &sram[at];
        s.flags = base[0];
        s.level_count = base[1];
        // The one-level states hold exactly one; the driver state 1 to 16.
        if (s.level_count == 0 || s.level_count > (driver ? MAX_LEVELS : 1))
            return s;
        s.valid = true;
        for (uint32_t i = 0; i < s.level_count; ++i)
            s.levels.push_back(decode_level(base + STATE_LEVELS + i * LEVEL_BYTES));
        return s;
    }

    // The area a write to `address` would change under the running
    // firmware's feet, or NULL.
    const char* guarded(uint32_t address) const
    {
        // The end is exclusive, so the TDP words cover offsets 164 to 183 and the initial state at
        // 184 is not guarded.
        auto inside = [address](uint64_t from, uint64_t bytes) { return address >= from && address < from + bytes; };
        if (inside(uint64_t(table) + DRIVER_STATE, TABLE_BYTES - DRIVER_STATE))
            return "driver state";
        if (inside(uint64_t(table) + TDP_WORDS, TDP_BYTES))
            return "TDP limits";
        if (inside(mc_table, MC_TABLE_BYTES))
            return "MC register table";
        return nullptr;
    }

    // Clears only what belongs to a run. SRAM, the message log and the faults stay, so a test can
    // still read them after a stop.
    void stop()
    {
        executing = false;
        halted = false;
        resume_started = false;
        force_top = false;
        enabled_levels = NO_LIMIT;
        fan_by_smc = false;
        running = {};
    }
};

void si_smc::set_never_inactive(bool never)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    never_inactive_ = never;
}

void si_smc::set_load_level(uint32_t level)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    load_level_ = level;
}

void si_smc::install(device& d)
{
    device_ = &d;
    state_ = std::make_shared<state>();
    // Must precede install_window, which captures memory_.
    memory_ = state_;
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;
    const builtin_firmware_entry* image = image_of(d.family());

    // Power-on: held in reset with the clock stopped.
    r.set(space::smc, SYSCON_RESET_CNTL, RST_REG.mask());
    r.set(space::smc, SYSCON_CLOCK_CNTL_0, CK_DISABLE.mask());

    // Such a store is recorded as a fault but still reaches SRAM. Halting the controller first
    // lifts the check.
    install_window(r, {WINDOW, ACCESS_CNTL, AUTO_INCREMENT, SYSCON}, [st](uint32_t at) {
        if (st->executing && !st->halted)
            if (const char* what = st->guarded(at))
                st->faults.push_back({at, what});
    });

    // Released from reset with its clock on, over the jump word and the
    // chip's microcode, it starts; anything else leaves or makes it stopped.
    auto run_control = [st, &r, image] {
        const bool run = !RST_REG.get(r.get(space::smc, SYSCON_RESET_CNTL)) &&
                         !CK_DISABLE.get(r.get(space::smc, SYSCON_CLOCK_CNTL_0));
        // Writes that do not change the outcome leave a running controller undisturbed. After a
        // start that failed, executing is still false, so the next write to either register with
        // both bits clear tries again.
        if (run == st->executing)
            return;
        st->stop();
        // The size check must come before memcmp, which would otherwise read past SRAM. The image
        // is compared only here, at the start, and has to match byte for byte.
        if (!run || !image || be32(&st->sram[0]) != JUMP_ON_START || UCODE_START + image->size > SRAM_BYTES ||
            std::memcmp(&st->sram[UCODE_START], image->data, image->size) != 0)
            return;
        st->executing = true;
        st->table = st->header(HEADER_STATE_TABLE);
        st->mc_table = st->header(HEADER_MC_REGISTER_TABLE);
        // The controller begins in the initial state of its table, before any message arrives.
        st->running = st->decode(st->table, INITIAL_STATE);
    };
    for (uint32_t reg : {SYSCON_RESET_CNTL, SYSCON_CLOCK_CNTL_0}) {
        r.on_write(space::smc, reg, [&r, reg, run_control](uint32_t v) {
            // Stored first, because run_control reads both registers back.
            r.set(space::smc, reg, v);
            run_control();
        });
    }
    // The active bit is worked out at each read, so a halt or resume shows at once without a
    // register write.
    r.on_read(space::smc, SYSCON_CLOCK_CNTL_0, [this, st, &r] {
        const bool active = st->executing && (!st->halted || never_inactive_);
        return CKEN.set(r.get(space::smc, SYSCON_CLOCK_CNTL_0), active ? 1 : 0);
    });

    r.on_write(MESSAGE, [this, st, &r](uint32_t v) {
        const uint16_t msg = uint16_t(MESSAGE_ID.get(v));
        r.set(MESSAGE, v);
        r.set(RESPONSE, 0);
        // The argument is taken at this moment, so the driver must write it before the message.
        const uint32_t argument = r.get(MESSAGE_ARG);
        st->messages.push_back({msg, argument});
        // The message is already logged and the response stays 0, which the driver sees as no
        // answer.
        if (!st->executing || silent_)
            return;
        const bool known = std::find(std::begin(ANSWERED), std::end(ANSWERED), msg) != std::end(ANSWERED);
        // A halted SMC must be resumed before it runs another state.
        if (!known || refused(msg) || (msg == MSG_SWITCH_TO_SW_STATE && st->halted)) {
            // Returns before the switch, so a failed message changes nothing but the log and the
            // response.
            r.set(RESPONSE, ANSWER_FAILED);
            return;
        }
        switch (msg) {
        case MSG_HALT:
            st->halted = true;
            st->resume_started = false;
            break;
        // Counts only while halted; sent to a running controller it is acknowledged without
        // effect.
        case MSG_RESUME_FROM_MINIMUM: st->resume_started = st->halted; break;
        case MSG_RESUME:
            // The order 16, 128, 17 resumes. With 16 and then 17 alone, the message is answered 1
            // but the controller stays halted.
            if (st->resume_started)
                st->halted = false;
            st->resume_started = false;
            break;
        // Takes a copy, so later writes to the table have no effect on the running levels until
        // the next 32. If the state does not decode, there are no levels and the reported level is
        // 0.
        case MSG_SWITCH_TO_SW_STATE: st->running = st->decode(st->table, DRIVER_STATE); break;
        case MSG_NO_FORCED_LEVEL: st->force_top = false; break;
        case MSG_SET_ENABLED_LEVELS: st->enabled_levels = argument; break;
        // Only the argument 1 forces the top level; another value releases it, as 65 does.
        case MSG_SET_FORCED_LEVELS: st->force_top = argument == 1; break;
        case MSG_START_FAN_CONTROL:
        case MSG_STOP_FAN_CONTROL:
            // The fan follows the table the SMC holds, or goes back to the
            // controller's own mode.
            st->fan_by_smc = msg == MSG_START_FAN_CONTROL;
            if (si_power* power = device_->find_part<si_power>()) {
                // Clamped so that the iterators below stay within SRAM; a fan table address near
                // or past the end gives a short or empty table.
                const uint32_t at = std::min(st->header(HEADER_FAN_TABLE), SRAM_BYTES);
                const uint32_t end = std::min(at + si_fan_table::BYTES, SRAM_BYTES);
                power->smc_fan_control(st->fan_by_smc, {st->sram.begin() + at, st->sram.begin() + end});
            }
            break;
        default: break;
        }
        r.set(RESPONSE, ANSWER_OK);
    });

    // A stopped SMC leaves the field as it was.
    r.on_read(TARGET_AND_CURRENT_PROFILE_INDEX, [this, st, &r] {
        if (!st->executing)
            return r.get(TARGET_AND_CURRENT_PROFILE_INDEX);
        // Only the current-state field is replaced; the register's other bits read as last stored.
        return CURRENT_STATE_INDEX.set(r.get(TARGET_AND_CURRENT_PROFILE_INDEX), current_level());
    });
}

bool si_smc::executing() const
{
    auto lock = device_->model_lock();
    return state_->executing;
}

bool si_smc::halted() const
{
    auto lock = device_->model_lock();
    return state_->halted;
}

// Reports level 0 when stopped or without decoded levels. With 5 levels the top is 4; an enabled
// count of 3 limits it to 2, so a load level of 4 gives 2 and a load level of 1 gives 1. Forcing
// gives 4 whatever the count.
uint32_t si_smc::current_level() const
{
    auto lock = device_->model_lock();
    const state& st = *state_;
    if (!st.executing || st.running.levels.empty())
        return 0;
    const uint32_t top = uint32_t(st.running.levels.size()) - 1;
    if (st.force_top)
        return top;
    const uint32_t limit = st.enabled_levels == NO_LIMIT ? top
                           : st.enabled_levels == 0     ? 0
                                                        : std::min(st.enabled_levels - 1, top);
    return std::min(load_level_, limit);
}

// A stop clears this, so a stopped controller gives an invalid state without levels.
si_smc_sw_state si_smc::running_state() const
{
    auto lock = device_->model_lock();
    return state_->running;
}

si_smc_sw_state si_smc::decode_state(uint32_t table_offset) const
{
    auto lock = device_->model_lock();
    // Uses the header as SRAM holds it now, not the address latched at the start, so tables can be
    // examined while the controller is stopped.
    return state_->decode(state_->header(HEADER_STATE_TABLE), table_offset);
}

uint32_t si_smc::state_table() const
{
    auto lock = device_->model_lock();
    return state_->header(HEADER_STATE_TABLE);
}

bool si_smc::fan_controlled_by_smc() const
{
    auto lock = device_->model_lock();
    return state_->fan_by_smc;
}

}  // namespace sim::gpu
