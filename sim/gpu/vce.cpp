// The VCE engine: the ECPU with its reset handshake and firmware check, its
// two rings, and what its firmware does with the session commands of IBs.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "device/vce_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/video.h"

namespace sim::gpu {

namespace {

// Models the video encoder as one ecpu that serves two ring engines. Releasing the ECPU's reset
// leads to an image check, and the result halts or frees both rings. A ring packet reaches the
// ecpu through the free ring_packet function and the bindings map, and an IB packet goes on to
// run_ib, which updates the session table and marks the output buffers. Below family 57 the key
// must be selected before the reset is released, because the start then relies on the outcome
// key_selected stored.
constexpr const char* RING_NAMES[] = {"vce1", "vce2"};
constexpr const char* VCE = "vce";
constexpr uint32_t FIRST_SECOND_GENERATION = 57;
constexpr uint32_t MARK_BYTES = 256;
// Limits the copy run_ib allocates to 4 MiB; the length comes straight from the ring.
constexpr uint32_t MAX_IB_DWORDS = 1u << 20;

bool has_vce(uint32_t family)
{
    return (family >= 51 && family <= 55) || (family >= 57 && family <= 61);
}

const builtin_firmware_entry* builtin(const char* name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table)
        if (std::string_view(e.name) == name)
            return &e;
    return nullptr;
}

// Ring command lengths in dwords; 0 for a command the ECPU does not know.
uint32_t ring_length(uint32_t header)
{
    // Lengths include the header, so ring_packet may read p[1] to p[3] for the second group only.
    switch (header) {
    case vce::CMD_NO_OP:
    case vce::CMD_END:
    case vce::CMD_TRAP:
        return 1;
    case vce::CMD_IB:
    case vce::CMD_FENCE:
    case vce::CMD_SEMAPHORE:
        return 4;
    default:
        return 0;
    }
}

class ecpu {
public:
    ecpu(device& d, video_engines::state& s, const bool& dead, const bool& rejected)
        : d_(d), r_(d.regs()), s_(s), dead_(dead), rejected_(rejected)
    {
    }

    // Both rings are added before the reset hook is installed, so reset_changed sees the full
    // list.
    void add_ring(command_processor& cp) { rings_.push_back(&cp); }

    // Let out of reset (and clocked) the ECPU loads its firmware from the
    // first window; it then reports it loaded and runs its rings.
    void reset_changed(uint32_t v)
    {
        const bool held = vce::SOFT_RESET_ECPU.get(v);
        if (held) {
            s_.ecpu_running = false;
            was_held_ = true;
        } else if (was_held_) {
            // Only the step from held to released starts the ECPU; writing the register again with
            // the bit clear keeps the current result.
            was_held_ = false;
            // The clock is looked at only here, so it must be on before the release. Enabling it
            // later starts nothing.
            s_.ecpu_running = !dead_ && vce::VCPU_CLK_EN.get(r_.get(vce::VCPU_CNTL)) && image_valid();
        }
        for (command_processor* cp : rings_)
            cp->set_halted(!s_.ecpu_running);
    }

    // The first generation checks the signature the driver placed when it
    // is given the key: done, and passed unless a test says otherwise.
    void key_selected(uint32_t key)
    {
        // The layout is checked first, because signed_image_placed finds the signature through the
        // length word in memory.
        fw_checked_ = placement_valid() && signed_image_placed(key);
        const uint32_t pass = fw_checked_ && !rejected_ ? vce::FW_STATUS_PASS.mask() : 0;
        // Done is reported even when the check fails, so a driver polling for it gets an answer
        // and then reads the pass bit.
        r_.set(vce::SI_LMI_FW_STATUS, vce::FW_STATUS_DONE.mask() | pass);
    }

    void ring_packet(command_processor& cp, uint32_t ring, std::span<const uint32_t> p)
    {
        switch (p[0]) {
        case vce::CMD_IB:
            // Ring packets carry the low address word first, then the high word, then the IB's
            // length in dwords.
            run_ib(cp, uint64_t(p[2]) << 32 | p[1], p[3]);
            break;
        case vce::CMD_FENCE:
            cp.write(uint64_t(p[2]) << 32 | p[1], &p[3], sizeof p[3]);
            break;
        case vce::CMD_TRAP:
            // From family 57 on the trap needs its enable bit; earlier families raise it
            // regardless. The ring index goes along to tell the two rings apart.
            if (d_.family() < FIRST_SECOND_GENERATION || vce::SYS_INT_TRAP_EN.get(r_.get(vce::SYS_INT_EN)))
                d_.ih().push(vce::IH_SRC_VCE, ring);
            break;
        case vce::CMD_SEMAPHORE: {
            const uint64_t addr = uint64_t(p[2] & vce::SEMAPHORE_ADDR_MASK) << 23
                                  | uint64_t(p[1] & vce::SEMAPHORE_ADDR_MASK) << 3;
            // Bit 0 of the last word picks wait or signal.
            if (p[3] & 1)
                cp.semaphore_wait(addr);
            else
                cp.semaphore_signal(addr);
            break;
        }
        default:
            break;
        }
    }

private:
    bool image_valid()
    {
        // The first generation does not compare the image again here, but a rejection set since
        // the key was selected still counts.
        if (d_.family() < FIRST_SECOND_GENERATION)
            return fw_checked_ && !rejected_;
        const builtin_firmware_entry* image = builtin("vazodu/BONAIRE_vce.bin");
        // This size register is compared in bytes, with no scaling.
        if (!image || r_.get(vce::VCPU_CACHE_SIZE0) < image->size)
            return false;
        // The base register counts 256-byte units: 0x10000 there with an offset of 0x200 gives
        // 0x1000200.
        const uint64_t at = (uint64_t(r_.get(vce::LMI_VCPU_CACHE_40BIT_BAR)) << 8) + r_.get(vce::VCPU_CACHE_OFFSET0);
        std::vector<uint8_t> seen(image->size);
        return d_.memory().read(VCE, at, seen.data(), seen.size())
               && std::memcmp(seen.data(), image->data, image->size) == 0;
    }

    // The first generation's buffer as the placement leaves it: the body's
    // length behind the nonce, zeros up to the body, the signature inside
    // the firmware window.
    bool placement_valid()
    {
        // The firmware window opens 0x100 bytes into the buffer, so the buffer's start lies that
        // far below the offset.
        const uint64_t base = r_.get(vce::VCPU_CACHE_OFFSET0) - 0x100u;
        uint8_t head[vce::FW_BODY_AT];
        if (!d_.memory().read(VCE, base, head, sizeof head))
            return false;
        uint32_t length;
        std::memcpy(&length, head + vce::FW_LENGTH_AT, sizeof length);
        const bool zeros = std::all_of(head + vce::FW_ZERO_AT, head + vce::FW_ZERO_AT + vce::FW_ZERO_BYTES,
                                       [](uint8_t b) { return b == 0; });
        // The signature begins at nonce plus length, rounded down to a dword: a sum of 0x1003
        // becomes 0x1000. signed_image_placed uses the same formula, and the two must stay alike.
        const uint64_t signature_end = ((vce::FW_NONCE_AT + uint64_t(length)) & ~uint64_t(3)) + vce::SIG_BLOCK_BYTES;
        // Offsets here count from the buffer's start, so the window ends at 0x100 plus its size.
        return zeros && length >= vce::FW_LENGTH_SLACK && signature_end <= 0x100u + r_.get(vce::VCPU_CACHE_SIZE0);
    }

    // The first generation runs only the built-in image: its body, and the
    // nonce and signature of one of its chip entries under that entry's key.
    bool signed_image_placed(uint32_t key)
    {
        const builtin_firmware_entry* image = builtin("vazodu/TAHITI_vce.bin");
        // Keeps the body length below from wrapping.
        if (!image || image->size < vce::SIG_BODY)
            return false;
        const uint8_t* img = image->data;
        const uint64_t base = r_.get(vce::VCPU_CACHE_OFFSET0) - 0x100u;
        const uint32_t body = image->size - vce::SIG_BODY;
        // Covers everything from the buffer's start to the end of the body, so the length and
        // nonce come from the same read.
        std::vector<uint8_t> seen(vce::FW_BODY_AT + body);
        if (!d_.memory().read(VCE, base, seen.data(), seen.size())
            || std::memcmp(seen.data() + vce::FW_BODY_AT, img + vce::SIG_BODY, body) != 0)
            return false;
        uint32_t length, count;
        std::memcpy(&length, seen.data() + vce::FW_LENGTH_AT, sizeof length);
        std::memcpy(&count, img + vce::SIG_COUNT, sizeof count);
        uint8_t signature[vce::SIG_BLOCK_BYTES];
        const uint64_t signature_at = (vce::FW_NONCE_AT + uint64_t(length)) & ~uint64_t(3);
        if (!d_.memory().read(VCE, base + signature_at, signature, sizeof signature))
            return false;
        // The count comes from the image; the second limit keeps the walk within the entry table.
        for (uint32_t i = 0; i < count && i < vce::SIG_MAX_ENTRIES; ++i) {
            const uint8_t* e = img + vce::SIG_ENTRIES + i * vce::SIG_ENTRY_BYTES;
            uint32_t entry_key;
            std::memcpy(&entry_key, e + vce::SIG_ENTRY_KEYSELECT, sizeof entry_key);
            // Key, nonce and signature must all match the same entry; a nonce from one chip entry
            // with another's signature fails.
            if (entry_key == key
                && std::memcmp(seen.data() + vce::FW_NONCE_AT, e + vce::SIG_ENTRY_NONCE, vce::SIG_BLOCK_BYTES) == 0
                && std::memcmp(signature, e + vce::SIG_ENTRY_SIGVAL, vce::SIG_BLOCK_BYTES) == 0)
                return true;
        }
        return false;
    }

    vce_session* session(uint32_t handle)
    {
        for (vce_session& x : s_.vce_sessions)
            if (x.handle == handle)
                return &x;
        return nullptr;
    }

    void write_ends(command_processor& cp, uint64_t at, uint64_t bytes)
    {
        if (!bytes)
            return;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, MARK_BYTES));
        std::vector<uint8_t> mark(n, 0xE5);
        // Goes through the ring's engine, as the fence does, where the IB's reads also go.
        cp.write(at, mark.data(), n);
        if (bytes > n)
            cp.write(at + bytes - n, mark.data(), n);
    }

    // The session commands of an IB, as the firmware runs them.
    void run_ib(command_processor& cp, uint64_t at, uint32_t dwords)
    {
        if (dwords > MAX_IB_DWORDS) {
            cp.bad_packet();
            return;
        }
        // The whole IB is copied before its first command runs, so buffer writes it causes cannot
        // change the commands still to come.
        std::vector<uint32_t> w(dwords);
        if (!cp.read(at, w.data(), size_t(dwords) * 4))
            return;
        // These last for one IB only: each IB has to name its session and buffers before the
        // commands that use them.
        uint32_t handle = 0;
        uint64_t feedback = 0, bitstream = 0, bitstream_bytes = 0;
        // A command needs its length and its number, so a single dword left at the end is ignored.
        for (uint32_t i = 0; i + 1 < dwords;) {
            const uint32_t len = w[i] / 4;
            // Lengths are in bytes and include these two words: 12 means three dwords with one
            // operand, op(2). The minimum keeps the loop moving, and the last test keeps the
            // command inside the IB.
            if (w[i] < vce::IB_MIN_COMMAND_BYTES || (w[i] & 3) || len > dwords - i) {
                cp.bad_packet();
                return;
            }
            // Operands past the command's end read as zero instead of running into the next
            // command.
            const auto op = [&](uint32_t k) { return k < len ? w[i + k] : 0; };
            // The high word comes first here, the reverse of the ring packets.
            const auto address = [&](uint32_t hi, uint32_t lo) { return uint64_t(op(hi)) << 32 | op(lo); };
            switch (w[i + 1]) {
            case vce::IB_SESSION:
                handle = op(2);
                break;
            case vce::IB_CREATE:
                if (session(handle)) {
                    // The gap is recorded at the command's own address: i counts dwords, hence the
                    // factor of 4.
                    d_.memory().record_gap({VCE, at + uint64_t(i) * 4, w[i + 1], w[i + 1]});
                } else {
                    // With op(8) = 1920 and op(10) = 136 this is 1920 x 136 x 8 x 3 / 2 = 3133440
                    // bytes. The cap keeps the cast to 32 bits from cutting off high bits.
                    const uint64_t bytes = uint64_t(op(8)) * op(10) * 8 * 3 / 2;
                    s_.vce_sessions.push_back({handle, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)), 0});
                }
                break;
            case vce::IB_DESTROY:
                std::erase_if(s_.vce_sessions, [handle](const vce_session& x) { return x.handle == handle; });
                break;
            case vce::IB_FEEDBACK_BUFFER:
                feedback = address(2, 3);
                break;
            case vce::IB_BITSTREAM_BUFFER:
                bitstream = address(2, 3);
                bitstream_bytes = op(4);
                break;
            case vce::IB_ENCODE:
                if (vce_session* x = session(handle)) {
                    x->encodes++;
                    // If no bitstream buffer was named its length is 0 and nothing is written for
                    // it.
                    write_ends(cp, bitstream, bitstream_bytes);
                    write_ends(cp, feedback, vce::FEEDBACK_BYTES);
                } else {
                    d_.memory().record_gap({VCE, at + uint64_t(i) * 4, w[i + 1], w[i + 1]});
                }
                break;
            // Known commands that have no effect in the model; they are listed so that they do not
            // count as bad packets.
            case vce::IB_TASK_INFO:
            case vce::IB_CONFIG_RATE_CONTROL:
            case vce::IB_CONFIG_MOTION_ESTIMATION:
            case vce::IB_CONFIG_RDO:
            case vce::IB_CONFIG_VUI:
            case vce::IB_CONFIG_08:
            case vce::IB_CONFIG_09:
            case vce::IB_CONTEXT_BUFFER:
                break;
            default:
                // Ends the IB here; what earlier commands did to sessions and buffers stays.
                cp.bad_packet();
                return;
            }
            i += len;
        }
    }

    device& d_;
    register_file& r_;
    video_engines::state& s_;
    const bool& dead_;
    const bool& rejected_;
    std::vector<command_processor*> rings_;
    // Starts true to match the power-on reset, so the first release counts as a start.
    bool was_held_ = true;
    bool fw_checked_ = false;
};

// Packet handlers get only their engine: the ECPU behind each ring engine.
struct ring_binding {
    // Weak, so the process-wide map does not keep an ecpu alive; the register hooks from
    // install_vce own it.
    std::weak_ptr<ecpu> owner;
    uint32_t index;
};
// Guards the map, which all devices in the process share.
std::mutex bindings_lock;
std::map<const command_processor*, ring_binding> bindings;

void ring_packet(command_processor& cp, std::span<const uint32_t> p)
{
    ring_binding b;
    {
        std::lock_guard lock(bindings_lock);
        auto it = bindings.find(&cp);
        if (it == bindings.end())
            return cp.bad_packet();
        // Copied out so that the lock is free again before the packet runs.
        b = it->second;
    }
    if (auto e = b.owner.lock())
        e->ring_packet(cp, b.index, p);
}

void install_ring(device& d, std::shared_ptr<ecpu> e, uint32_t index, const vce::ring_regs& regs)
{
    register_file& r = d.regs();
    command_processor::hooks hooks;
    hooks.write_register = [](uint32_t, uint32_t) {};
    hooks.interrupt = [](cp_interrupt) {};
    hooks.signalled = [&d]() { d.kick_engines(); };
    command_processor& cp = d.add_engine(RING_NAMES[index], std::move(hooks));
    cp.set_format(packet_format::dma, ring_length);
    // Every ring command has a header below 16: one handler takes them all.
    cp.set_packet(0, ring_packet);
    {
        std::lock_guard lock(bindings_lock);
        // Assignment replaces an entry left under the same engine address.
        bindings[&cp] = {e, index};
    }
    e->add_ring(cp);
    // Takes regs by value because the hooks outlast this call. The size register counts dwords:
    // 0x400 makes a ring of 0x1000 bytes.
    auto ring = [&cp, &r, regs](uint32_t) {
        cp.set_ring(uint64_t(r.get(regs.base_hi)) << 32 | r.get(regs.base_lo), r.get(regs.size) * 4);
    };
    // Each of the three rebuilds the ring from the current values, so they can be written in any
    // order.
    for (reg32 reg : {regs.base_lo, regs.base_hi, regs.size})
        acting(r, reg, ring);
    acting(r, regs.rptr, [&cp](uint32_t v) { cp.set_rptr(v); });
    r.on_read(regs.rptr, [&cp]() { return cp.rptr(); });
    acting(r, regs.wptr, [&cp](uint32_t v) { cp.set_wptr(v); });
}

}  // namespace

void install_vce(device& d, video_engines::state& s, const bool& dead, const bool& rejected)
{
    if (!has_vce(d.family()))
        return;
    register_file& r = d.regs();
    auto e = std::make_shared<ecpu>(d, s, dead, rejected);
    install_ring(d, e, 0, vce::RING1);
    install_ring(d, e, 1, vce::RING2);
    // Stored with set before the hook exists, so the power-on hold does not call reset_changed.
    r.set(vce::SOFT_RESET, vce::SOFT_RESET_ECPU.mask() | vce::SOFT_RESET_FME.mask());
    acting(r, vce::SOFT_RESET, [e](uint32_t v) { e->reset_changed(v); });
    r.on_read(vce::STATUS, [&r, &s]() { return vce::STATUS_FW_LOADED.set(r.get(vce::STATUS), s.ecpu_running); });
    acting(r, vce::SI_LMI_FW_START_KEYSEL, [e](uint32_t key) { e->key_selected(key); });
}

}  // namespace sim::gpu
