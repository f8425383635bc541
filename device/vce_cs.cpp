// The checker of user submissions to the VCE rings. A VCE IB is a run of
// commands, each its length in bytes and its code first; the checker claims
// or finds the session the IB works in, keeps the session's picture size
// from its create command, and relocates every buffer an encode reads or
// writes after checking it holds what the command needs.
#include "device/cs.h"
#include "device/vazodu.h"
#include "device/vce.h"
#include "device/vce_regs.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace vce;

constexpr int NO_SESSION = -1;

struct vce_ib_state {
    int session = NO_SESSION;
    uint32_t handle = 0;
    uint32_t scratch_size = 0;
    uint32_t* size = &scratch_size;   // the session's picture size
    bool allocated = false;            // the session's slot was claimed by this IB
    bool created = false;
    bool destroyed = false;
    int claimed = NO_SESSION;          // the slot this IB claimed, given back on failure
    uint32_t claimed_handle = 0;
};

bool cas(volatile uint32_t* slot, uint32_t expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(slot, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// The session command: the slot holding the handle for this client, or a
// free slot claimed for it.
int validate_handle(vazodu_cs_parser* p, vce_ib_state& s)
{
    vazodu_vce& vce = p->rdev->vce;
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i) {
        if (__atomic_load_n(&vce.handles[i], __ATOMIC_ACQUIRE) != s.handle)
            continue;
        if (vce.filp[i] != p->filp) {
            print_log("DRM Error VCE handle collision detected!\n");
            return -EINVAL;
        }
        s.session = static_cast<int>(i);
        s.allocated = false;
        s.size = &vce.img_size[i];
        return 0;
    }
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i) {
        if (!cas(&vce.handles[i], 0, s.handle))
            continue;
        vce.filp[i] = p->filp;
        vce.img_size[i] = 0;
        s.session = static_cast<int>(i);
        s.allocated = true;
        s.claimed = static_cast<int>(i);
        s.claimed_handle = s.handle;
        s.size = &vce.img_size[i];
        return 0;
    }
    print_log("DRM Error No more free VCE handles!\n");
    return -EINVAL;
}

// The operand `k` dwords into the command at the parser's index; the caller
// has checked that the command holds it.
uint32_t operand(vazodu_cs_parser* p, uint32_t k)
{
    return vazodu_get_ib_value(p, p->idx + k);
}

// Refuses a command too short for the operands it is read at.
int need_operands(uint32_t len_dw, uint32_t last)
{
    if (last >= len_dw) {
        print_log("DRM Error invalid VCE command length (%d)!\n", static_cast<int>(len_dw * 4));
        return -EINVAL;
    }
    return 0;
}

int reloc_operands(vazodu_cs_parser* p, uint32_t len_dw, uint32_t lo, uint32_t hi, uint64_t size)
{
    const int r = need_operands(len_dw, lo > hi ? lo : hi);
    return r ? r : vazodu_vce_cs_reloc(p, p->idx + lo, p->idx + hi, size);
}

int check_command(vazodu_cs_parser* p, vce_ib_state& s, uint32_t len_dw, uint32_t cmd)
{
    switch (cmd) {
    case IB_SESSION: {
        const int r = need_operands(len_dw, 2);
        if (r)
            return r;
        s.handle = operand(p, 2);
        return validate_handle(p, s);
    }
    case IB_TASK_INFO:
    case IB_CONFIG_RATE_CONTROL:
    case IB_CONFIG_MOTION_ESTIMATION:
    case IB_CONFIG_RDO:
    case IB_CONFIG_VUI:
    case IB_CONFIG_08:
    case IB_CONFIG_09:
        return 0;
    case IB_CREATE: {
        if (!s.allocated) {
            print_log("DRM Error Handle already in use!\n");
            return -EINVAL;
        }
        const int r = need_operands(len_dw, 10);
        if (r)
            return r;
        // In 64 bits: a picture size that does not fit the session's 32-bit
        // record is refused rather than wrapped to a small one.
        const uint64_t size = uint64_t(operand(p, 8)) * operand(p, 10) * 8 * 3 / 2;
        if (size > UINT32_MAX) {
            print_log("DRM Error invalid VCE image size!\n");
            return -EINVAL;
        }
        s.created = true;
        *s.size = static_cast<uint32_t>(size);
        return 0;
    }
    case IB_ENCODE: {
        const int r = reloc_operands(p, len_dw, 10, 9, *s.size);
        return r ? r : reloc_operands(p, len_dw, 12, 11, *s.size / 3);
    }
    case IB_DESTROY:
        s.destroyed = true;
        return 0;
    case IB_CONTEXT_BUFFER:
        return reloc_operands(p, len_dw, 3, 2, uint64_t(*s.size) * 2);
    case IB_BITSTREAM_BUFFER: {
        const int r = need_operands(len_dw, 4);
        return r ? r : reloc_operands(p, len_dw, 3, 2, operand(p, 4));
    }
    case IB_FEEDBACK_BUFFER:
        return reloc_operands(p, len_dw, 3, 2, FEEDBACK_BYTES);
    default:
        print_log("DRM Error invalid VCE command (0x%x)!\n", cmd);
        return -EINVAL;
    }
}

int walk(vazodu_cs_parser* p, vce_ib_state& s)
{
    while (p->idx < p->ib.length_dw) {
        // The length and code words must both be in the IB.
        if (uint64_t(p->idx) + 2 > p->ib.length_dw) {
            print_log("DRM Error invalid VCE command length (%d)!\n", 0);
            return -EINVAL;
        }
        const uint32_t len = vazodu_get_ib_value(p, p->idx);
        const uint32_t cmd = vazodu_get_ib_value(p, p->idx + 1);
        if (len < IB_MIN_COMMAND_BYTES || (len & 3)) {
            print_log("DRM Error invalid VCE command length (%d)!\n", static_cast<int>(len));
            return -EINVAL;
        }
        // The whole command lies in the IB.
        if (uint64_t(p->idx) + len / 4 > p->ib.length_dw) {
            print_log("DRM Error VCE command at %d runs past the IB end %d!\n", static_cast<int>(p->idx),
                      static_cast<int>(p->ib.length_dw));
            return -EINVAL;
        }
        if (s.destroyed) {
            print_log("DRM Error No other command allowed after destroy!\n");
            return -EINVAL;
        }
        const int r = check_command(p, s, len / 4, cmd);
        if (r)
            return r;
        if (s.session == NO_SESSION) {
            print_log("DRM Error no session command at start of IB\n");
            return -EINVAL;
        }
        p->idx += len / 4;
    }
    if (s.allocated && !s.created) {
        print_log("DRM Error New session without create command!\n");
        return -ENOENT;
    }
    return 0;
}

}  // namespace

int vazodu_vce_cs_reloc(vazodu_cs_parser* p, uint32_t lo, uint32_t hi, uint64_t size)
{
    const uint32_t offset = vazodu_get_ib_value(p, lo);
    const uint32_t index = vazodu_get_ib_value(p, hi);
    vazodu_bo_list_entry* reloc = vazodu_cs_reloc_at(p, index);
    if (!reloc)
        return -EINVAL;
    const uint64_t start = reloc->gpu_offset + offset;
    const uint64_t end = reloc->gpu_offset + vazodu_bo_size(reloc->robj);
    p->ib.ptr[lo] = static_cast<uint32_t>(start);
    p->ib.ptr[hi] = static_cast<uint32_t>(start >> 32);
    if (end <= start) {
        print_log("DRM Error invalid reloc offset %llX!\n", static_cast<unsigned long long>(offset));
        return -EINVAL;
    }
    if (end - start < size) {
        print_log("DRM Error buffer to small (%d / %d)!\n", static_cast<int>(end - start),
                  static_cast<int>(size > INT32_MAX ? INT32_MAX : size));
        return -EINVAL;
    }
    return 0;
}

int vazodu_vce_cs_parse(vazodu_cs_parser* p)
{
    vazodu_vce& vce = p->rdev->vce;
    vce_ib_state s;
    const int r = walk(p, s);
    if (!r && s.destroyed) {
        for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i)
            cas(&vce.handles[i], s.handle, 0);
    } else if (r && s.claimed != NO_SESSION) {
        // Only the slot this IB claimed: the handle the IB named last may be
        // another client's.
        cas(&vce.handles[s.claimed], s.claimed_handle, 0);
    }
    return r;
}
