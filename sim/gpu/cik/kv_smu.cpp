/*
 * Plays the firmware behind a set of registers: install() hooks the SRAM window, the message
 * register and the running-level register, and the message handler turns ids and arguments into
 * status. The handlers and the query methods work on one shared state object, which install()
 * replaces, while the knobs sit in kv_smu itself and so outlast it. The level is not stored but
 * worked out on demand from status, the DPM table in SRAM and the load knob. Queries dereference
 * the device and the state, so install() must come first; the knob setters also work before it.
 */
#include "sim/gpu/cik/kv_smu.h"

#include <algorithm>
#include <bit>

#include "asic/cik/kv_smc_regs.h"
#include "sim/gpu/video.h"

namespace sim::gpu {

namespace {

using namespace kv_smc;

// What SRAM holds at power-on besides the header: not zero, so that a
// table the driver did not write is seen.
constexpr uint8_t POWER_ON_FILL = 0xA5;

// The messages the firmware knows.
enum : uint16_t {
    MSG_NO_FORCED_LEVEL = 65,
    MSG_ENABLE_CAC = 83,
    MSG_DISABLE_CAC = 84,
    MSG_UVD_POWER_OFF = 96,
    MSG_UVD_POWER_ON = 97,
    MSG_ENABLE_ULV = 98,
    MSG_DISABLE_ULV = 99,
    MSG_FORCE_LEVEL = 260,
    MSG_ENABLE_BAPM = 288,
    MSG_DISABLE_BAPM = 289,
    MSG_UVD_DPM_MASK = 301,
    MSG_ACP_DPM_MASK = 303,
    MSG_ENABLE_NB_DPM = 320,
    MSG_DISABLE_NB_DPM = 321,
    MSG_SCLK_DPM_MASK = 325,
    MSG_ENABLE_SCLK_DPM = 334,
    MSG_DISABLE_SCLK_DPM = 335,
    MSG_ENABLE_UVD_DPM = 340,
    MSG_DISABLE_UVD_DPM = 341,
    MSG_ENABLE_SAMU_DPM = 342,
    MSG_DISABLE_SAMU_DPM = 343,
    MSG_ENABLE_ACP_DPM = 344,
    MSG_DISABLE_ACP_DPM = 345,
    MSG_ENABLE_VCE_DPM = 346,
    MSG_DISABLE_VCE_DPM = 347,
    MSG_GET_SCLK_ENABLED_MASK = 354,
    MSG_FREEZE_SCLK_DPM = 393,
    MSG_UNFREEZE_SCLK_DPM = 394,
};

// The flag each on/off pair switches.
struct switch_pair {
    uint16_t on, off;
    bool kv_smu_status::*flag;
};
// A row here makes both ids known and switches the flag with no further code; a message that does
// more also needs a case in the message handler.
constexpr switch_pair SWITCHES[] = {
    {MSG_ENABLE_SCLK_DPM, MSG_DISABLE_SCLK_DPM, &kv_smu_status::sclk_dpm},
    {MSG_FREEZE_SCLK_DPM, MSG_UNFREEZE_SCLK_DPM, &kv_smu_status::frozen},
    {MSG_ENABLE_BAPM, MSG_DISABLE_BAPM, &kv_smu_status::bapm},
    {MSG_ENABLE_CAC, MSG_DISABLE_CAC, &kv_smu_status::cac},
    {MSG_ENABLE_ULV, MSG_DISABLE_ULV, &kv_smu_status::ulv},
    {MSG_ENABLE_NB_DPM, MSG_DISABLE_NB_DPM, &kv_smu_status::nb_dpm},
    {MSG_ENABLE_UVD_DPM, MSG_DISABLE_UVD_DPM, &kv_smu_status::uvd_dpm},
    {MSG_ENABLE_SAMU_DPM, MSG_DISABLE_SAMU_DPM, &kv_smu_status::samu_dpm},
    {MSG_ENABLE_ACP_DPM, MSG_DISABLE_ACP_DPM, &kv_smu_status::acp_dpm},
    {MSG_ENABLE_VCE_DPM, MSG_DISABLE_VCE_DPM, &kv_smu_status::vce_dpm},
    {MSG_UVD_POWER_ON, MSG_UVD_POWER_OFF, &kv_smu_status::uvd_powered},
};
// Messages that carry or return a value, or end a forced level. An id missing both here and in
// SWITCHES is answered as unknown before the handler's switch is reached, even if it has a case
// there.
constexpr uint16_t VALUED[] = {MSG_NO_FORCED_LEVEL, MSG_FORCE_LEVEL,   MSG_UVD_DPM_MASK,
                               MSG_ACP_DPM_MASK,    MSG_SCLK_DPM_MASK, MSG_GET_SCLK_ENABLED_MASK};

// The DPM table as the firmware reads its engine-clock levels.
constexpr uint32_t GRAPHICS_LEVEL_COUNT = 76;
// Byte offset of level 0 from the table's start. Level i begins at 84 + 28 * i, so the activity
// byte of level 2 is at 84 + 56 + 17 = 157.
constexpr uint32_t GRAPHICS_LEVELS = 84;
constexpr uint32_t GRAPHICS_LEVEL_BYTES = 28;
constexpr uint32_t ENABLED_FOR_ACTIVITY = 17;
constexpr uint32_t MAX_LEVELS = 8;
constexpr uint32_t LEVEL_BITS = (1u << MAX_LEVELS) - 1;

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

bool known(uint16_t id)
{
    for (const switch_pair& s : SWITCHES)
        if (id == s.on || id == s.off)
            return true;
    return std::find(std::begin(VALUED), std::end(VALUED), id) != std::end(VALUED);
}

}  // namespace

struct kv_smu::state {
    std::vector<uint8_t> sram = std::vector<uint8_t>(SRAM_BYTES, POWER_ON_FILL);
    kv_smu_status status;
    uint32_t frozen_level = 0;       // held while the levels are frozen
    std::vector<kv_smu_message> messages;

    state()
    {
        put_be32(&sram[HEADER_SOFT_REGISTERS], SOFT_REGISTERS);
        put_be32(&sram[HEADER_DPM_TABLE], DPM_TABLE);
    }

    // The levels the DPM table (where the header names it now) counts and
    // enables for activity.
    uint32_t table_enabled_levels() const
    {
        // The driver can rewrite the header word, so the sum is done in 64 bits: a table address
        // near 0xFFFFFFFF would wrap in 32 bits and pass the check. Room is required for all eight
        // levels (84 + 8 * 28 = 308 bytes) whatever the count says; otherwise no level is enabled.
        const uint64_t table = be32(&sram[HEADER_DPM_TABLE]);
        if (table + GRAPHICS_LEVELS + MAX_LEVELS * GRAPHICS_LEVEL_BYTES > SRAM_BYTES)
            return 0;
        // The cap keeps the loop within the range checked above. A table still holding the
        // power-on fill counts 0xA5 = 165 levels, is cut to 8, and yields mask 0xFF because its
        // activity bytes are not zero.
        const uint32_t count = std::min<uint32_t>(sram[table + GRAPHICS_LEVEL_COUNT], MAX_LEVELS);
        uint32_t mask = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (sram[table + GRAPHICS_LEVELS + i * GRAPHICS_LEVEL_BYTES + ENABLED_FOR_ACTIVITY])
                mask |= 1u << i;
        return mask;
    }

    // A mask that was sent wins even when it is 0; there is no falling back to the table then.
    // Bits above level 7 are returned as sent, and current_level() trims them.
    uint32_t enabled_mask() const
    {
        return status.sclk_mask_set ? status.sclk_mask : table_enabled_levels();
    }

    // The order of the tests is the precedence: stopped, frozen, forced, then the mask. A level
    // forced while frozen therefore shows after the unfreeze, and a forced level need not be in
    // the enabled mask.
    uint32_t current_level(bool high_load) const
    {
        if (!status.sclk_dpm)
            return 0;
        if (status.frozen)
            return frozen_level;
        if (status.level_forced)
            return status.forced_level;
        const uint32_t levels = enabled_mask() & LEVEL_BITS;
        if (!levels)
            return 0;
        // For mask 0x2C (levels 2, 3 and 5) high load gives bit_width 6 - 1 = 5 and low load gives
        // 2. The zero test above is needed because bit_width(0) - 1 would wrap.
        return high_load ? uint32_t(std::bit_width(levels)) - 1 : uint32_t(std::countr_zero(levels));
    }
};

void kv_smu::refuse(uint16_t message)
{
    // Before install() there is no device to lock, so an empty lock that owns no mutex stands in.
    // Ids add up over calls, and a duplicate changes nothing since the handler just searches the
    // list.
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    refused_.push_back(message);
}

void kv_smu::set_silent(bool silent)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    silent_ = silent;
}

void kv_smu::set_high_load(bool high)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    high_load_ = high;
}

void kv_smu::install(device& d)
{
    device_ = &d;
    state_ = std::make_shared<state>();
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;

    // SRAM below its end; the SMC registers above it go where they went.
    const register_file::read_fn passed_read = r.read_handler(WINDOW.data);
    // Both old handlers are fetched before the new ones are registered below, as they could not be
    // reached afterwards. Either may be empty, in which case the plain register value is used.
    const register_file::write_fn passed_write = r.write_handler(WINDOW.data);
    auto advance = [&r] {
        if (AUTO_INCREMENT.get(r.get(ACCESS_CNTL)))
            r.set(WINDOW.index, r.get(WINDOW.index) + 4);
    };
    r.on_read(WINDOW.data, [st, &r, passed_read, advance] {
        // The index is rounded down to a dword, so 0x20033 reads the word at 0x20030 and the
        // highest SRAM index still has four bytes to read. The step comes after the access, so a
        // passed-on handler sees the index it was meant for.
        const uint32_t index = r.get(WINDOW.index);
        uint32_t v = 0;
        if (index < SRAM_BYTES)
            v = be32(&st->sram[index & ~3u]);
        else
            v = passed_read ? passed_read() : r.get(WINDOW.data);
        advance();
        return v;
    });
    r.on_write(WINDOW.data, [st, &r, passed_write, advance](uint32_t v) {
        const uint32_t index = r.get(WINDOW.index);
        if (index < SRAM_BYTES)
            put_be32(&st->sram[index & ~3u], v);
        else if (passed_write)
            passed_write(v);
        else
            r.set(WINDOW.data, v);
        advance();
    });

    r.on_write(MESSAGE, [this, st, &r](uint32_t v) {
        // The message is logged and the old answer cleared before any check, so silent, unknown
        // and refused messages also appear in messages(), and a silent one leaves the answer at
        // RESULT_NONE.
        const uint16_t id = uint16_t(MESSAGE_ID.get(v));
        const uint32_t argument = r.get(ARGUMENT);
        r.set(MESSAGE, v);
        r.set(RESPONSE, RESULT_NONE);
        st->messages.push_back({id, argument});
        if (silent_)
            return;
        if (!known(id)) {
            r.set(RESPONSE, RESULT_UNKNOWN);
            return;
        }
        // Eight engine-clock levels at most.
        const bool refused = std::find(refused_.begin(), refused_.end(), id) != refused_.end() ||
                             (id == MSG_FORCE_LEVEL && argument >= MAX_LEVELS);
        // Leaving here keeps the status untouched. The unknown test came first, so an unknown id
        // on the refuse list is still answered as unknown.
        if (refused) {
            r.set(RESPONSE, RESULT_FAILED);
            return;
        }
        kv_smu_status& s = st->status;
        // Must run before the loop below sets the flag, since current_level() would then return
        // the stale frozen_level. A second freeze keeps the level of the first.
        if (id == MSG_FREEZE_SCLK_DPM && !s.frozen)
            st->frozen_level = st->current_level(high_load_);
        for (const switch_pair& p : SWITCHES)
            if (id == p.on || id == p.off)
                s.*p.flag = id == p.on;
        switch (id) {
        // Stopping clears these as well as starting, so a mask, forced level or freeze sent before
        // the start message does not survive it.
        case MSG_ENABLE_SCLK_DPM:
        case MSG_DISABLE_SCLK_DPM:
            // A new start begins from the table's levels.
            s.sclk_mask_set = false;
            s.level_forced = false;
            s.frozen = false;
            break;
        case MSG_FORCE_LEVEL:
            s.level_forced = true;
            s.forced_level = argument;
            break;
        case MSG_NO_FORCED_LEVEL: s.level_forced = false; break;
        case MSG_SCLK_DPM_MASK:
            s.sclk_mask_set = true;
            s.sclk_mask = argument;
            break;
        case MSG_UVD_DPM_MASK: s.uvd_mask = argument; break;
        case MSG_ACP_DPM_MASK: s.acp_mask = argument; break;
        // This is a snapshot: a later mask or table change does not reach the register until the
        // message is sent again.
        case MSG_GET_SCLK_ENABLED_MASK: r.set(space::smc, SCLK_ENABLED_MASK, st->enabled_mask()); break;
        case MSG_UVD_POWER_OFF:
        case MSG_UVD_POWER_ON:
            // The loop above has already stored the new power state, which is what gets passed on.
            // On a device without the video part just the flag changes.
            if (video_engines* video = device_->find_part<video_engines>())
                video->set_uvd_powered(s.uvd_powered);
            break;
        default: break;
        }
        r.set(RESPONSE, RESULT_OK);
    });

    r.on_read(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX, [this, st, &r] {
        // Replaces the current-level field alone; the register's other bits read as stored.
        return CURR_SCLK_INDEX.set(r.get(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX),
                                   st->current_level(high_load_));
    });
}

std::vector<uint8_t> kv_smu::sram(uint32_t address, uint32_t bytes) const
{
    auto lock = device_->model_lock();
    const uint32_t from = std::min(address, SRAM_BYTES);
    // The sum is done in 64 bits so that a huge byte count cannot wrap. A range over the end is
    // cut short: 8 bytes from 0x3FFFE give 2, and a start past the end gives none.
    const uint32_t end = uint32_t(std::min<uint64_t>(SRAM_BYTES, uint64_t(from) + bytes));
    return {state_->sram.begin() + from, state_->sram.begin() + end};
}

uint32_t kv_smu::sram_dword(uint32_t address) const
{
    auto lock = device_->model_lock();
    // Unlike the window, this does not round the address down; an unaligned one reads the four
    // bytes from there.
    return address <= SRAM_BYTES - 4 ? be32(&state_->sram[address]) : 0;
}

kv_smu_status kv_smu::status() const
{
    auto lock = device_->model_lock();
    return state_->status;
}

uint32_t kv_smu::enabled_mask() const
{
    auto lock = device_->model_lock();
    return state_->enabled_mask();
}

uint32_t kv_smu::current_level() const
{
    auto lock = device_->model_lock();
    return state_->current_level(high_load_);
}

std::vector<kv_smu_message> kv_smu::messages() const
{
    auto lock = device_->model_lock();
    return state_->messages;
}

}  // namespace sim::gpu
