// The compute queues of the CIK chips: rings 1 and 2 are queues of the
// compute micro-engine (MEC), each described to the hardware by a memory
// queue descriptor (MQD) mirrored into the banked HQD registers, and kicked
// through its doorbell.
#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "device/bo.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

using namespace cik;

// The two halves of a 64-bit GPU address, for the register pairs that take it as separate dwords.
uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Waited after each change of CP_MEC_CNTL, on the way up as well as down.
constexpr uint32_t MEC_SETTLE_US = 50;
// Length demanded of a legacy image; a new-format image gives its own size in its header. The jump
// table at dword 4096 leaves 96 dwords up to this end.
constexpr uint32_t MEC_UCODE_DWORDS = 4192;
constexpr uint32_t MEC_JT_DWORD = 4096;
// The buffer gives each pipe 4096 bytes, while the size field programmed in cik_cp_compute_resume
// announces 2^9 = 512 dwords, or 2048 bytes.
constexpr uint32_t EOP_BYTES_PER_PIPE = 4096;
constexpr uint32_t EOP_SIZE_LOG2_DWORDS_LESS_1 = 8;   // 2^(8+1) dwords: 2 KiB per pipe
constexpr uint32_t BO_ALIGN = 4096;
constexpr uint32_t COMPUTE_RINGS[] = {VAZODU_RING_CP1, VAZODU_RING_CP2};

// The smallest order whose power of two reaches v, so sizes round up: 0 and 1 give 0, 8192 gives
// 13, 8193 gives 14. It holds for v up to 2^31.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// A kernel buffer in GTT, created when missing, then reserved, pinned and
// mapped; on failure the reservation is released and the code returned
// after the "Warning" line naming `what`.
int open_gtt_buffer(vazodu_device* rdev, vazodu_bo** bo, uint32_t bytes, const char* fn, const char* what,
                    uint64_t* gpu_addr, void** cpu, bool* created_failed)
{
    *created_failed = false;
    int r = 0;
    // A buffer still held from an earlier start is reused. When creation fails there is nothing to
    // release, and created_failed tells the caller to skip its clean-up.
    if (!*bo) {
        r = vazodu_bo_create(rdev, bytes, BO_ALIGN, true, VAZODU_GEM_DOMAIN_GTT, 0, nullptr, nullptr, bo);
        if (r) {
            print_log("Warning %s (%d) create %s bo failed\n", fn, r, what);
            *created_failed = true;
            return r;
        }
    }
    // Pinning and mapping need the reservation. On success it is still held at return: the caller
    // fills the buffer and then drops mapping and reservation with close_gtt_buffer.
    r = vazodu_bo_reserve(*bo);
    if (r)
        return r;
    r = vazodu_bo_pin(*bo, VAZODU_GEM_DOMAIN_GTT, gpu_addr);
    if (r) {
        print_log("Warning %s (%d) pin %s bo failed\n", fn, r, what);
        vazodu_bo_unreserve(*bo);
        return r;
    }
    // A failure here leaves the pin in place; the caller's fini function drops it through
    // release_buffer.
    r = vazodu_bo_kmap(*bo, cpu);
    if (r) {
        print_log("Warning %s (%d) map %s bo failed\n", fn, r, what);
        vazodu_bo_unreserve(*bo);
        return r;
    }
    return 0;
}

// Ends the CPU's access only. The buffer stays pinned, so the GPU address already given to the
// hardware remains valid.
void close_gtt_buffer(vazodu_bo* bo)
{
    vazodu_bo_kunmap(bo);
    vazodu_bo_unreserve(bo);
}

// Unpins and frees a buffer the start-up kept.
void release_buffer(vazodu_bo** bo)
{
    // Null means never created or already released, which lets the fini functions run more than
    // once.
    if (!*bo)
        return;
    if (!vazodu_bo_reserve(*bo)) {
        vazodu_bo_unpin(*bo);
        vazodu_bo_unreserve(*bo);
    }
    vazodu_bo_unref(bo);
    *bo = nullptr;
}

// With the queue selected (SRBM mutex held): an active queue is asked to
// dequeue and waited for; its pointers then start from 0.
void dequeue_selected(vazodu_device* rdev)
{
    // An idle queue keeps its pointers here; program_queue then writes the write pointer itself.
    if (!(rreg(rdev, CP_HQD_ACTIVE) & 1))
        return;
    wreg(rdev, CP_HQD_DEQUEUE_REQUEST, 1);
    vazodu_wait_reg(rdev, CP_HQD_ACTIVE, 1, 0);
    // The request is withdrawn and the pointers are zeroed only after the wait, because an active
    // queue is still using them.
    wreg(rdev, CP_HQD_DEQUEUE_REQUEST, 0);
    wreg(rdev, CP_HQD_PQ_RPTR, 0);
    wreg(rdev, CP_HQD_PQ_WPTR, 0);
}

// The HQD registers are banked by the SRBM selection, so the caller holds srbm_mutex throughout.
// The selection goes back to zeros so that later accesses reach the default bank.
void deactivate_hqd(vazodu_device* rdev, const vazodu_ring& ring)
{
    cik_srbm_select(rdev, ring.me, ring.pipe, ring.queue, 0);
    wreg_mask(rdev, CP_PQ_WPTR_POLL_CNTL, WPTR_POLL_EN.mask(), 0);
    dequeue_selected(rdev);
    cik_srbm_select(rdev, 0, 0, 0, 0);
}

// The MQD's dword for an HQD register and the register, written together.
struct mqd_writer {
    vazodu_device* rdev;
    // The CPU mapping of the MQD, usable only until close_gtt_buffer unmaps it.
    volatile uint32_t* mqd;
    void set(reg32 hqd, uint32_t value)
    {
        mqd[mqd_dword(hqd)] = value;
        wreg(rdev, hqd, value);
    }
};

// One compute ring's MQD and HQD, with its queue selected and the SRBM mutex
// held.
void program_queue(vazodu_device* rdev, vazodu_ring* ring, volatile uint32_t* mqd)
{
    mqd_writer w{rdev, mqd};
    // Polling is switched off before the queue changes and is not switched on again here:
    // cik_compute_set_wptr announces new write pointers through the doorbell.
    wreg_mask(rdev, CP_PQ_WPTR_POLL_CNTL, WPTR_POLL_EN.mask(), 0);
    w.set(CP_HQD_PQ_DOORBELL_CONTROL, rreg(rdev, CP_HQD_PQ_DOORBELL_CONTROL) | DOORBELL_EN.mask());
    // The MQD's dequeue request and pointers start at 0, the values a
    // running queue gets after its dequeue.
    mqd[mqd_dword(CP_HQD_DEQUEUE_REQUEST)] = 0;
    mqd[mqd_dword(CP_HQD_PQ_RPTR)] = 0;
    mqd[mqd_dword(CP_HQD_PQ_WPTR)] = 0;
    // The old queue must stop before the addresses and size below change, or it would run on with
    // a mix of old and new settings.
    dequeue_selected(rdev);

    w.set(CP_MQD_BASE_ADDR, lo32(ring->mqd_gpu_addr) & ~3u);
    w.set(CP_MQD_BASE_ADDR_HI, hi32(ring->mqd_gpu_addr));
    // A cleared field selects VMID 0, the one cik_ib_execute also uses for an IB without a VM.
    w.set(CP_MQD_CONTROL, rreg(rdev, CP_MQD_CONTROL) & ~MQD_VMID_MASK);

    // The base registers count in 256-byte units: address 0x12345600 is written as 0x123456.
    const uint64_t base = ring->gpu_addr >> 8;
    w.set(CP_HQD_PQ_BASE, lo32(base));
    w.set(CP_HQD_PQ_BASE_HI, hi32(base));

    uint32_t control = rreg(rdev, CP_HQD_PQ_CONTROL) & ~(QUEUE_SIZE.mask() | RPTR_BLOCK_SIZE.mask());
    // The size field holds the log2 of the ring's bytes over 8. A 65536-byte ring gives 8192 and
    // so 13, meaning 2^(13+1) dwords. The value is ORed in unshifted, after the old size was
    // cleared.
    control |= order_base_2(ring->ring_size / 8);
    control = (control & ~PQ_CONTROL_CLEAR) | PQ_CONTROL_SET;
    w.set(CP_HQD_PQ_CONTROL, control);

    // The writeback slot that cik_compute_set_wptr fills. The high register takes 16 bits, which
    // limits the address to 48.
    const uint64_t wptr_addr = rdev->wb.gpu_addr + ring->wptr_offs;
    w.set(CP_HQD_PQ_WPTR_POLL_ADDR, lo32(wptr_addr) & ~3u);
    w.set(CP_HQD_PQ_WPTR_POLL_ADDR_HI, hi32(wptr_addr) & 0xFFFF);
    // The hardware reports its read pointer to this slot, and cik_compute_get_rptr reads it there.
    const uint64_t rptr_addr = rdev->wb.gpu_addr + ring->rptr_offs;
    w.set(CP_HQD_PQ_RPTR_REPORT_ADDR, lo32(rptr_addr) & ~3u);
    w.set(CP_HQD_PQ_RPTR_REPORT_ADDR_HI, hi32(rptr_addr) & 0xFFFF);

    uint32_t doorbell = rreg(rdev, CP_HQD_PQ_DOORBELL_CONTROL) & DOORBELL_CONTROL_KEEP;
    // The index counts dwords and must match the place cik_compute_set_wptr writes, index times 4
    // bytes into the aperture.
    doorbell |= DOORBELL_OFFSET.make(ring->doorbell_index);
    doorbell = (doorbell & ~DOORBELL_CONTROL_CLEAR) | DOORBELL_EN.mask();
    w.set(CP_HQD_PQ_DOORBELL_CONTROL, doorbell);

    ring->wptr = 0;
    w.set(CP_HQD_PQ_WPTR, ring->wptr);
    // Copied from the register instead of being set, because the read pointer belongs to the
    // hardware.
    mqd[mqd_dword(CP_HQD_PQ_RPTR)] = rreg(rdev, CP_HQD_PQ_RPTR);

    w.set(CP_HQD_VMID, 0);
    // Activation comes last, once addresses, size, doorbell and pointers are all in place.
    w.set(CP_HQD_ACTIVE, 1);
}

}  // namespace

// Hold srbm_mutex from the selection until it is set back to zeros; otherwise another thread could
// redirect the banked accesses in between.
void cik_srbm_select(vazodu_device* rdev, uint32_t me, uint32_t pipe, uint32_t queue, uint32_t vmid)
{
    wreg(rdev, SRBM_GFX_CNTL, srbm_select(me, pipe, queue, vmid));
}

// ---- the MEC ----

int cik_mec_init(vazodu_device* rdev)
{
    cik_mec& mec = rdev->mec;
    mec.num_mec = 1;
    mec.num_pipe = 1;
    mec.num_queue = 8;
    void* cpu = nullptr;
    bool create_failed = false;
    // One engine with one pipe: 1 * 1 * 4096 bytes.
    const uint32_t bytes = mec.num_mec * mec.num_pipe * EOP_BYTES_PER_PIPE;
    int r = open_gtt_buffer(rdev, &mec.hpd_eop_obj, bytes, "cik_mec_init", "HDP EOP", &mec.hpd_eop_gpu_addr, &cpu,
                            &create_failed);
    if (r) {
        // Any failure after creation leaves a buffer behind that must be freed here.
        if (!create_failed)
            cik_mec_fini(rdev);
        return r;
    }
    memset(cpu, 0, bytes);
    close_gtt_buffer(mec.hpd_eop_obj);
    return 0;
}

void cik_mec_fini(vazodu_device* rdev) { release_buffer(&rdev->mec.hpd_eop_obj); }

int cik_cp_compute_load_microcode(vazodu_device* rdev)
{
    cik_ucode mec, mec2;
    // All images are parsed before the engines are halted, so a refused image leaves running
    // queues untouched.
    if (cik_ucode_parse(rdev->mec_fw, rdev->new_fw, MEC_UCODE_DWORDS, MEC_JT_DWORD, &mec))
        return -EINVAL;
    // KAVERI's second engine: its own image in a new-format set, the same
    // image otherwise.
    const bool two = rdev->family == CHIP_KAVERI;
    mec2 = mec;
    if (two && rdev->new_fw && cik_ucode_parse(rdev->mec2_fw, true, MEC_UCODE_DWORDS, MEC_JT_DWORD, &mec2))
        return -EINVAL;
    cik_cp_compute_enable(rdev, false);
    auto upload = [rdev](reg32 addr, reg32 data, const cik_ucode& u) {
        // Address 0 starts the upload, and the data port then takes the words in order. Legacy
        // images are big-endian, new-format ones little-endian.
        wreg(rdev, addr, 0);
        for (uint32_t i = 0; i < u.dwords; i++) {
            const uint8_t* w = u.words + size_t(i) * 4;
            wreg(rdev, data, u.big_endian ? load_be32(w) : load_le32(w));
        }
        wreg(rdev, addr, u.version);
    };
    upload(CP_MEC_ME1_UCODE_ADDR, CP_MEC_ME1_UCODE_DATA, mec);
    if (two)
        upload(CP_MEC_ME2_UCODE_ADDR, CP_MEC_ME2_UCODE_DATA, mec2);
    return 0;
}

// Halting dequeues both queues first, while the engine still runs and can answer the dequeue
// request. Only then is it halted and are the rings marked not ready.
void cik_cp_compute_enable(vazodu_device* rdev, bool enable)
{
    if (enable) {
        wreg(rdev, CP_MEC_CNTL, 0);
    } else {
        {
            mutex_guard lock(rdev->srbm_mutex);
            for (uint32_t i : COMPUTE_RINGS)
                deactivate_hqd(rdev, rdev->ring[i]);
        }
        wreg(rdev, CP_MEC_CNTL, CP_MEC_HALT_BOTH);
        for (uint32_t i : COMPUTE_RINGS)
            rdev->ring[i].ready = false;
    }
    delay_us(MEC_SETTLE_US);
}

// Needs the EOP buffer of cik_mec_init and the loaded microcode. The engine is started, the EOP
// buffer is set, and then each ring gets its MQD, its registers and a test.
int cik_cp_compute_resume(vazodu_device* rdev)
{
    cik_cp_compute_enable(rdev, true);
    wreg_mask(rdev, CP_CPF_DEBUG, 0, CPF_DEBUG_BIT23.mask());

    {
        mutex_guard lock(rdev->srbm_mutex);
        cik_srbm_select(rdev, 0, 0, 0, 0);
        const uint64_t eop = rdev->mec.hpd_eop_gpu_addr >> 8;
        wreg(rdev, CP_HPD_EOP_BASE_ADDR, lo32(eop));
        wreg(rdev, CP_HPD_EOP_BASE_ADDR_HI, hi32(eop));
        wreg(rdev, CP_HPD_EOP_VMID, 0);
        wreg(rdev, CP_HPD_EOP_CONTROL,
             (rreg(rdev, CP_HPD_EOP_CONTROL) & ~EOP_SIZE.mask()) | EOP_SIZE_LOG2_DWORDS_LESS_1);
    }

    for (uint32_t i : COMPUTE_RINGS) {
        vazodu_ring* ring = &rdev->ring[i];
        void* cpu = nullptr;
        bool create_failed = false;
        int r = open_gtt_buffer(rdev, &ring->mqd_obj, MQD_BYTES, "cik_cp_compute_resume", "MQD", &ring->mqd_gpu_addr,
                                &cpu, &create_failed);
        if (r) {
            // Past creation, a failure halts the engine and releases the MQDs of both rings,
            // including one already running.
            if (!create_failed)
                cik_cp_compute_fini(rdev);
            return r;
        }
        volatile uint32_t* mqd = static_cast<volatile uint32_t*>(cpu);
        // A reused buffer still holds the previous queue's state, so every dword is cleared before
        // the header and masks are set.
        for (uint32_t k = 0; k < MQD_DWORDS; k++)
            mqd[k] = 0;
        mqd[0] = MQD_HEADER;
        for (uint32_t k : MQD_CU_MASKS)
            mqd[k] = 0xFFFFFFFF;
        {
            // The guard ends with this block, since the pointer getters take the same mutex when
            // writeback is off.
            mutex_guard lock(rdev->srbm_mutex);
            cik_srbm_select(rdev, ring->me, ring->pipe, ring->queue, 0);
            program_queue(rdev, ring, mqd);
            cik_srbm_select(rdev, 0, 0, 0, 0);
        }
        close_gtt_buffer(ring->mqd_obj);

        (void)vazodu_ring_start_test(rdev, i);   // a compute ring that fails stays down alone
    }
    return 0;
}

// The engine is halted before the MQDs are freed, so it no longer uses their memory.
void cik_cp_compute_fini(vazodu_device* rdev)
{
    cik_cp_compute_enable(rdev, false);
    for (uint32_t i : COMPUTE_RINGS)
        release_buffer(&rdev->ring[i].mqd_obj);
}

// ---- ring pointers ----

uint32_t cik_compute_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // The offset is in bytes and the array in dwords, hence the division by 4. Without writeback
    // the banked register is read under the mutex instead.
    if (rdev->wb.enabled)
        return rdev->wb.wb[ring->rptr_offs / 4];
    mutex_guard lock(rdev->srbm_mutex);
    cik_srbm_select(rdev, ring->me, ring->pipe, ring->queue, 0);
    const uint32_t rptr = rreg(rdev, CP_HQD_PQ_RPTR);
    cik_srbm_select(rdev, 0, 0, 0, 0);
    return rptr;
}

uint32_t cik_compute_get_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    if (rdev->wb.enabled)
        return rdev->wb.wb[ring->wptr_offs / 4];
    mutex_guard lock(rdev->srbm_mutex);
    cik_srbm_select(rdev, ring->me, ring->pipe, ring->queue, 0);
    const uint32_t wptr = rreg(rdev, CP_HQD_PQ_WPTR);
    cik_srbm_select(rdev, 0, 0, 0, 0);
    return wptr;
}

void cik_compute_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // The writeback slot is updated before the doorbell rings, so the engine finds the new value
    // there once it is woken.
    rdev->wb.wb[ring->wptr_offs / 4] = ring->wptr;
    const vazodu_doorbell& db = rdev->doorbell;
    // With an index out of range or no mapped aperture the slot above is already updated, but the
    // queue is not kicked.
    if (ring->doorbell_index >= db.num_doorbells || !db.ptr) {
        print_log("DRM Error writing beyond doorbell aperture: 0x%08x!\n", ring->doorbell_index);
        return;
    }
    writel(ring->wptr, static_cast<uint8_t*>(db.ptr) + size_t(ring->doorbell_index) * 4);
}
