// The checker of user submissions to the UVD ring. A UVD IB writes only the
// VCPU's address and command registers; every command names a buffer by
// relocation, which must hold what the command makes the engine read or
// write, and the one message of the IB is read here to keep the session
// table and the decode buffers' minimums.
#include "device/cs.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace uvd;

constexpr uint32_t IB_ALIGN_DW = 16;
constexpr uint32_t NO_INDEX = 0xFFFFFFFF;
constexpr uint32_t MSG_ALIGN = 64;
constexpr uint32_t SEGMENT_SHIFT = 28;   // the engine's 256 MiB segments
constexpr uint32_t FIRST_FAMILY_WITH_MPEG = CHIP_PALM;

// What one command needs of its buffer at least, before the message says more.
constexpr uint64_t MIN_BUFFER_BYTES[] = {2048, 0x2000000, 2048 * 1152 * 3, 2048};

// A session change the IB's message asks for, made once the whole IB passed.
enum class session_op { none, create, destroy };

struct uvd_ib_state {
    bool has_msg = false;
    uint32_t data0 = NO_INDEX;
    uint32_t data1 = NO_INDEX;
    // The address pair the last command took (and patched).
    uint32_t used0 = NO_INDEX;
    uint32_t used1 = NO_INDEX;
    uint64_t min_bytes[4] = {MIN_BUFFER_BYTES[0], MIN_BUFFER_BYTES[1], MIN_BUFFER_BYTES[2], MIN_BUFFER_BYTES[3]};
    session_op op = session_op::none;
    uint32_t handle = 0;
    uint32_t img_size = 0;
};

// Sizes computed from a message saturate: a minimum beyond what any buffer
// can hold refuses the IB instead of wrapping to a small one.
uint64_t sat_add(uint64_t a, uint64_t b)
{
    return a + b < a ? UINT64_MAX : a + b;
}

uint64_t sat_mul(uint64_t a, uint64_t b)
{
    return a && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t round_up(uint64_t v, uint64_t to)
{
    return sat_mul((sat_add(v, to - 1)) / to, to);
}

int validate_codec(const vazodu_device* rdev, uint32_t stream_type)
{
    switch (stream_type) {
    case CODEC_H264:
    case CODEC_VC1:
        return 0;
    case CODEC_MPEG2:
    case CODEC_MPEG4:
        if (rdev->family >= FIRST_FAMILY_WITH_MPEG)
            return 0;
        break;
    default:
        break;
    }
    print_log("DRM Error UVD codec not supported by hardware %d!\n", static_cast<int>(stream_type));
    return -EINVAL;
}

int slot_of(const vazodu_uvd& uvd, uint32_t handle)
{
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i)
        if (__atomic_load_n(&uvd.handles[i], __ATOMIC_ACQUIRE) == handle)
            return static_cast<int>(i);
    return -1;
}

bool has_free_slot(const vazodu_uvd& uvd)
{
    return slot_of(uvd, 0) >= 0;
}

// The smallest DPB a decode of this stream can use.
int dpb_minimum(uint32_t stream_type, uint32_t width, uint32_t height, uint64_t image, uint64_t* min_dpb)
{
    const uint64_t w = width / 16;
    const uint64_t h = round_up(height / 16, 2);
    const uint64_t mbs = w * h;
    switch (stream_type) {
    case CODEC_H264:
        *min_dpb = sat_add(sat_mul(image, 17), sat_mul(mbs, 3296));
        return 0;
    case CODEC_VC1:
        *min_dpb = sat_add(sat_add(sat_add(sat_mul(image, 3), sat_mul(mbs, 128)), w * 192),
                           round_up((w > h ? w : h) * 112, 64));
        return 0;
    case CODEC_MPEG2:
        *min_dpb = sat_mul(image, 3);
        return 0;
    case CODEC_MPEG4:
        *min_dpb = sat_add(sat_mul(image, 3), sat_mul(mbs, 96));
        return 0;
    default:
        print_log("DRM Error UVD codec not handled %d!\n", static_cast<int>(stream_type));
        return -EINVAL;
    }
}

int check_decode(vazodu_cs_parser* p, uvd_ib_state& s, const uint32_t* msg)
{
    const vazodu_uvd& uvd = p->rdev->uvd;
    const uint32_t stream_type = msg[MSG_WORD_STREAM];
    int r = validate_codec(p->rdev, stream_type);
    if (r)
        return r;
    const uint32_t width = msg[DECODE_WORD_WIDTH];
    const uint32_t height = msg[DECODE_WORD_HEIGHT];
    const uint32_t dpb_size = msg[DECODE_WORD_DPB_SIZE];
    const uint32_t pitch = msg[DECODE_WORD_PITCH];
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t image = round_up(sat_add(pixels, pixels / 2), 1024);
    uint64_t min_dpb;
    r = dpb_minimum(stream_type, width, height, image, &min_dpb);
    if (r)
        return r;
    if (width > pitch) {
        print_log("DRM Error Invalid UVD decoding target pitch!\n");
        return -EINVAL;
    }
    if (dpb_size < min_dpb) {
        print_log("DRM Error Invalid dpb_size in UVD message (%d / %d)!\n", static_cast<int>(dpb_size),
                  static_cast<int>(min_dpb > INT32_MAX ? INT32_MAX : min_dpb));
        return -EINVAL;
    }
    s.min_bytes[CMD_DPB] = dpb_size;
    s.min_bytes[CMD_TARGET] = image;
    const int slot = slot_of(uvd, s.handle);
    if (slot < 0) {
        print_log("DRM Error Invalid UVD handle 0x%x!\n", s.handle);
        return -ENOENT;
    }
    if (uvd.filp[slot] != p->filp) {
        print_log("DRM Error UVD handle collision detected!\n");
        return -EINVAL;
    }
    return 0;
}

int check_msg_words(vazodu_cs_parser* p, uvd_ib_state& s, const uint32_t* msg)
{
    const vazodu_uvd& uvd = p->rdev->uvd;
    const uint32_t type = msg[MSG_WORD_TYPE];
    s.handle = msg[MSG_WORD_HANDLE];
    if (!s.handle) {
        print_log("DRM Error Invalid UVD handle!\n");
        return -EINVAL;
    }
    switch (type) {
    case MSG_CREATE: {
        const int r = validate_codec(p->rdev, msg[MSG_WORD_STREAM]);
        if (r)
            return r;
        // Every slot is searched first: a free slot ahead of the holder must
        // not give one handle two slots.
        if (slot_of(uvd, s.handle) >= 0) {
            print_log("DRM Error Handle 0x%x already in use!\n", s.handle);
            return -EINVAL;
        }
        if (!has_free_slot(uvd)) {
            print_log("DRM Error No more free UVD handles!\n");
            return -EINVAL;
        }
        const uint64_t size = uint64_t(msg[CREATE_WORD_WIDTH]) * msg[CREATE_WORD_HEIGHT];
        s.img_size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        s.op = session_op::create;
        return 0;
    }
    case MSG_DECODE:
        return check_decode(p, s, msg);
    case MSG_DESTROY:
        s.op = session_op::destroy;
        return 0;
    default:
        print_log("DRM Error Illegal UVD message type (%d)!\n", static_cast<int>(type));
        return -EINVAL;
    }
}

int check_msg(vazodu_cs_parser* p, uvd_ib_state& s, vazodu_bo* bo, uint32_t offset)
{
    if (offset & (MSG_ALIGN - 1)) {
        print_log("DRM Error UVD messages must be 64 byte aligned!\n");
        return -EINVAL;
    }
    if (fence* excl = reservation_object_get_excl(bo->tbo.resv)) {
        const long r = fence_wait_timeout(excl, false, VAZODU_WAIT_NO_TIMEOUT);
        if (r < 0) {
            print_log("DRM Error Failed waiting for UVD message (%d)!\n", static_cast<int>(r));
            return static_cast<int>(r);
        }
    }
    const bool was_mapped = bo->kptr != nullptr;
    void* ptr = nullptr;
    int r = vazodu_bo_kmap(bo, &ptr);
    if (r) {
        print_log("DRM Error Failed mapping the UVD message (%d)!\n", r);
        return r;
    }
    // The command's minimum keeps the message's words inside the buffer.
    static_assert(MIN_BUFFER_BYTES[CMD_MSG] >= DECODE_WORDS * 4);
    r = check_msg_words(p, s, reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(ptr) + offset));
    if (!was_mapped)
        vazodu_bo_kunmap(bo);
    return r;
}

// At a command register: the buffer of the address pair written before it.
int check_command(vazodu_cs_parser* p, uvd_ib_state& s, uint32_t cmd_idx)
{
    if (s.data0 == NO_INDEX || s.data1 == NO_INDEX) {
        print_log("DRM Error UVD command before its buffer address!\n");
        return -EINVAL;
    }
    // The engine keeps the registers' last values, so a command may take the
    // pair an earlier one took, but not one half of it: that word already
    // holds the other buffer's patched address, and no patch can serve both.
    if ((s.data0 == s.used0) != (s.data1 == s.used1)) {
        print_log("DRM Error UVD command shares half of an earlier command's buffer address!\n");
        return -EINVAL;
    }
    s.used0 = s.data0;
    s.used1 = s.data1;
    const uint32_t offset = vazodu_get_ib_value(p, s.data0);
    const uint32_t index = vazodu_get_ib_value(p, s.data1);
    vazodu_bo_list_entry* reloc = vazodu_cs_reloc_at(p, index);
    if (!reloc)
        return -EINVAL;
    const uint64_t start = reloc->gpu_offset + offset;
    const uint64_t end = reloc->gpu_offset + vazodu_bo_size(reloc->robj);
    p->ib.ptr[s.data0] = static_cast<uint32_t>(start);
    p->ib.ptr[s.data1] = static_cast<uint32_t>(start >> 32);

    const uint32_t cmd = vazodu_get_ib_value(p, cmd_idx) >> 1;
    if (cmd < 4) {
        if (end <= start) {
            print_log("DRM Error invalid reloc offset %X!\n", offset);
            return -EINVAL;
        }
        if (end - start < s.min_bytes[cmd]) {
            print_log("DRM Error buffer (%d) to small (%d / %d)!\n", static_cast<int>(cmd),
                      static_cast<int>(end - start), static_cast<int>(s.min_bytes[cmd] > INT32_MAX ? INT32_MAX : s.min_bytes[cmd]));
            return -EINVAL;
        }
    } else if (cmd != CMD_IT_SCALING) {
        print_log("DRM Error invalid UVD command %X!\n", cmd);
        return -EINVAL;
    }
    if (start >> SEGMENT_SHIFT != (end - 1) >> SEGMENT_SHIFT) {
        print_log("DRM Error reloc %llX-%llX crossing 256MB boundary!\n", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(end));
        return -EINVAL;
    }
    if ((cmd == CMD_MSG || cmd == CMD_FEEDBACK) && start >> SEGMENT_SHIFT != p->rdev->uvd.gpu_addr >> SEGMENT_SHIFT) {
        print_log("DRM Error msg/fb buffer %llX-%llX out of 256MB segment!\n", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(end));
        return -EINVAL;
    }
    if (cmd == CMD_MSG) {
        if (s.has_msg) {
            print_log("DRM Error More than one message in a UVD-IB!\n");
            return -EINVAL;
        }
        const int r = check_msg(p, s, reloc->robj, offset);
        if (r)
            return r;
        s.has_msg = true;
    } else if (!s.has_msg) {
        print_log("DRM Error Message needed before other commands are send!\n");
        return -EINVAL;
    }
    return 0;
}

int check_type0(vazodu_cs_parser* p, uvd_ib_state& s, const vazodu_cs_packet& pkt)
{
    uint32_t idx = pkt.idx + 1;
    for (int32_t i = 0; i <= pkt.count; ++i, ++idx) {
        const uint32_t reg = pkt.reg + 4 * static_cast<uint32_t>(i);
        if (reg == GPCOM_VCPU_DATA0.offset) {
            s.data0 = idx;
        } else if (reg == GPCOM_VCPU_DATA1.offset) {
            s.data1 = idx;
        } else if (reg == GPCOM_VCPU_CMD.offset) {
            const int r = check_command(p, s, idx);
            if (r)
                return r;
        } else if (reg != ENGINE_CNTL.offset) {
            print_log("DRM Error Invalid reg 0x%X!\n", reg);
            return -EINVAL;
        }
    }
    return 0;
}

// The message's session change, now that nothing else in the IB refused it.
// A create that another submission beat to the handle or to the last slot
// is refused here, still before the IB runs.
int apply_session(vazodu_cs_parser* p, const uvd_ib_state& s)
{
    vazodu_uvd& uvd = p->rdev->uvd;
    if (s.op == session_op::destroy) {
        for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i) {
            uint32_t expected = s.handle;
            __atomic_compare_exchange_n(&uvd.handles[i], &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        }
        return 0;
    }
    if (s.op != session_op::create)
        return 0;
    if (slot_of(uvd, s.handle) >= 0) {
        print_log("DRM Error Handle 0x%x already in use!\n", s.handle);
        return -EINVAL;
    }
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(&uvd.handles[i], &expected, s.handle, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            uvd.filp[i] = p->filp;
            uvd.img_size[i] = s.img_size;
            return 0;
        }
    }
    print_log("DRM Error No more free UVD handles!\n");
    return -EINVAL;
}

}  // namespace

int vazodu_uvd_cs_parse(vazodu_cs_parser* p)
{
    if (p->ib.length_dw % IB_ALIGN_DW) {
        print_log("DRM Error UVD IB length (%d) not 16 dwords aligned!\n", static_cast<int>(p->ib.length_dw));
        return -EINVAL;
    }
    if (!p->chunk_relocs) {
        print_log("DRM Error No relocation chunk !\n");
        return -EINVAL;
    }
    uvd_ib_state s;
    while (p->idx < p->ib.length_dw) {
        vazodu_cs_packet pkt;
        int r = vazodu_cs_packet_parse(p, &pkt, p->idx);
        if (r)
            return r;
        switch (pkt.type) {
        case 0:
            r = check_type0(p, s, pkt);
            if (r)
                return r;
            p->idx += pkt.count + 2;
            break;
        case 2:
            p->idx += pkt.count + 2;
            break;
        default:
            print_log("DRM Error Unknown packet type %d !\n", static_cast<int>(pkt.type));
            return -EINVAL;
        }
    }
    if (!s.has_msg) {
        print_log("DRM Error UVD-IBs need a msg command!\n");
        return -EINVAL;
    }
    return apply_session(p, s);
}
