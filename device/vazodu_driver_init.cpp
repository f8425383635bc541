// STAND-IN until the device core lands: finds no GPU, so the start-up ends
// with its "no device" path. The device core replaces this file.
#include "device/vazodu_driver_init.h"

#include "host/lib/errno.h"

int vazodu_driver_init()
{
    return -ENODEV;
}
