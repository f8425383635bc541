// The console framebuffer on the boot mode. Its helper, framebuffer object
// and take-over join with the console; until then the set-up has nothing to
// create.
#include "display/outputs.h"

int vazodu_fbdev_init(vazodu_device*)
{
    return 0;
}
