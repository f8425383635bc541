// Stand-ins for the console's connector list until the console code joins;
// the MST glue calls them in its order.
#include "display/atombios_dig.h"

void vazodu_fbdev_add_connector(vazodu_device*, drm_connector*) {}
void vazodu_fbdev_remove_connector(vazodu_device*, drm_connector*) {}
