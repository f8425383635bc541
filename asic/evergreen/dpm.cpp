// The Evergreen DPM record's accessor.
#include "asic/evergreen/dpm.h"

evergreen_power_info *evergreen_get_pi(vazodu_device *rdev) {
  return static_cast<evergreen_power_info *>(rdev->pm.dpm.priv);
}
