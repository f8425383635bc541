// What the SMC models of the Southern and Sea Islands chips share (the SI
// SMC, the CI SMC, the KV SMU): big-endian SRAM behind an index/data window
// with an auto-increment bit, a mailbox whose every post zeroes the answer,
// the log of the messages posted and of the accesses the SMC did not allow,
// and the knobs that make it refuse a message or keep silent. Each model
// adds its firmware's own state and answers on top.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/reg.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

// A message as an SMC took it, and an access through its window that it did
// not allow.
struct smc_message {
    uint16_t id;
    uint32_t argument;           // the argument register when the message was written
    bool operator==(const smc_message&) const = default;
};
struct smc_fault {
    uint32_t address;
    std::string what;
};

// What the SMC models keep besides their firmware's own state: SRAM, the
// messages sent and the faults.
struct smc_memory {
    // What SRAM holds at power-on: not zero, so that a table the driver did
    // not write is seen.
    static constexpr uint8_t POWER_ON_FILL = 0xA5;
    explicit smc_memory(uint32_t bytes) : sram(bytes, POWER_ON_FILL) {}
    std::vector<uint8_t> sram;
    std::vector<smc_message> messages;
    std::vector<smc_fault> faults;
};

// The SRAM window of an SMC: an index below `registers_from`
// reaches the big-endian SRAM word at index & ~3, an index from it on goes
// where it went before; the access-control bit moves the index on by 4
// after each data access.
struct smc_sram_window {
    index_data window;
    reg32 access_cntl;
    field auto_increment;
    uint32_t registers_from;
};

// The level an SMC's firmware runs among those `enabled` (bit n: level n):
// the lowest, or the highest when the load asks for it; `none` when no
// level is enabled.
inline uint32_t smc_pick_level(uint32_t enabled, bool high_load, uint32_t none)
{
    if (!enabled)
        return none;
    return high_load ? 31 - uint32_t(__builtin_clz(enabled)) : uint32_t(__builtin_ctz(enabled));
}

// Where a message reaches an SMC: the id written to `message` zeroes the
// answer in `response`, and the `argument` register as it stood goes into
// the log with it.
struct smc_mailbox {
    reg32 message;
    field message_id;
    reg32 response;
    reg32 argument;
};

class smc_model : public part {
public:
    // ---- knobs (kept across resets) ----
    // The SMC answers 0xFF to this message and ignores it.
    void refuse(uint16_t message);
    // A running SMC takes messages but never answers one.
    void set_silent(bool silent);

    // ---- what the SMC holds and did ----
    std::vector<uint8_t> sram(uint32_t address, uint32_t bytes) const;
    uint32_t sram_dword(uint32_t address) const;
    std::vector<smc_message> messages() const;
    std::vector<smc_fault> faults() const;

protected:
    // Attaches the model to the device with its firmware's state fresh, SRAM
    // and logs included.
    template <typename State>
    std::shared_ptr<State> attach(device& d)
    {
        device_ = &d;
        auto st = std::make_shared<State>();
        memory_ = st;
        return st;
    }
    // Held while a knob changes (no device yet: nothing to hold).
    std::unique_lock<std::recursive_mutex> knob_lock() const
    {
        return device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    }
    // The window over `memory_`: an access past the SRAM is an "outside
    // SRAM" fault; `before_store` (when given) sees each SRAM word's address
    // before it is written.
    void install_window(register_file& r, const smc_sram_window& w, std::function<void(uint32_t)> before_store);
    // The mailbox: each message is logged and zeroes the answer; then, unless
    // the SMC keeps silent, what `answer` returns for it (0: none) lands in
    // the response register.
    void install_mailbox(register_file& r, const smc_mailbox& m,
                         std::function<uint32_t(uint16_t id, uint32_t argument)> answer);
    bool refused(uint16_t message) const;

    device* device_ = nullptr;
    bool silent_ = false;
    std::shared_ptr<smc_memory> memory_;

private:
    std::vector<uint16_t> refused_;
};

}  // namespace sim::gpu
