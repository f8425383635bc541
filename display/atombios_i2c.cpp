// Stand-in until the BIOS's i2c command table is driven here: no transfer.
#include <cerrno>

#include "display/i2c.h"

namespace {
int atombios_i2c_xfer(i2c_adapter*, i2c_msg*, int) { return -EOPNOTSUPP; }
uint32_t atombios_i2c_func(i2c_adapter*) { return 0; }
}  // namespace

const i2c_algorithm atombios_i2c_algorithm = {atombios_i2c_xfer, nullptr, atombios_i2c_func};
