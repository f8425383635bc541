/*
 * Models the SMC as callbacks on the device's register file over one shared state block. The
 * driver fills SRAM through the index/data window, then sets the run and clock bits; that write
 * compares SRAM and the vector registers with the built-in image and, on a match, decodes the
 * initial state. Mailbox writes then change flags or decode the driver state, and status reads are
 * computed from those flags when asked. Nothing answers before a successful start, so upload and
 * vectors must come first. The public getters take the model lock and return copies.
 */
#include "sim/gpu/rv770/smc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "asic/rv770/smc_regs.h"
#include "asic/rv770/smc_table.h"
#include "firmware/builtin_firmware.h"

namespace sim::gpu {

namespace {

using namespace rv770_smc;
namespace img = rv770_smc_image;

constexpr uint32_t SRAM_BYTES = 64 << 10;
// What SRAM holds at power-on: not zero, so that a loader that does not
// clear it is seen.
constexpr uint8_t POWER_ON_FILL = 0xA5;
// Bits 4-7 of the power-management status: the level the SMC runs.
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x66C};
constexpr field CURRENT_PROFILE_INDEX{4, 4};
// The later chips' message argument, and the status whose bits 0-1 stay 1
// until the SMC went back to the boot state (message 132).
constexpr reg32 SMC_MSG_ARG{0x81C};
constexpr reg32 SMC_RESET_STATUS{0x6B28};
constexpr field RESET_BUSY{0, 2};
constexpr uint32_t RESET_BUSY_VALUE = 1;

// The later chips' messages, all answered 1.
enum : uint8_t {
    MSG_CAC_ENABLE = 83,
    MSG_CAC_DISABLE = 84,
    MSG_CONTAINMENT_ENABLE = 89,
    MSG_CONTAINMENT_DISABLE = 90,
    MSG_NO_DISPLAY = 93,
    MSG_HAS_DISPLAY = 94,
    MSG_ULV_ENABLE = 98,
    MSG_ULV_DISABLE = 99,
    MSG_LTA_ENABLE = 110,
    MSG_LTA_DISABLE = 111,
    MSG_CAC_CONFIGURE = 122,
    MSG_ENABLED_LEVELS = 130,
    MSG_FORCE_LEVEL = 131,
    MSG_RESET_TO_BOOT = 132,
};

// Where the later chips' image says its state table is.
constexpr uint32_t HEADER_STATE_TABLE = 0x10C;

// How the firmware reads its state table.
enum class table_layout : uint8_t { rv770, rv730, cypress, cayman };

// Byte offsets that let one decoder read every table layout. On the cayman layout the sclk of
// level 1 of the driver state is at 656 + 4 + 1 * 148 + 40 = 848 from the table's start.
struct table_shape {
    uint32_t initial, driver;             // state offsets in the table
    uint32_t levels_at, level_bytes;      // within a state
    uint32_t max_levels;
    uint32_t sclk, mclk, vddc, vddci;     // within a level
    uint32_t state_flags, arb_set;        // 0: none
    bool counted;                         // the state's byte 1 counts its levels
};

// The rv770 and cypress layouts share the default case; rv730 differs from it only in where the
// memory clock sits within a level. The sclk offset picks the last dword of the level's sclk
// block.
constexpr table_shape shape_of(table_layout l)
{
    switch (l) {
    case table_layout::cayman:
        return {200, 656, 4, 148, 16, 40, 88, 92, 100, 114, 115, true};
    case table_layout::rv730:
        return {img::TABLE_INITIAL, img::TABLE_DRIVER, img::SWSTATE_LEVELS, img::LEVEL_BYTES, 3,
                img::LEVEL_SCLK + img::SCLK_BYTES - 4, img::LEVEL_MCLK + img::MCLK_VALUE_RV730, img::LEVEL_VDDC,
                img::LEVEL_VDDCI, img::LEVEL_STATE_FLAGS, 0, false};
    default:
        return {img::TABLE_INITIAL, img::TABLE_DRIVER, img::SWSTATE_LEVELS, img::LEVEL_BYTES, 3,
                img::LEVEL_SCLK + img::SCLK_BYTES - 4, img::LEVEL_MCLK + img::MCLK_VALUE_RV770, img::LEVEL_VDDC,
                img::LEVEL_VDDCI, img::LEVEL_STATE_FLAGS, 0, false};
    }
}

// The family range is inclusive at both ends. The byte count is how much of the image must match
// SRAM, so the image may be longer but not shorter.
struct family_ucode {
    uint32_t first, last;
    const char* image;
    uint32_t bytes;
    const vector_words* vectors;
    table_layout layout;
};
// The sizes need not be multiples of four: 16653 is 4163 dwords and one byte, and the padding a
// dword upload leaves after that byte is not compared.
constexpr family_ucode UCODE[] = {
    {35, 35, "vazodu/RV770_smc.bin", 16653, &RV770_VECTORS, table_layout::rv770},
    {36, 36, "vazodu/RV730_smc.bin", 16684, &RV730_VECTORS, table_layout::rv730},
    {37, 37, "vazodu/RV710_smc.bin", 16159, &RV710_VECTORS, table_layout::rv730},
    {38, 38, "vazodu/RV740_smc.bin", 16837, &RV770_VECTORS, table_layout::rv770},
    {39, 39, "vazodu/CEDAR_smc.bin", 23888, &CYPRESS_VECTORS, table_layout::cypress},
    {40, 40, "vazodu/REDWOOD_smc.bin", 24330, &CYPRESS_VECTORS, table_layout::cypress},
    {41, 41, "vazodu/JUNIPER_smc.bin", 24351, &CYPRESS_VECTORS, table_layout::cypress},
    {42, 43, "vazodu/CYPRESS_smc.bin", 25079, &CYPRESS_VECTORS, table_layout::cypress},
    {47, 47, "vazodu/BARTS_smc.bin", 24839, &BARTS_VECTORS, table_layout::cypress},
    {48, 48, "vazodu/TURKS_smc.bin", 24667, &BARTS_VECTORS, table_layout::cypress},
    {49, 49, "vazodu/CAICOS_smc.bin", 24509, &BARTS_VECTORS, table_layout::cypress},
    {50, 50, "vazodu/CAYMAN_smc.bin", 31212, &CAYMAN_VECTORS, table_layout::cayman},
};

// Families between the ranges, such as 44 to 46, give null, which serves() reports as false and
// install() takes as nothing to hook.
const family_ucode* ucode_of(uint32_t family)
{
    for (const family_ucode& u : UCODE)
        if (family >= u.first && family <= u.last)
            return &u;
    return nullptr;
}

bool later_chip(const family_ucode& u) { return u.first >= 39; }

// The RV7xx soft registers lie inside the microcode's bytes: the driver
// writes them after the upload, so they are not part of what must match the
// image. The later chips keep theirs past the image.
constexpr uint32_t SOFT_REGS_BYTES = 0x30;

// On the RV7xx chips the comparison is split around the soft registers, with offsets counted from
// the image's start while SRAM is shifted by UCODE_START. The second length is an unsigned
// difference, so an RV7xx image has to reach past the soft registers.
bool holds_microcode(const std::vector<uint8_t>& sram, const family_ucode& u, const uint8_t* image)
{
    if (later_chip(u))
        return std::memcmp(&sram[UCODE_START], image, u.bytes) == 0;
    const uint32_t soft_from = SOFT_REGS_START - UCODE_START, soft_to = soft_from + SOFT_REGS_BYTES;
    return std::memcmp(&sram[UCODE_START], image, soft_from) == 0 &&
           std::memcmp(&sram[UCODE_START + soft_to], image + soft_to, u.bytes - soft_to) == 0;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

// Made anew by each install and held by the callbacks through a shared pointer, so what they
// captured lives as long as they do. The knobs are members of the part instead, which is why they
// outlast it.
struct rv770_smc::state {
    std::vector<uint8_t> sram = std::vector<uint8_t>(SRAM_BYTES, POWER_ON_FILL);
    bool executing = false;
    bool halted = false;
    bool lowest_only = false;
    bool force_high = false;
    uint32_t enabled_levels = 0;      // 0: no limit
    uint32_t table = STATE_TABLE_START;
    smc_state running;
    smc_features features;
    std::vector<uint8_t> messages;
    std::vector<uint32_t> arguments;
};

bool rv770_smc::serves(uint32_t family) { return ucode_of(family) != nullptr; }

// Can be called before install, when there is no device to lock and an empty lock stands in.
// Messages are only added, and a duplicate changes nothing because the list is just searched.
void rv770_smc::refuse(uint8_t message)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    refused_.push_back(message);
}

void rv770_smc::set_load_level(uint32_t level)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    load_level_ = level;
}

void rv770_smc::set_reset_stuck(bool stuck)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    reset_stuck_ = stuck;
}

// The state is created before the family check, so the getters work even on a family without
// microcode here. The callbacks keep this part and the register file by pointer or reference, so
// both must outlive them.
void rv770_smc::install(device& d)
{
    device_ = &d;
    state_ = std::make_shared<state>();
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;
    const family_ucode* u = ucode_of(d.family());
    if (!u)
        return;
    const table_shape shape = shape_of(u->layout);
    const bool later = later_chip(*u);

    // Both window callbacks go through this. With the enable bit clear, reads give 0 and writes
    // are dropped. The low two bits are cleared, so offset 0x102 addresses the dword at 0x100. The
    // index does not advance by itself.
    auto sram_offset = [&r](uint32_t* out) {
        const uint32_t a = r.get(SRAM.index);
        if (!(a & SRAM_ADDR_ENABLE))
            return false;
        *out = SRAM_ADDR.get(a) & ~3u;
        return true;
    };
    r.on_read(SRAM.data, [st, sram_offset] {
        uint32_t at;
        return sram_offset(&at) ? be32(&st->sram[at]) : 0u;
    });
    r.on_write(SRAM.data, [st, sram_offset](uint32_t v) {
        uint32_t at;
        if (!sram_offset(&at))
            return;
        // Most significant byte first, as be32 reads it back: 0x11223344 is stored as 11 22 33 44.
        for (int i = 0; i < 4; ++i)
            st->sram[at + i] = uint8_t(v >> (24 - 8 * i));
    });

    // A state as the firmware reads it; a table that does not fit in SRAM
    // gives no state.
    auto decode = [st, shape](uint32_t table_offset) {
        smc_state s;
        // Added in 64 bits because the table address of the later chips is a full dword taken from
        // SRAM, and a 32-bit sum could wrap round and pass the bound below.
        const uint64_t at = uint64_t(st->table) + table_offset;
        // Room is demanded for the maximum number of levels even when the state counts fewer: 4 +
        // 16 * 148 = 2372 bytes on the cayman layout. That one check covers every read below.
        const uint64_t bytes = shape.levels_at + uint64_t(shape.max_levels) * shape.level_bytes;
        if (at + bytes > SRAM_BYTES)
            return s;
        s.valid = true;
        s.table_offset = table_offset;
        const uint8_t* base = &st->sram[at];
        s.flags = base[img::SWSTATE_FLAGS];
        // A counted state is capped at the layout's maximum, so a count byte of 20 gives 16
        // levels. A count of 0 gives a valid state without levels.
        s.level_count = shape.counted ? std::min<uint8_t>(base[1], uint8_t(shape.max_levels)) : uint8_t(shape.max_levels);
        s.levels.resize(s.level_count);
        for (uint32_t i = 0; i < s.level_count; ++i) {
            const uint8_t* l = base + shape.levels_at + i * shape.level_bytes;
            smc_level& out = s.levels[i];
            out.arb_refresh_state = l[img::LEVEL_ARB];
            out.mc_reg_set = l[img::LEVEL_SEQ];
            out.sclk = be32(l + shape.sclk);
            out.mclk = be32(l + shape.mclk);
            out.vddc = be16(l + shape.vddc);
            out.vddc_index = l[shape.vddc + 2];
            out.vddci = be16(l + shape.vddci);
            out.state_flags = l[shape.state_flags];
            out.arb_set = shape.arb_set ? l[shape.arb_set] : 0;
        }
        return s;
    };

    // Started with both bits over the family's microcode and vectors, the SMC
    // runs the initial state; either bit cleared stops it.
    r.on_write(SMC_IO, [st, &r, u, later, shape, decode](uint32_t v) {
        // Taken before the register is overwritten, since the start is found by comparing the old
        // bits with the new ones.
        const uint32_t before = r.get(SMC_IO);
        const uint32_t run = SMC_RST_N.mask() | SMC_CLK_EN.mask();
        // The stop bit is not stored from the write; the read callback works it out.
        r.set(SMC_IO, v & ~SMC_STOP_MODE.mask());
        // Only a change of the two bits together counts. Setting one of them while stopped does
        // nothing, and writing both again neither restarts the SMC nor retries a refused start:
        // one has to be cleared first.
        const bool was = (before & run) == run, now = (v & run) == run;
        if (was == now)
            return;
        // Cleared on a start as well as on a stop, and before the checks, so a refused start
        // leaves no old state behind. SRAM and the message log are kept.
        st->executing = false;
        st->halted = false;
        st->lowest_only = false;
        st->force_high = false;
        st->enabled_levels = 0;
        st->running = {};
        st->features = {};
        if (!now)
            return;
        const builtin_firmware_entry* image = nullptr;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            if (std::string(e.name) == u->image)
                image = &e;
        // The size test comes first because the comparison reads that many bytes of the image.
        if (!image || image->size < u->bytes || !holds_microcode(st->sram, *u, image->data))
            return;
        for (uint32_t n = 0; n < SMC_ISR.count; ++n)
            if (r.get(SMC_ISR[n]) != u->vectors->isr(n))
                return;
        // Has to be set before decode, which adds it to the state's offset. It is read only here,
        // so a later change of the header word has no effect until the next start.
        st->table = later ? be32(&st->sram[HEADER_STATE_TABLE]) : STATE_TABLE_START;
        st->executing = true;
        st->running = decode(shape.initial);
    });
    r.on_read(SMC_IO, [this, st, &r] {
        // A halt shows as inactive unless the knob holds it back; an SMC that never started reads
        // as stopped.
        const bool active = st->executing && (!st->halted || never_inactive_);
        return SMC_STOP_MODE.set(r.get(SMC_IO), active ? 0 : 1);
    });

    // A new message clears the response; a running SMC answers at once.
    r.on_write(SMC_MSG, [this, st, &r, decode, shape, later](uint32_t v) {
        const uint8_t msg = uint8_t(HOST_SMC_MSG.get(v));
        // Stored before anything else, so a stopped SMC leaves the response at none and the driver
        // sees no answer.
        r.set(SMC_MSG, HOST_SMC_RESP.set(v, SMC_RESULT_NONE));
        const uint32_t argument = r.get(SMC_MSG_ARG);
        // Logged even when the SMC is stopped or refuses the message. Both lists grow together, so
        // equal indices belong to the same message.
        st->messages.push_back(msg);
        st->arguments.push_back(argument);
        if (!st->executing)
            return;
        uint8_t answer = SMC_RESULT_OK;
        smc_features& f = st->features;
        // Looked up before the switch, so a refused message changes no flag.
        if (std::find(refused_.begin(), refused_.end(), msg) != refused_.end()) {
            answer = SMC_RESULT_FAILED;
        } else {
            switch (msg) {
            case SMC_MSG_HALT: st->halted = true; break;
            case SMC_MSG_RESUME: st->halted = false; break;
            // Decoded from SRAM at this moment: later edits of the table are not seen until the
            // next switch. The answer is OK even if the state does not fit, which leaves the
            // running state invalid.
            case SMC_MSG_SWITCH_TO_SW_STATE: st->running = decode(shape.driver); break;
            // The lowest-level and force-high flags are independent. Each message touches only its
            // own, and current_level() decides which wins.
            case SMC_MSG_ALL_LEVELS_ENABLED: st->lowest_only = false; break;
            case SMC_MSG_NO_FORCED_LEVEL: st->force_high = false; break;
            case SMC_MSG_LOWEST_LEVEL_ONLY: st->lowest_only = true; break;
            case SMC_MSG_FORCE_HIGH: st->force_high = true; break;
            case SMC_MSG_ENABLE_THERMAL_INTERRUPT: break;
            default:
                if (!later) {
                    answer = SMC_RESULT_FAILED;
                    break;
                }
                switch (msg) {
                case MSG_CAC_ENABLE: f.cac = true; break;
                case MSG_CAC_DISABLE: f.cac = false; break;
                case MSG_CONTAINMENT_ENABLE: f.power_containment = true; break;
                case MSG_CONTAINMENT_DISABLE: f.power_containment = false; break;
                case MSG_NO_DISPLAY: f.display = false; break;
                case MSG_HAS_DISPLAY: f.display = true; break;
                case MSG_ULV_ENABLE: f.ulv = true; break;
                case MSG_ULV_DISABLE: f.ulv = false; break;
                case MSG_LTA_ENABLE: f.long_term_average = true; break;
                case MSG_LTA_DISABLE: f.long_term_average = false; break;
                case MSG_CAC_CONFIGURE: f.cac_configured = true; break;
                // An argument of 0 removes the limit.
                case MSG_ENABLED_LEVELS: st->enabled_levels = argument; break;
                case MSG_FORCE_LEVEL: st->force_high = argument != 0; break;
                case MSG_RESET_TO_BOOT: f.reset_to_boot = true; break;
                default: answer = SMC_RESULT_FAILED; break;
                }
            }
        }
        // The register is read again so that the message number written above stays beside the
        // answer.
        r.set(SMC_MSG, HOST_SMC_RESP.set(r.get(SMC_MSG), answer));
    });

    // current_level() takes the model lock itself; the mutex is recursive, so a thread that
    // already holds it can enter again.
    r.on_read(TARGET_AND_CURRENT_PROFILE_INDEX, [this, &r] {
        return CURRENT_PROFILE_INDEX.set(r.get(TARGET_AND_CURRENT_PROFILE_INDEX), current_level());
    });
    if (later) {
        r.on_read(SMC_RESET_STATUS, [this, st, &r] {
            // Busy from a successful start until message 132, and for as long as the knob holds
            // it. A stopped SMC reads as settled.
            const bool busy = st->executing && (reset_stuck_ || !st->features.reset_to_boot);
            return RESET_BUSY.set(r.get(SMC_RESET_STATUS), busy ? RESET_BUSY_VALUE : 0);
        });
    }
}

// Clamped to SRAM: 0x20 bytes from 0xFFF0 return the last 16, and an address past the end returns
// none. Like the getters below, it needs install() to have run.
std::vector<uint8_t> rv770_smc::sram(uint32_t address, uint32_t bytes) const
{
    auto lock = device_->model_lock();
    const uint32_t end = std::min<uint32_t>(SRAM_BYTES, address + bytes);
    return {state_->sram.begin() + std::min(address, end), state_->sram.begin() + end};
}

bool rv770_smc::executing() const
{
    auto lock = device_->model_lock();
    return state_->executing;
}

bool rv770_smc::halted() const
{
    auto lock = device_->model_lock();
    return state_->halted;
}

uint32_t rv770_smc::sram_dword(uint32_t address) const
{
    auto lock = device_->model_lock();
    // The last address accepted is 0xFFFC; past it there are not four bytes left to read.
    if (address > SRAM_BYTES - 4)
        return 0;
    return be32(&state_->sram[address]);
}

// The order of the tests is the priority: stopped, forced high, lowest only, limited, then the
// load knob. With three levels and a load level of 2, forcing high gives 2, and a limit of two
// enabled levels gives min(2, 2 - 1) = 1.
uint32_t rv770_smc::current_level() const
{
    auto lock = device_->model_lock();
    const state& st = *state_;
    if (!st.executing)
        return 0;
    // A state without levels gives 0 here instead of wrapping below zero.
    const uint32_t top = st.running.level_count ? st.running.level_count - 1u : 0u;
    if (st.force_high)
        return top;
    if (st.lowest_only)
        return 0;
    if (st.enabled_levels)
        return std::min(load_level_, st.enabled_levels - 1);
    // Not clamped to the state's levels, so a load level of 5 on a three-level state is returned
    // as 5.
    return load_level_;
}

smc_features rv770_smc::features() const
{
    auto lock = device_->model_lock();
    return state_->features;
}

std::vector<uint32_t> rv770_smc::arguments() const
{
    auto lock = device_->model_lock();
    return state_->arguments;
}

smc_state rv770_smc::running_state() const
{
    auto lock = device_->model_lock();
    return state_->running;
}

std::vector<uint8_t> rv770_smc::messages() const
{
    auto lock = device_->model_lock();
    return state_->messages;
}

}  // namespace sim::gpu
