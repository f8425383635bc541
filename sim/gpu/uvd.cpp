// The UVD engine: the VCPU, its ring buffer controller and what its firmware
// does with the commands the driver and user programs give it.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "device/uvd_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/video.h"

namespace sim::gpu {

namespace {

// Models the video decoder as one vcpu object behind a command_processor ring. install_uvd picks
// the family's image row, puts the registers in their power-on hold and ties them to the vcpu.
// Changes of reset, clock or power lead to update(), which decides whether the firmware runs and
// so whether the ring is halted. The ring's register writes come back through the same register
// hooks, so a command, an IB or a semaphore starts as the side effect of a write, and its operand
// registers must be written first. An IB runs nested inside the write that starts it, and
// uvd_ib_depth then changes what a command number means.
constexpr const char* UVD = "uvd";
constexpr uint32_t ADDRESS_28_BITS = 0x0FFFFFFF;
// Caps the ring size exponent, so a larger field value still gives 1 << 24 and cannot shift out of
// range.
constexpr uint32_t MAX_BUFSZ = 24;
constexpr uint32_t FIRST_FENCE_WITH_CONTEXT_ID = 35;   // older VCPUs take the value from DATA1
// What a decode writes at each end of a buffer it fills (the model writes the
// ends only: they are what decides whether a write stays inside).
constexpr uint32_t MARK_BYTES = 256;
// Less than MARK_BYTES, so write_ends fills the whole feedback buffer with one write.
constexpr uint32_t FEEDBACK_BYTES = 64;

// The first generation's VCPU runs its image from behind a header of
// HEADER_BYTES and is told the image's first word before it starts.
constexpr uint32_t RV6XX_HEADER_BYTES = uvd::RV6XX_FW_WINDOW_SKIP * 8;

// One row per image: first and last are inclusive families, windows names the cache window
// registers to look at, and header_bytes is what the window leaves out at the image's front.
struct uvd_image {
    uint32_t first, last;
    const char* name;
    const uvd::cache_windows* windows;
    uint32_t header_bytes;
};
// The ranges do not overlap, so the first match is the only one. Family 56 lies between two rows
// and gets no engine.
constexpr uvd_image IMAGES[] = {
    {28, 32, "vazodu/R600_uvd.bin", &uvd::RV6XX_WINDOWS, RV6XX_HEADER_BYTES},
    {33, 34, "vazodu/RS780_uvd.bin", &uvd::RV6XX_WINDOWS, RV6XX_HEADER_BYTES},
    {35, 35, "vazodu/RV770_uvd.bin", &uvd::RV6XX_WINDOWS, RV6XX_HEADER_BYTES},
    {36, 38, "vazodu/RV710_uvd.bin", &uvd::RV770_WINDOWS, 0},
    {39, 43, "vazodu/CYPRESS_uvd.bin", &uvd::RV770_WINDOWS, 0},
    {44, 50, "vazodu/SUMO_uvd.bin", &uvd::RV770_WINDOWS, 0},
    {51, 55, "vazodu/TAHITI_uvd.bin", &uvd::RV770_WINDOWS, 0},
    {57, 61, "vazodu/BONAIRE_uvd.bin", &uvd::CIK_WINDOWS, 0},
};

// The result points into the static table, which is why the vcpu can keep a reference to it. Null
// makes install_uvd leave the chip without a UVD.
const uvd_image* image_plan(uint32_t family)
{
    for (const uvd_image& i : IMAGES)
        if (family >= i.first && family <= i.last)
            return &i;
    return nullptr;
}

const builtin_firmware_entry* builtin(const char* name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table)
        if (std::string_view(e.name) == name)
            return &e;
    return nullptr;
}

// The buffers the decode of the current IB writes, from its message.
struct decode_job {
    // Set only by a decode message for a known session; until then buffer commands write nothing.
    bool active = false;
    uint32_t handle = 0;
    uint64_t bytes[4] = {};      // by command: message, DPB, target, feedback
};

class vcpu {
public:
    vcpu(device& d, video_engines::state& s, const bool& dead, const uvd_image& plan, command_processor& cp)
        : d_(d), r_(d.regs()), s_(s), dead_(dead), plan_(plan), cp_(cp)
    {
    }

    // The VCPU starts its firmware when it is let go (and fails for good if
    // the image is not there then); it keeps running until it is held again.
    void update()
    {
        using namespace uvd;
        // All four conditions must hold at once: power, the VCPU out of reset, its clock on, and
        // the whole block out of its SRBM reset.
        const bool may_run = s_.uvd_powered && !SOFT_RESET_VCPU.get(r_.get(SOFT_RESET))
                             && VCPU_CLK_EN.get(r_.get(VCPU_CNTL)) && !SOFT_RESET_UVD.get(r_.get(SRBM_SOFT_RESET));
        if (!may_run) {
            s_.vcpu_running = false;
            let_go_ = false;
        } else if (!let_go_) {
            // Latches the release, so the image is checked once per start. Correcting the window
            // afterwards changes nothing until the VCPU is held and let go again.
            let_go_ = true;
            s_.vcpu_running = !dead_ && firmware_in_window();
        }
        // Needed on both paths, since the ring's halt follows vcpu_running.
        update_ring();
    }

    void update_ring()
    {
        using namespace uvd;
        const uint32_t cntl = r_.get(RBC_RB_CNTL);
        cp_.set_ring(ring_hi_ << 32 | r_.get(RBC_RB_BASE), 1u << std::min(RB_BUFSZ.get(cntl), MAX_BUFSZ));
        cp_.set_halted(!s_.vcpu_running || RB_NO_FETCH.get(cntl));
    }

    // One register serves two address extensions, told apart by its select field. The value is
    // only stored here: the ring takes it up at the next update_ring(), the VCPU window at the
    // next image check.
    void ext40(uint32_t v)
    {
        using namespace uvd;
        if (EXT40_SELECT.get(v) == EXT40_SELECT_VCPU)
            vcpu_hi_ = EXT40_ADDR.get(v);
        else if (EXT40_SELECT.get(v) == EXT40_SELECT_RING)
            ring_hi_ = EXT40_ADDR.get(v);
    }

    void indirect_buffer(uint32_t dwords)
    {
        s_.uvd_ib_depth++;
        // Cleared before and after, so sizes from one IB's decode message never apply to buffers
        // named in another.
        decode_ = {};
        cp_.indirect_buffer(ring_hi_ << 32 | r_.get(uvd::RBC_IB_BASE), dwords);
        decode_ = {};
        s_.uvd_ib_depth--;
    }

    void command(uint32_t v)
    {
        using namespace uvd;
        // Bit 0 is not part of the number: a written 4 is command 2, a written 6 is command 3.
        const uint32_t cmd = v >> 1;
        const uint32_t data0 = r_.get(GPCOM_VCPU_DATA0);
        const uint32_t data1 = r_.get(GPCOM_VCPU_DATA1);
        if (s_.uvd_ib_depth)
            return ib_command(cmd, uint64_t(data1) << 32 | data0);
        if (cmd == CMD_MSG) {
            // The fence: the sequence goes to memory through the GPU's view.
            uint32_t value = data1;
            uint64_t at = data0;
            // Here DATA1 gives address bits 32 to 39 and the value must already be in CONTEXT_ID:
            // DATA1 = 2 with DATA0 = 0x1000 writes to 0x200001000. Older families have a 32-bit
            // address.
            if (d_.family() >= FIRST_FENCE_WITH_CONTEXT_ID) {
                value = r_.get(CONTEXT_ID);
                at |= uint64_t(data1 & 0xFF) << 32;
            }
            d_.memory().write(UVD, at, &value, sizeof value);
        } else if (cmd == CMD_TARGET) {
            // Outside an IB this number names no target buffer; it raises the interrupt.
            d_.ih().push(IH_SRC_UVD, 0);
        } else {
            cp_.bad_packet();
        }
    }

    void semaphore(uint32_t v)
    {
        using namespace uvd;
        // The address is split at bit 23 and counts 8-byte units: a high field of 1 and a low
        // field of 2 give 0x800010.
        const uint64_t addr = uint64_t(SEMA_ADDR.get(r_.get(SEMA_ADDR_HIGH))) << 23
                              | uint64_t(SEMA_ADDR.get(r_.get(SEMA_ADDR_LOW))) << 3;
        if (v & SEMA_WAIT)
            cp_.semaphore_wait(addr);
        else
            cp_.semaphore_signal(addr);
    }

private:
    bool firmware_in_window()
    {
        using namespace uvd;
        const builtin_firmware_entry* image = builtin(plan_.name);
        if (!image)
            return false;
        const cache_windows& w = *plan_.windows;
        const uint32_t skip = plan_.header_bytes;
        // The first test keeps the unsigned subtraction from wrapping. The size register counts
        // 8-byte units, so 0x100 covers 0x800 bytes, and it must cover the image without its
        // header.
        if (image->size <= skip || uint64_t(r_.get(w.size0)) * 8 < image->size - skip)
            return false;
        // The header is outside the window, so its first word can only be checked through the
        // start register.
        if (skip) {
            uint32_t first_word;
            std::memcpy(&first_word, image->data, sizeof first_word);
            if (r_.get(RV6XX_FW_START) != first_word)
                return false;
        }
        const uint64_t bits_28_31 = LMI_ADDR_EXT_LOW.get(r_.get(LMI_ADDR_EXT));
        // Three sources make the address: vcpu_hi_ from bit 32, the extension for bits 28 to 31,
        // and the offset in 8-byte units below that. With 1, 2 and 0x1000 it is 0x120008000. The
        // mask keeps a large offset out of the extension's bits.
        const uint64_t at = vcpu_hi_ << 32 | bits_28_31 << 28 | ((uint64_t(r_.get(w.offset0)) << 3) & ADDRESS_28_BITS);
        std::vector<uint8_t> seen(image->size - skip);
        return d_.memory().read(UVD, at, seen.data(), seen.size())
               && std::memcmp(seen.data(), image->data + skip, seen.size()) == 0;
    }

    // The pointer goes into a vector, so it is void after a session is added or erased.
    uvd_session* session(uint32_t handle)
    {
        for (uvd_session& x : s_.uvd_sessions)
            if (x.handle == handle)
                return &x;
        return nullptr;
    }

    void ib_command(uint32_t cmd, uint64_t at)
    {
        using namespace uvd;
        if (cmd == CMD_MSG)
            return message(at);
        if (cmd == CMD_IT_SCALING)
            return;
        // Also the bounds check for decode_.bytes, which has four entries; command 0 has returned
        // above, leaving 1 to 3.
        if (cmd > CMD_FEEDBACK) {
            cp_.bad_packet();
            return;
        }
        // Buffers named without a decode message are not written.
        if (decode_.active)
            write_ends(at, decode_.bytes[cmd], cmd);
    }

    void message(uint64_t at)
    {
        using namespace uvd;
        // The full decode length is read for every message type, so a create or destroy message is
        // dropped too if that much memory cannot be read.
        uint32_t msg[DECODE_WORDS] = {};
        if (!d_.memory().read(UVD, at, msg, sizeof msg))
            return;
        const uint32_t handle = msg[MSG_WORD_HANDLE];
        uvd_session* known = session(handle);
        switch (msg[MSG_WORD_TYPE]) {
        case MSG_CREATE:
            // A second create for a live handle is recorded as a gap and leaves the existing
            // session and its count alone.
            if (known)
                d_.memory().record_gap({UVD, at, msg[MSG_WORD_TYPE], msg[MSG_WORD_TYPE]});
            else
                s_.uvd_sessions.push_back({handle, msg[MSG_WORD_STREAM], msg[CREATE_WORD_WIDTH],
                                           msg[CREATE_WORD_HEIGHT], 0});
            break;
        case MSG_DECODE: {
            // Without a session decode_ stays inactive, so the buffers named after this message
            // are not touched.
            if (!known) {
                d_.memory().record_gap({UVD, at, msg[MSG_WORD_TYPE], msg[MSG_WORD_TYPE]});
                break;
            }
            known->decodes++;
            // Widened before multiplying. The target is one byte per pixel plus half as much
            // again: 1920 x 1088 gives 2088960 + 1044480 = 3133440 bytes.
            const uint64_t pixels = uint64_t(msg[DECODE_WORD_WIDTH]) * msg[DECODE_WORD_HEIGHT];
            decode_.active = true;
            decode_.handle = handle;
            decode_.bytes[CMD_DPB] = msg[DECODE_WORD_DPB_SIZE];
            decode_.bytes[CMD_TARGET] = pixels + pixels / 2;
            decode_.bytes[CMD_FEEDBACK] = FEEDBACK_BYTES;
            break;
        }
        case MSG_DESTROY:
            std::erase_if(s_.uvd_sessions, [handle](const uvd_session& x) { return x.handle == handle; });
            break;
        default:
            d_.memory().record_gap({UVD, at, msg[MSG_WORD_TYPE], msg[MSG_WORD_TYPE]});
            break;
        }
    }

    void write_ends(uint64_t at, uint64_t bytes, uint32_t cmd)
    {
        if (!bytes)
            return;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, MARK_BYTES));
        // The fill byte tells the buffers apart: 0xD1 for the DPB, 0xD2 for the target, 0xD3 for
        // feedback.
        std::vector<uint8_t> mark(n, static_cast<uint8_t>(0xD0 + cmd));
        d_.memory().write(UVD, at, mark.data(), n);
        // The tail write ends exactly at the buffer's last byte. It may overlap the head: for 300
        // bytes they cover 0 to 255 and 44 to 299.
        if (bytes > n)
            d_.memory().write(UVD, at + bytes - n, mark.data(), n);
    }

    device& d_;
    register_file& r_;
    video_engines::state& s_;
    // Refers to the knob itself, which is looked at on each start; setting it does not stop a VCPU
    // already running.
    const bool& dead_;
    const uvd_image& plan_;
    command_processor& cp_;
    bool let_go_ = false;
    uint64_t vcpu_hi_ = 0;
    uint64_t ring_hi_ = 0;
    decode_job decode_;
};

}  // namespace

void install_uvd(device& d, video_engines::state& s, const bool& dead)
{
    using namespace uvd;
    const uvd_image* plan = image_plan(d.family());
    if (!plan)
        return;
    register_file& r = d.regs();
    command_processor::hooks hooks;
    // Uses write, not set, so that ring packets trigger the hooks installed below.
    hooks.write_register = [&r](uint32_t reg, uint32_t value) { r.write(space::mmio, reg, value); };
    hooks.read_register = [&r](uint32_t reg) { return r.read(space::mmio, reg); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [](cp_interrupt) {};
    command_processor& cp = d.add_engine(UVD, std::move(hooks));
    // Shared by the hooks that capture it, which keep it alive after this function returns.
    auto v = std::make_shared<vcpu>(d, s, dead, *plan, cp);

    // Power-on: the block in soft reset, its units held, the VCPU unclocked.
    r.set(SRBM_SOFT_RESET, r.get(SRBM_SOFT_RESET) | SOFT_RESET_UVD.mask());
    r.set(SOFT_RESET, SOFT_RESET_ALL_UNITS);
    r.set(RBC_RB_CNTL, RB_CNTL_IDLE);
    for (reg32 reg : {SOFT_RESET, VCPU_CNTL})
        acting(r, reg, [v](uint32_t) { v->update(); });
    // Powered off, the block loses its state: back in the power-on hold.
    s.uvd_power_changed = [v, &r, &s] {
        // The reset and clock bits are put back to the hold, so a later power-on finds may_run
        // false until the driver releases them again.
        if (!s.uvd_powered) {
            r.set(SOFT_RESET, SOFT_RESET_ALL_UNITS);
            r.set(VCPU_CNTL, VCPU_CLK_EN.set(r.get(VCPU_CNTL), 0));
            r.set(RBC_RB_CNTL, RB_CNTL_IDLE);
        }
        v->update();
    };
    for (reg32 reg : {RBC_RB_BASE, RBC_RB_CNTL})
        acting(r, reg, [v](uint32_t) { v->update_ring(); });
    acting(r, LMI_EXT40_ADDR, [v](uint32_t value) { v->ext40(value); });
    r.on_read(STATUS, [v, &r, &s]() {
        // Evaluated again on a read because SRBM_SOFT_RESET has no hook here; a driver polling
        // STATUS thus sees its release.
        v->update();
        return STATUS_VCPU_RUNNING.set(r.get(STATUS), s.vcpu_running);
    });
    acting(r, RBC_RB_RPTR, [&cp](uint32_t value) { cp.set_rptr(value); });
    r.on_read(RBC_RB_RPTR, [&cp]() { return cp.rptr(); });
    acting(r, RBC_RB_WPTR, [&cp](uint32_t value) { cp.set_wptr(value); });
    // Writing the size starts the IB, so RBC_IB_BASE must be set before it.
    acting(r, RBC_IB_SIZE, [v](uint32_t value) { v->indirect_buffer(value); });
    acting(r, GPCOM_VCPU_CMD, [v](uint32_t value) { v->command(value); });
    acting(r, SEMA_CMD, [v](uint32_t value) { v->semaphore(value); });
}

}  // namespace sim::gpu
