// I2C adapters, messages and clients, and the transfer entry point with its
// retry rule. Bus algorithms (bit-banging, I2C over DisplayPort AUX, I2C over
// MST sideband) plug in through i2c_algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

struct i2c_adapter;

// Message flags.
enum : uint16_t {
    I2C_M_RD = 0x0001,
    I2C_M_TEN = 0x0010,
    I2C_M_RECV_LEN = 0x0400,
    I2C_M_NO_RD_ACK = 0x0800,
    I2C_M_IGNORE_NAK = 0x1000,
    I2C_M_REV_DIR_ADDR = 0x2000,
    I2C_M_NOSTART = 0x4000,
};

inline constexpr uint32_t I2C_CLASS_DDC = 8;
// Longest SMBus block (the length byte excluded).
inline constexpr uint32_t I2C_SMBUS_BLOCK_MAX = 32;

// Functionality bits.
enum : uint32_t {
    I2C_FUNC_I2C = 0x00000001,
    I2C_FUNC_10BIT_ADDR = 0x00000002,
    I2C_FUNC_PROTOCOL_MANGLING = 0x00000004,
    I2C_FUNC_SMBUS_PEC = 0x00000008,
    I2C_FUNC_NOSTART = 0x00000010,
    I2C_FUNC_SMBUS_EMUL = 0x0FFF8008,   // the SMBus transfers an i2c master emulates, PEC included
};

struct i2c_msg {
    uint16_t addr;
    uint16_t flags;
    uint16_t len;
    uint8_t* buf;
};
static_assert(offsetof(i2c_msg, buf) == 8);

struct i2c_algorithm {
    // Messages done or a negative error; -EAGAIN asks for a retry.
    int (*master_xfer)(i2c_adapter* adap, i2c_msg* msgs, int num);
    void* smbus_xfer;
    uint32_t (*functionality)(i2c_adapter* adap);
};

inline constexpr size_t I2C_NAME_SIZE = 48;

struct i2c_adapter {
    void* owner;
    uint32_t class_;
    const i2c_algorithm* algo;
    void* algo_data;
    uint32_t timeout;   // ticks
    int32_t retries;
    void* parent;
    char name[I2C_NAME_SIZE];
};

inline constexpr size_t I2C_CLIENT_NAME_SIZE = 20;

struct i2c_board_info {
    char type[I2C_CLIENT_NAME_SIZE];
    uint16_t flags;
    uint16_t addr;
    void* platform_data;
};

struct i2c_client {
    uint16_t flags;
    uint16_t addr;
    char name[I2C_CLIENT_NAME_SIZE];
    i2c_adapter* adapter;
    void* platform_data;
};

int i2c_transfer(i2c_adapter* adap, i2c_msg* msgs, int num);
// A zeroed client for the board info on the adapter; NULL when out of memory.
i2c_client* i2c_new_client(i2c_adapter* adap, const i2c_board_info* info);
