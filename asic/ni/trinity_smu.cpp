// TRINITY's SMU lock and mailbox. A message is written without clearing the
// response first: the firmware clears it when it takes the message.
#include "asic/ni/trinity_smu.h"

#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"
#include "host/time.h"

using namespace trinity_smu;

namespace {

constexpr reg32 SMU_LOCK{LOCK_REG};
constexpr field LOCK_GRANTED{0, 16};
constexpr reg32 SMU_MESSAGE{MESSAGE_REG};
constexpr reg32 SMU_RESPONSE{RESPONSE_REG};

// The argument must be in its register before the message is written, since the firmware may act
// on the message at once. Sending another message that takes an argument overwrites it.
int send_with_argument(vazodu_device* rdev, uint32_t id, uint32_t argument)
{
    trinity_smc_wreg(rdev, SMC_ARGUMENT, argument);
    return trinity_smu_send_message(rdev, id);
}

}  // namespace

void trinity_smu_lock(vazodu_device* rdev)
{
    wreg(rdev, SMU_LOCK, 1);
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        // The whole 16-bit field must equal 1; any other nonzero value keeps the loop polling.
        if (LOCK_GRANTED.get(rreg(rdev, SMU_LOCK)) == 1)
            return;
        delay_us(1);
    }
}

void trinity_smu_unlock(vazodu_device* rdev)
{
    wreg(rdev, SMU_LOCK, 0);
}

int trinity_smu_send_message(vazodu_device* rdev, uint32_t id)
{
    wreg(rdev, SMU_MESSAGE, id);
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rreg(rdev, SMU_RESPONSE))
            break;
        delay_us(1);
    }
    // Read again after the loop, so an answer that lands during the last delay still counts. After
    // a time-out this is normally still 0, which matches neither error below and ends in the final
    // -EINVAL without a log line.
    const uint32_t response = rreg(rdev, SMU_RESPONSE);
    if (response == RESPONSE_FAILED) {
        print_log("DRM Error SMC failed to handle the message!\n");
        return -EINVAL;
    }
    if (response == RESPONSE_UNKNOWN) {
        print_log("DRM Error Unknown SMC message!\n");
        return -EINVAL;
    }
    // A message never answered did not take effect either.
    return response == RESPONSE_DONE ? 0 : -EINVAL;
}

int trinity_smu_unforce_levels(vazodu_device* rdev)
{
    return trinity_smu_send_message(rdev, MSG_UNFORCE_LEVELS);
}

int trinity_smu_dpm_config(vazodu_device* rdev, bool enable)
{
    return send_with_argument(rdev, MSG_DPM_CONFIG, enable ? 1 : 0);
}

int trinity_smu_force_level(vazodu_device* rdev, uint32_t level)
{
    // The level is passed on unchanged; if the firmware refuses it, the caller gets -EINVAL.
    return send_with_argument(rdev, MSG_FORCE_LEVEL, level);
}

int trinity_smu_disable_levels(vazodu_device* rdev, uint32_t n)
{
    return send_with_argument(rdev, MSG_DISABLE_LEVELS, n);
}

int trinity_smu_bapm(vazodu_device* rdev, bool enable)
{
    // On and off are separate messages here, so SMC_ARGUMENT is left untouched, unlike
    // trinity_smu_dpm_config, which sends one message with 1 or 0.
    return trinity_smu_send_message(rdev, enable ? MSG_BAPM_ON : MSG_BAPM_OFF);
}

int trinity_smu_uvd_dpm_config(vazodu_device* rdev)
{
    return trinity_smu_send_message(rdev, MSG_UVD_DPM_CONFIG);
}
