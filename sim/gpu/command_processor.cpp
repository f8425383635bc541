#include "sim/gpu/command_processor.h"

#include <algorithm>

#include "asic/r100/regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/address_space.h"

namespace sim::gpu {

command_processor::command_processor(const char* name, address_space& memory, hooks h)
    : name_(name), memory_(memory), hooks_(std::move(h))
{
}

void command_processor::set_ring(uint64_t gpu_address, uint32_t bytes)
{
    base_ = gpu_address;
    mask_ = bytes >= 8 ? bytes / 4 - 1 : 1;
    rptr_ &= mask_;
    wptr_ &= mask_;
    hung_ = false;
    release_hold();
}

void command_processor::set_rptr(uint32_t dwords)
{
    rptr_ = dwords & mask_;
    release_hold();
}

void command_processor::release_hold()
{
    waiting_ = false;
    held_level_ = 0;
    resuming_ = false;
}

void command_processor::set_rptr_writeback(bool on, uint64_t gpu_address, uint32_t shift)
{
    writeback_ = on;
    writeback_address_ = gpu_address;
    writeback_shift_ = shift;
}

void command_processor::set_wptr(uint32_t dwords)
{
    wptr_ = dwords & mask_;
    run();
}

void command_processor::set_halted(bool halted)
{
    halted_ = halted;
    run();
}

void command_processor::set_stalled(bool stalled)
{
    stalled_ = stalled;
    run();
}

void command_processor::set_power_gated(bool gated)
{
    power_gated_ = gated;
    run();
}

bool command_processor::fetch(uint64_t gpu_address, uint32_t dwords, std::vector<uint32_t>& out)
{
    out.resize(dwords);
    return memory_.read(name_, gpu_address, out.data(), size_t(dwords) * 4, vmid());
}

bool command_processor::read(uint64_t gpu_address, void* dst, size_t n)
{
    return memory_.read_data(name_, gpu_address, dst, n, vmid());
}

bool command_processor::packet_write_register(uint32_t reg, uint32_t value)
{
    const bool guarded = (ib_guard_ && level_ > 0) || (vm_violation_ && in_vm_ib());
    if (guarded && ib_filter_ && !ib_filter_(ib_filter_family_, reg)) {
        memory_.record(name_, reg, access::write, fault_reason::forbidden_register, vmid());
        if (vm_violation_ && in_vm_ib())
            vm_violation_(vm_violation::register_write);
        return false;
    }
    write_register(reg, value);
    return true;
}

bool command_processor::write(uint64_t gpu_address, const void* src, size_t n)
{
    return memory_.write(name_, gpu_address, src, n, vmid());
}

void command_processor::run()
{
    // A packet that writes the write pointer or halts the engine does not run
    // the ring from inside itself; the loop below picks the change up.
    if (running_)
        return;
    running_ = true;
    bool held = false;
    const uint64_t outer_packet = memory_.packet();
    std::vector<uint32_t>& words = words_[0];
    while (!halted_ && !stalled_ && !power_gated_ && !hung_ && rptr_ != wptr_) {
        // An engine held inside its indirect buffers goes back down through
        // the packets that called them to the one it stopped at.
        resuming_ = waiting_ && held_level_ > 0;
        waiting_ = false;
        // The words up to the write pointer, in one or two pieces of the ring.
        const uint32_t avail = (wptr_ - rptr_) & mask_;
        const uint32_t first = std::min(avail, mask_ + 1 - rptr_);
        words.resize(avail);
        bool ok = memory_.read(name_, base_ + uint64_t(rptr_) * 4, words.data(), size_t(first) * 4);
        if (ok && first < avail)
            ok = memory_.read(name_, base_, words.data() + first, size_t(avail - first) * 4);
        if (!ok) {
            hung_ = true;
            break;
        }
        const uint32_t used = execute(words, base_ + uint64_t(rptr_) * 4, true);
        rptr_ = (rptr_ + used) & mask_;
        held = waiting_;
        if (used == 0 || waiting_)
            break;   // a packet not yet whole, or one that must wait
    }
    resuming_ = false;
    // A halted micro engine reports nothing: the driver programs the
    // writeback address while the engine is stopped.
    memory_.set_packet(outer_packet);
    if (!halted_)
        write_back_rptr();
    running_ = false;
    if (held && hooks_.held)
        hooks_.held();
}

void command_processor::write_back_rptr()
{
    if (writeback_)
        memory_.write_back(name_, writeback_address_, rptr_ << writeback_shift_, written_back_);
}

uint32_t command_processor::packet_length(std::span<const uint32_t> words) const
{
    const uint32_t header = words[0];
    if (format_ == packet_format::dma)
        return dma_length_ ? dma_length_(header) : 0;
    if (format_ == packet_format::sdma)
        return sdma_length_ ? sdma_length_(words) : 0;
    if (filler_ && header == filler_)
        return 1;
    const uint32_t type = r600::PACKET_TYPE.get(header);
    if (type != r600::PACKET_TYPE0 && type != r600::PACKET_TYPE2 && type != r600::PACKET_TYPE3)
        return 0;
    return type == r600::PACKET_TYPE2 ? 1 : r600::PACKET_COUNT.get(header) + 2;
}

void command_processor::run_packet(std::span<const uint32_t> packet)
{
    const uint32_t header = packet[0];
    if (format_ == packet_format::dma || format_ == packet_format::sdma) {
        const uint32_t opcode = format_ == packet_format::dma ? header >> 28 : header & 0xFF;
        if (packet_fn fn = type3_[opcode])
            fn(*this, packet);
        else
            unknown_opcode();
        return;
    }
    if (filler_ && header == filler_)
        return;
    const std::span<const uint32_t> payload = packet.subspan(1);
    const uint32_t type = r600::PACKET_TYPE.get(header);
    if (type == r600::PACKET_TYPE0 && pre_r600_type0_) {
        const uint32_t reg = r100::PACKET0_REG.get(header) * 4;
        const uint32_t step = r100::PACKET0_ONE_REG_WR.get(header) ? 0 : 4;
        for (uint32_t i = 0; i < payload.size(); ++i)
            write_register(reg + step * i, payload[i]);
    } else if (type == r600::PACKET_TYPE0) {
        const uint32_t reg = r600::PACKET0_REG.get(header) * 4;
        for (uint32_t i = 0; i < payload.size(); ++i)
            packet_write_register(reg + 4 * i, payload[i]);
    } else if (type == r600::PACKET_TYPE3) {
        if (packet_fn fn = type3_[r600::PACKET3_OPCODE.get(header)])
            fn(*this, payload);
        else
            unknown_opcode();
    }
}

void command_processor::unknown_opcode()
{
    bad_packet();
    if (vm_violation_ && in_vm_ib())
        vm_violation_(vm_violation::unknown_opcode);
}

uint32_t command_processor::execute(std::span<const uint32_t> words, uint64_t gpu_address, bool wraps, uint32_t at)
{
    while (at < words.size() && !halted_ && !hung_) {
        const uint32_t length = packet_length(words.subspan(at));
        // The address of the packet, for the fault record (a ring wraps).
        packet_address_ = wraps ? base_ + uint64_t((rptr_ + at) & mask_) * 4 : gpu_address + uint64_t(at) * 4;
        packet_header_ = words[at];
        memory_.set_packet(packet_address_);
        if (length == 0) {
            // A header of no known packet type: the engine cannot find the
            // next packet. A chip that guards user IBs (vm_violation_)
            // reports it and abandons the IB; anywhere else the engine hangs.
            const bool guarded_ib = vm_violation_ && in_vm_ib();
            unknown_opcode();
            if (!guarded_ib)
                hung_ = true;
            break;
        }
        if (length > words.size() - at) {
            // On the ring the rest may still come (a packet longer than the
            // ring never will); in an indirect buffer it never comes.
            if (!wraps || length > mask_)
                bad_packet();
            if (wraps && length > mask_)
                hung_ = true;
            break;
        }
        skip_ = 0;
        run_packet(words.subspan(at, length));
        // Going back down to a held packet passes through the first packet
        // of each level only; one that did not lead there (the ring changed
        // under the held engine) ends it, and what follows runs afresh.
        resuming_ = false;
        if (waiting_) {
            // The read pointer stays at the packet; an indirect buffer keeps
            // its place at it.
            if (level_ > 0)
                places_[level_].at = at;
            break;
        }
        at += length;
        at += std::min<uint32_t>(skip_, static_cast<uint32_t>(words.size()) - at);
        skip_ = 0;
    }
    return at;
}

void command_processor::indirect_buffer(uint64_t gpu_address, uint32_t dwords, uint32_t vmid)
{
    if (level_ == MAX_LEVEL) {
        bad_packet();
        return;
    }
    const int level = level_ + 1;
    const uint32_t id = level_ == 0 ? vmid : vmid_[level_];
    // Going back down to a held packet, the buffer this level ran is taken
    // up where it stopped, from the words fetched then.
    ib_place& place = places_[level];
    const bool resume = resuming_ && level <= held_level_ && place.gpu_address == gpu_address &&
                        place.dwords == dwords && place.vmid == id;
    if (!resume || level == held_level_)
        resuming_ = false;
    if (!resume)
        place = {gpu_address, dwords, id, 0};
    std::vector<uint32_t>& words = words_[level];
    vmid_[level] = id;
    const uint64_t caller = packet_address_;
    const uint32_t caller_header = packet_header_;
    ++level_;
    if (resume || fetch(gpu_address, dwords, words))
        execute(words, gpu_address, false, place.at);
    // else the fault is recorded; the buffer is skipped
    --level_;
    packet_address_ = caller;
    packet_header_ = caller_header;
    memory_.set_packet(caller);
}

void command_processor::copy(uint64_t src, uint64_t dst, uint64_t bytes)
{
    uint8_t buffer[4096];
    while (bytes) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof buffer));
        if (read(src, buffer, piece))
            write(dst, buffer, piece);
        src += piece;
        dst += piece;
        bytes -= piece;
    }
}

bool command_processor::read_range(uint64_t gpu_address, uint64_t bytes)
{
    uint8_t buffer[4096];
    while (bytes) {
        const uint64_t piece = std::min<uint64_t>(bytes, sizeof buffer - gpu_address % sizeof buffer);
        if (!read(gpu_address, buffer, piece))
            return false;
        gpu_address += piece;
        bytes -= piece;
    }
    return true;
}

void command_processor::semaphore_signal(uint64_t gpu_address)
{
    uint32_t count = 0;
    if (!read(gpu_address, &count, sizeof count))
        return;
    ++count;
    if (write(gpu_address, &count, sizeof count) && hooks_.signalled)
        hooks_.signalled();
}

void command_processor::semaphore_wait(uint64_t gpu_address)
{
    uint32_t count = 0;
    if (!read(gpu_address, &count, sizeof count))
        return;   // a semaphore nobody can reach never holds the engine
    if (!count)
        return hold();
    --count;
    write(gpu_address, &count, sizeof count);
}

void command_processor::hold()
{
    waiting_ = true;
    held_level_ = level_;
}

bool command_processor::operand_read(uint64_t reg, uint32_t* value)
{
    if (reg >= register_bytes_ || register_bytes_ - reg < 4) {
        bad_packet();
        return false;
    }
    *value = read_register(static_cast<uint32_t>(reg));
    return true;
}

bool command_processor::operand_write(uint64_t reg, uint32_t value)
{
    if (reg >= register_bytes_ || register_bytes_ - reg < 4) {
        bad_packet();
        return false;
    }
    return packet_write_register(static_cast<uint32_t>(reg), value);
}

void command_processor::bad_packet()
{
    const uint32_t opcode = format_ == packet_format::dma    ? packet_header_ >> 28
                            : format_ == packet_format::sdma ? packet_header_ & 0xFF
                                                             : r600::PACKET3_OPCODE.get(packet_header_);
    memory_.record_gap({name_, packet_address_, packet_header_, opcode, vmid()});
}

void command_processor::operation_not_run(const char* what)
{
    const bool in_packet = running_ || level_ > 0;
    memory_.record_gap({name_, in_packet ? packet_address_ : 0, in_packet ? packet_header_ : 0, 0,
                        in_packet ? vmid() : 0, what});
}

// ---- the common packets ----

namespace {

void nop(command_processor&, std::span<const uint32_t>) {}

void indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    cp.indirect_buffer(r600::address_of(p[0], p[1]), r600::IB_SIZE.get(p[2]));
}

void mem_write(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const uint32_t data[2] = {p[2], p[3]};
    cp.write(r600::address_of(p[0], p[1]), data, r600::MEM_WRITE_32_BITS.get(p[1]) ? 4 : 8);
}

void event_write_eop(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    const uint32_t data[2] = {p[3], p[4]};
    switch (r600::EOP_DATA_SEL.get(p[2])) {
    case r600::EOP_DATA_SEL_NONE:
        break;
    case r600::EOP_DATA_SEL_32:
        cp.write(r600::address_of(p[1], p[2]), data, 4);
        break;
    case r600::EOP_DATA_SEL_64:
        cp.write(r600::address_of(p[1], p[2]), data, 8);
        break;
    default:
        return cp.bad_packet();
    }
    // The interrupt follows the write, so whoever it wakes finds the value.
    if (r600::EOP_INT_SEL.get(p[2]))
        cp.interrupt(cp_interrupt::end_of_pipe);
}

void cp_dma(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    const uint64_t src = p[0] | uint64_t(r600::PACKET_ADDRESS_HI.get(p[1])) << 32;
    const uint64_t dst = p[2] | uint64_t(r600::PACKET_ADDRESS_HI.get(p[3])) << 32;
    cp.copy(src, dst, r600::CP_DMA_BYTE_COUNT.get(p[4]));
}

void set_config_reg(command_processor& cp, std::span<const uint32_t> p)
{
    set_register_run(cp, r600::SET_CONFIG_REG_BASE, p);
}

}  // namespace

void set_register_run(command_processor& cp, uint64_t base, std::span<const uint32_t> p)
{
    // A count of 0 carries the offset alone and writes nothing.
    if (p.empty())
        return cp.bad_packet();
    // Decoded 64 bits wide, as the checker tests it: an offset past the
    // register space never aliases a register inside it.
    const uint64_t first = base + uint64_t(p[0]) * 4;
    for (size_t i = 1; i < p.size(); ++i) {
        const uint64_t reg = first + 4 * (i - 1);
        if (reg > UINT32_MAX)
            return cp.bad_packet();
        cp.packet_write_register(static_cast<uint32_t>(reg), p[i]);
    }
}

void add_common_packets(command_processor& cp)
{
    cp.set_packet(r600::PACKET3_NOP, nop);
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(r600::PACKET3_MEM_WRITE, mem_write);
    cp.set_packet(r600::PACKET3_EVENT_WRITE_EOP, event_write_eop);
    cp.set_packet(r600::PACKET3_CP_DMA, cp_dma);
    cp.set_packet(r600::PACKET3_SET_CONFIG_REG, set_config_reg);
}

}  // namespace sim::gpu
