// The i2c buses and GPIO pins of an ATOM board, and the i2c algorithm that
// runs transfers through the BIOS's hardware-assisted i2c command table.
#pragma once

#include <cstdint>

#include "display/atom/object_info.h"
#include "display/i2c.h"

struct vazodu_device;

vazodu_i2c_bus_record vazodu_atom_i2c_record_from_gpio(const atom_gpio_i2c_entry& entry);
// The bus of i2c id `id` (all zero and invalid when data table 10 has none).
vazodu_i2c_bus_record vazodu_atom_lookup_i2c_by_id(vazodu_device* rdev, uint8_t id);
// One channel per usable entry of data table 10, entry i in slot i.
void vazodu_atom_i2c_init(vazodu_device* rdev);

// Transfers through command table 54: one transaction moves a write of up
// to 3 bytes or a read of up to 255.
extern const i2c_algorithm atombios_i2c_algorithm;
int atombios_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num);
uint32_t atombios_i2c_func(i2c_adapter* adap);
// 0, -EIO (the table reports a failure) or -EINVAL (a write of more than 3 bytes).
int atombios_i2c_transaction(vazodu_i2c_channel* chan, uint8_t slave_addr, uint8_t flags, uint8_t* buf,
                             uint8_t num);
