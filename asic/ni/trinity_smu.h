// TRINITY's SMU from the host: the hardware lock the driver shares with the
// firmware, and the message mailbox whose argument travels in an SMC
// register. The DPM of the family is the only caller.
#pragma once

#include <cstdint>

struct vazodu_device;

namespace trinity_smu {

// The lock: granted when bits 15:0 read 1.
inline constexpr uint32_t LOCK_REG = 0x220;
inline constexpr uint32_t MESSAGE_REG = 0x22C;
// 0 no answer yet, 1 done, 0xfe unknown message, 0xff failed.
inline constexpr uint32_t RESPONSE_REG = 0x230;
inline constexpr uint32_t RESPONSE_DONE = 1;
inline constexpr uint32_t RESPONSE_UNKNOWN = 0xFE;
inline constexpr uint32_t RESPONSE_FAILED = 0xFF;
// SMC register: the argument of the next message that takes one.
inline constexpr uint32_t SMC_ARGUMENT = 0xE0003040;

inline constexpr uint32_t MSG_UNFORCE_LEVELS = 0x41;
inline constexpr uint32_t MSG_DPM_CONFIG = 0x102;
inline constexpr uint32_t MSG_FORCE_LEVEL = 0x104;
inline constexpr uint32_t MSG_DISABLE_LEVELS = 0x112;
inline constexpr uint32_t MSG_BAPM_ON = 0x120;
inline constexpr uint32_t MSG_BAPM_OFF = 0x121;
inline constexpr uint32_t MSG_UVD_DPM_CONFIG = 0x124;

}  // namespace trinity_smu

// Taking the lock waits at most the device's time-out and goes on without
// it: the firmware holding it that long is stuck, and DPM must still be
// able to stop.
void trinity_smu_lock(vazodu_device* rdev);
void trinity_smu_unlock(vazodu_device* rdev);
// 0 only for an answer of 1; a time-out, a refusal and an unknown message
// are -EINVAL.
int trinity_smu_send_message(vazodu_device* rdev, uint32_t id);

int trinity_smu_unforce_levels(vazodu_device* rdev);
int trinity_smu_dpm_config(vazodu_device* rdev, bool enable);
int trinity_smu_force_level(vazodu_device* rdev, uint32_t level);
// Disables the top n levels; 0 enables them all.
int trinity_smu_disable_levels(vazodu_device* rdev, uint32_t n);
int trinity_smu_bapm(vazodu_device* rdev, bool enable);
int trinity_smu_uvd_dpm_config(vazodu_device* rdev);
