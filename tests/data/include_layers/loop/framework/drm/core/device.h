#include "framework/drm/modeset/crtc.h"
