// The KV SMC (KAVERI, KABINI, MULLINS) as the power management reaches it:
// the mailbox with its argument, the enabled engine-clock level query, and
// its SRAM through the index/data window (a dword read and a big-endian
// byte copy, both bounded by a limit). Every window access runs with
// interrupts off: the index is shared with every SMC register access.
#pragma once

#include <cstdint>

struct vazodu_device;

enum kv_smc_message : uint16_t {
    KV_SMC_MSG_NO_FORCED_LEVEL = 65,            // KABINI, MULLINS
    KV_SMC_MSG_ENABLE_CAC = 83,
    KV_SMC_MSG_DISABLE_CAC = 84,
    KV_SMC_MSG_UVD_POWER_OFF = 96,
    KV_SMC_MSG_UVD_POWER_ON = 97,
    KV_SMC_MSG_ENABLE_ULV = 98,
    KV_SMC_MSG_DISABLE_ULV = 99,
    KV_SMC_MSG_FORCE_LEVEL = 260,               // argument: level index (KABINI, MULLINS)
    KV_SMC_MSG_ENABLE_BAPM = 288,
    KV_SMC_MSG_DISABLE_BAPM = 289,
    KV_SMC_MSG_UVD_DPM_SET_ENABLED_MASK = 301,  // argument: level mask
    KV_SMC_MSG_ACP_DPM_SET_ENABLED_MASK = 303,  // argument: level mask
    KV_SMC_MSG_ENABLE_NB_DPM = 320,
    KV_SMC_MSG_DISABLE_NB_DPM = 321,
    KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK = 325, // argument: level mask
    KV_SMC_MSG_ENABLE_SCLK_DPM = 334,
    KV_SMC_MSG_DISABLE_SCLK_DPM = 335,
    KV_SMC_MSG_ENABLE_UVD_DPM = 340,
    KV_SMC_MSG_DISABLE_UVD_DPM = 341,
    KV_SMC_MSG_ENABLE_SAMU_DPM = 342,
    KV_SMC_MSG_DISABLE_SAMU_DPM = 343,
    KV_SMC_MSG_ENABLE_ACP_DPM = 344,
    KV_SMC_MSG_DISABLE_ACP_DPM = 345,
    KV_SMC_MSG_ENABLE_VCE_DPM = 346,
    KV_SMC_MSG_DISABLE_VCE_DPM = 347,
    KV_SMC_MSG_GET_SCLK_ENABLED_MASK = 354,     // the mask lands in SMC 0x80000068
    KV_SMC_MSG_FREEZE_SCLK_DPM = 393,           // KAVERI: while the table is rewritten
    KV_SMC_MSG_UNFREEZE_SCLK_DPM = 394,
};

// 0 when the firmware answered 1; -22 for any other answer (0xFE unknown,
// 0xFF failed) and when it did not answer within the device time-out.
int kv_smc_send_message(vazodu_device* rdev, uint16_t id);
// The argument register, then the message.
int kv_smc_send_message_arg(vazodu_device* rdev, uint16_t id, uint32_t argument);
// The engine-clock levels the firmware has enabled; the mask is left alone
// when the query fails.
int kv_smc_get_enabled_mask(vazodu_device* rdev, uint32_t* mask);
int kv_smc_set_dpm(vazodu_device* rdev, bool enable);
int kv_smc_bapm_enable(vazodu_device* rdev, bool enable);

// The word as the SMC holds it; -22 for an address not a multiple of 4 or
// one whose word passes `limit` (address + 3 above it).
int kv_smc_read_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit);
// `byte_count` bytes in big-endian order from any SRAM address: a partial
// first and last word keep their other bytes. -22 with nothing written when
// the copy's end passes `limit`; with a limit that is not a multiple of 4,
// -22 at the first word reaching past it, the words before it written.
int kv_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit);
