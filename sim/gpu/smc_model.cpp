/*
 * Serves an SMC's register interface from host memory. The window turns accesses to its data
 * register into loads and stores in the shared smc_memory, and the mailbox turns a message write
 * into a log entry and an answer. Both installers capture the memory that attach() made, so
 * attach() has to run first. The SRAM and log queries hold the model lock and return copies, and
 * they need the device too; the knobs work before there is one.
 */
#include "sim/gpu/smc_model.h"

#include <algorithm>

namespace sim::gpu {

namespace {

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void smc_model::refuse(uint16_t message)
{
    auto lock = knob_lock();
    refused_.push_back(message);
}

void smc_model::set_silent(bool silent)
{
    auto lock = knob_lock();
    silent_ = silent;
}

bool smc_model::refused(uint16_t message) const
{
    return std::find(refused_.begin(), refused_.end(), message) != refused_.end();
}

void smc_model::install_window(register_file& r, const smc_sram_window& w,
                               std::function<void(uint32_t)> before_store)
{
    // Fetched before the new handlers are registered: looked up later, they would be the window's
    // own, and an index from registers_from on would call itself.
    const register_file::read_fn passed_read = r.read_handler(w.window.data);
    const register_file::write_fn passed_write = r.write_handler(w.window.data);
    const std::shared_ptr<smc_memory> mem = memory_;
    auto word = [mem](uint32_t index) -> uint8_t* {
        // Index 0x1003 reaches the word at 0x1000. The sum is 64-bit because 0xFFFFFFFC + 4 would
        // wrap to 0 and pass the check.
        const uint32_t at = index & ~3u;
        return uint64_t(at) + 4 <= mem->sram.size() ? &mem->sram[at] : nullptr;
    };
    // Runs after register accesses and faulted ones as well, and steps the index as written,
    // without aligning it.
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
    r.on_write(w.window.data, [&r, w, mem, word, before_store, passed_write, advance](uint32_t v) {
        const uint32_t index = r.get(w.window.index);
        if (index >= w.registers_from) {
            if (passed_write)
                passed_write(v);
            else
                r.set(w.window.data, v);
        } else if (uint8_t* p = word(index)) {
            // Called while SRAM still holds the old word.
            if (before_store)
                before_store(index & ~3u);
            // The top byte goes first, matching be32: 0x11223344 is stored as 11 22 33 44.
            for (int i = 0; i < 4; ++i)
                p[i] = uint8_t(v >> (24 - 8 * i));
        } else {
            mem->faults.push_back({index, "outside SRAM"});
        }
        advance();
    });
}

void smc_model::install_mailbox(register_file& r, const smc_mailbox& m,
                                std::function<uint32_t(uint16_t, uint32_t)> answer)
{
    const std::shared_ptr<smc_memory> mem = memory_;
    r.on_write(m.message, [this, &r, m, mem, answer](uint32_t v) {
        const uint16_t id = uint16_t(m.message_id.get(v));
        const uint32_t argument = r.get(m.argument);
        r.set(m.message, v);
        // Zeroed before the silent check, so an unanswered message leaves 0 instead of the
        // previous answer.
        r.set(m.response, 0);
        mem->messages.push_back({id, argument});
        if (!silent_)
            r.set(m.response, answer(id, argument));
    });
}

std::vector<uint8_t> smc_model::sram(uint32_t address, uint32_t bytes) const
{
    auto lock = device_->model_lock();
    const std::vector<uint8_t>& m = memory_->sram;
    const size_t from = std::min<size_t>(address, m.size());
    // A range past the end is cut short: with 0x20000 bytes of SRAM, 0x20 bytes from 0x1FFF0 yield
    // 16, and a start beyond the end yields none.
    const size_t end = size_t(std::min<uint64_t>(m.size(), uint64_t(from) + bytes));
    return {m.begin() + from, m.begin() + end};
}

uint32_t smc_model::sram_dword(uint32_t address) const
{
    auto lock = device_->model_lock();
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

}  // namespace sim::gpu
