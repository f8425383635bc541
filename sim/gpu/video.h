// The video engines of the chip and the PLL that clocks them:
// - UVD (families 36-55 and 57-61): a VCPU that boots when let out of reset,
//   clocked and with its soft reset released, from the family's firmware
//   image seen through its first cache window; its ring runs register writes,
//   IBs, semaphores and VCPU commands. From an IB, command 0 reads a message
//   into the session table (create, decode, destroy) and commands 1-3 make
//   the decode write its DPB, target and feedback buffers; from the ring,
//   command 0 stores the fence value and command 2 raises source 124.
//   Where the chip's power controller powers the block off (the KV SMU),
//   the VCPU stops and the block is back in its power-on hold; powered on
//   again it runs only once the driver starts it anew.
// - VCE (families 51-55 and 57-61): an ECPU that comes up after its reset
//   pulse when its windows hold a valid image, and its two rings.
// - The UPLL control registers: a control request is acknowledged at once,
//   unless a test withholds the acknowledge.
// The device adds this part itself to every chip; its state (sessions, what
// the engines wrote) starts afresh at each reset, its knobs stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

struct uvd_session {
    uint32_t handle;
    uint32_t stream_type;
    uint32_t width, height;
    uint32_t decodes;              // decode messages run on it
};

struct vce_session {
    uint32_t handle;
    uint32_t image_bytes;          // of one picture, from the create command
    uint32_t encodes;
};

class video_engines : public part {
public:
    static constexpr const char* PART = "video";

    void install(device& d) override;

    // ---- knobs (kept across resets) ----
    // The VCPU never starts running (a dead UVD).
    void set_vcpu_dead(bool dead) { vcpu_dead_ = dead; }
    // The ECPU never reports its firmware loaded.
    void set_ecpu_dead(bool dead) { ecpu_dead_ = dead; }
    // The first generation's firmware check reports done without "passed".
    void set_vce_firmware_rejected(bool rejected) { vce_fw_rejected_ = rejected; }
    // The UPLL leaves its control requests unacknowledged.
    void set_upll_ack_withheld(bool withheld) { upll_ack_withheld_ = withheld; }

    // ---- what the engines did ----
    bool vcpu_running() const;
    bool ecpu_running() const;
    std::vector<uvd_session> uvd_sessions() const;
    std::vector<vce_session> vce_sessions() const;
    // Register writes that reached a UPLL control register with the request bit.
    uint32_t upll_requests() const;

    // ---- power, as the chip's power controller switches it ----
    void set_uvd_powered(bool on);
    bool uvd_powered() const;

    struct state;

private:
    bool vcpu_dead_ = false;
    bool ecpu_dead_ = false;
    bool vce_fw_rejected_ = false;
    bool upll_ack_withheld_ = false;
    device* device_ = nullptr;
    std::shared_ptr<state> state_;
};

// What the engines hold between resets of the chip.
struct video_engines::state {
    bool uvd_powered = true;
    std::function<void()> uvd_power_changed;   // set by the UVD while it is installed
    bool vcpu_running = false;
    int uvd_ib_depth = 0;          // > 0 while the VCPU runs an IB
    std::vector<uvd_session> uvd_sessions;
    bool ecpu_running = false;
    std::vector<vce_session> vce_sessions;
    uint32_t upll_requests = 0;
};

// The part of a device (every device has one).
video_engines& video_of(device& d);

// Installed by the part: UVD, VCE and the UPLL (sim/gpu/uvd.cpp, vce.cpp, upll.cpp).
void install_uvd(device& d, video_engines::state& s, const bool& dead);
void install_vce(device& d, video_engines::state& s, const bool& dead, const bool& rejected);
void install_upll(device& d, video_engines::state& s, const bool& withheld);

}  // namespace sim::gpu
