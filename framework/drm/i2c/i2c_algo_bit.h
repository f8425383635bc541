// The bit-banging I2C algorithm: software drives SCL and SDA through the
// owner's pin operations (open drain: writing 1 releases the line).
#pragma once

#include <cstdint>

#include "framework/drm/i2c/i2c_core.h"

struct i2c_bit_data {
    void* data;   // the owner's pin context, passed to every pin operation
    void (*setsda)(void* data, int state);
    void (*setscl)(void* data, int state);
    int (*getsda)(void* data);
    int (*getscl)(void* data);   // NULL when SCL cannot be read back
    int (*pre_xfer)(i2c_adapter* adap);
    void (*post_xfer)(i2c_adapter* adap);
    int32_t udelay;     // bit time in microseconds
    uint32_t timeout;   // ticks to wait for a stretched clock
};

extern const i2c_algorithm i2c_bit_algo;

inline constexpr uint32_t I2C_BIT_FUNCTIONALITY =
    I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR | I2C_FUNC_PROTOCOL_MANGLING | I2C_FUNC_SMBUS_PEC | I2C_FUNC_NOSTART |
    I2C_FUNC_SMBUS_EMUL;
static_assert(I2C_BIT_FUNCTIONALITY == 0x0FFF801F);

int __i2c_bit_add_bus(i2c_adapter* adap);
uint32_t i2c_bit_functionality(i2c_adapter* adap);
int i2c_bit_xfer(i2c_adapter* adap, i2c_msg* msgs, int num);
