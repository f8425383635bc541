#include "framework/drm/core/device.h"
