// A floor header that reaches up into the framework.
#include "framework/drm_thing.h"
