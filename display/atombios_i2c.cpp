/*
 * Turns the video BIOS's GPIO/I2C table entries into bus records and channels, and carries I2C
 * messages over those buses by running a firmware command table. At init, table entries become
 * records, and the valid ones become channels in the device's bus array. At transfer time,
 * messages are cut into pieces that fit the parameter block, and each piece is one run of the
 * command table under both the channel's mutex and the scratch mutex. Written bytes travel inside
 * the parameter block, while read bytes come back through the scratch buffer shared by the whole
 * interpreter context.
 */
#include "display/atombios_i2c.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/atom_outputs.h"
#include "display/atom/data_table.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

constexpr uint8_t ATOM_HW_I2C_CAPABLE = 0x80;
constexpr uint8_t ATOM_MM_I2C_ID = 0xA0;

// Command table 54's parameter block.
struct hw_i2c_params {
    uint8_t speed_khz;        // in
    uint8_t data_or_status;   // in: first byte of a write; out: 1 = success
    uint8_t data[2];          // in: the next bytes of a write
    uint8_t write;            // 1 write, 0 read
    uint8_t count;            // write: bytes after the first; read: bytes to read
    uint8_t slave_addr;       // 7-bit address << 1
    uint8_t line;             // the bus's i2c id
};
// The block is handed to the interpreter as raw bytes, so its layout must stay exactly this size.
static_assert(sizeof(hw_i2c_params) == 8);
constexpr uint8_t HW_I2C_SPEED_KHZ = 50;
constexpr uint8_t HW_I2C_STATUS_SUCCESS = 1;
constexpr uint32_t HW_I2C_MAX_WRITE = 3;
constexpr uint32_t HW_I2C_MAX_READ = 255;
// Plain i2c and the SMBus transfers the algorithm emulates.
constexpr uint32_t ATOMBIOS_I2C_FUNCTIONALITY = 0x0EFF0009;

vazodu_i2c_channel* channel_of(i2c_adapter* adap)
{
    return reinterpret_cast<vazodu_i2c_channel*>(adap);
}
// The cast in channel_of holds only while the adapter is the channel's first member.
static_assert(offsetof(vazodu_i2c_channel, adapter) == 0);

}  // namespace

vazodu_i2c_bus_record vazodu_atom_i2c_record_from_gpio(const atom_gpio_i2c_entry& e)
{
    vazodu_i2c_bus_record r{};
    // A zero clock mask register marks an unused entry; callers test valid before using the rest.
    r.valid = e.clk_mask_reg != 0;
    r.i2c_id = e.i2c_id;
    r.hw_capable = (e.i2c_id & ATOM_HW_I2C_CAPABLE) != 0;
    // 0xA0 also has bit 0x80 set, so such a bus is flagged hw_capable as well.
    r.mm_i2c = e.i2c_id == ATOM_MM_I2C_ID;
    r.hpd = 0;
    // Register indices count 32-bit words; times 4 gives byte offsets, so 0x1000 becomes 0x4000.
    r.mask_clk_reg = uint32_t(e.clk_mask_reg) * 4;
    r.mask_data_reg = uint32_t(e.data_mask_reg) * 4;
    r.a_clk_reg = uint32_t(e.clk_a_reg) * 4;
    r.a_data_reg = uint32_t(e.data_a_reg) * 4;
    r.en_clk_reg = uint32_t(e.clk_en_reg) * 4;
    r.en_data_reg = uint32_t(e.data_en_reg) * 4;
    r.y_clk_reg = uint32_t(e.clk_y_reg) * 4;
    r.y_data_reg = uint32_t(e.data_y_reg) * 4;
    // Masking with 31 keeps the shift within the 32-bit width, since a larger shift would be
    // undefined.
    r.mask_clk_mask = 1u << (e.clk_mask_shift & 31);
    r.mask_data_mask = 1u << (e.data_mask_shift & 31);
    r.a_clk_mask = 1u << (e.clk_a_shift & 31);
    r.a_data_mask = 1u << (e.data_a_shift & 31);
    r.en_clk_mask = 1u << (e.clk_en_shift & 31);
    r.en_data_mask = 1u << (e.data_en_shift & 31);
    r.y_clk_mask = 1u << (e.clk_y_shift & 31);
    r.y_data_mask = 1u << (e.data_y_shift & 31);
    return r;
}

vazodu_i2c_bus_record vazodu_atom_lookup_i2c_by_id(vazodu_device* rdev, uint8_t id)
{
    atom_gpio_i2c_entry e;
    // An unknown id gives an empty record, not an error.
    if (!atom_gpio_i2c_find(rdev, id, &e))
        return {};
    return vazodu_atom_i2c_record_from_gpio(e);
}

vazodu_gpio_record vazodu_atom_lookup_gpio(vazodu_device* rdev, uint8_t id)
{
    return atom_gpio_pin_lookup(atom_context_of(rdev), id);
}

void vazodu_atom_i2c_init(vazodu_device* rdev)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    const uint32_t count = atom_gpio_i2c_count(ctx);
    // The device keeps VAZODU_MAX_I2C_BUS channels: entries past them get none.
    for (uint32_t i = 0; i < count && i < VAZODU_MAX_I2C_BUS; ++i) {
        atom_gpio_i2c_entry e;
        if (!atom_gpio_i2c_entry_read(ctx, rdev->family, i, &e))
            break;
        const vazodu_i2c_bus_record rec = vazodu_atom_i2c_record_from_gpio(e);
        if (!rec.valid)
            continue;
        char name[8];
        ksnprintf(name, sizeof name, "0x%x", rec.i2c_id);
        // The slot follows the table index, so skipped entries leave gaps instead of moving later
        // buses down.
        rdev->i2c_bus[i] = vazodu_i2c_create(rdev->ddev, &rec, name);
    }
}

int atombios_i2c_transaction(vazodu_i2c_channel* chan, uint8_t slave_addr, uint8_t flags, uint8_t* buf, uint8_t num)
{
    vazodu_device* rdev = vazodu_get_device(chan->dev);
    atom_interp_context* ctx = atom_context_of(rdev);
    mutex_guard bus(chan->mutex);
    // Taken after the channel mutex and held until return, because the read result sits in the
    // shared scratch buffer until it is copied out.
    mutex_guard scratch(ctx->scratch_mutex);

    hw_i2c_params args{};
    const bool write = !(flags & I2C_M_RD);
    if (write) {
        if (num > HW_I2C_MAX_WRITE) {
            print_log("DRM Error hw i2c: tried to write too many bytes (%d vs 3)\n", num);
            return -EINVAL;
        }
        if (buf && num) {
            args.data_or_status = buf[0];
            for (uint32_t i = 1; i < num; ++i)
                args.data[i - 1] = buf[i];
        }
        // The first byte is not counted: a 3-byte write puts buf[0] in data_or_status, buf[1] and
        // buf[2] in data, and sets count to 2.
        args.count = num ? num - 1 : 0;
    } else {
        args.count = num;
    }
    args.speed_khz = HW_I2C_SPEED_KHZ;
    args.write = write;
    // Address 0x50 goes out as 0xA0.
    args.slave_addr = uint8_t(slave_addr << 1);
    args.line = chan->rec.i2c_id;

    if (atom_execute_table_scratch_held(ctx, atom::CMD_READ_EDID_FROM_HW_ASSISTED_I2C, &args, sizeof args) ||
        args.data_or_status != HW_I2C_STATUS_SUCCESS)
        return -EIO;
    if (!write && num) {
        // The read bytes come back in the firmware scratch buffer.
        if (!buf || !ctx->scratch || ctx->scratch_size_bytes < num)
            return -EIO;
        memcpy(buf, ctx->scratch, num);
    }
    return 0;
}

int atombios_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    vazodu_i2c_channel* chan = channel_of(adap);
    // A lone empty message probes the address.
    if (num == 1 && msgs[0].len == 0) {
        // Flags of 0 make the probe a write, whatever the message asked for; success returns 1,
        // the number of messages handled.
        const int r = atombios_i2c_transaction(chan, uint8_t(msgs[0].addr), 0, nullptr, 0);
        return r ? r : 1;
    }
    for (int i = 0; i < num; ++i) {
        const i2c_msg& m = msgs[i];
        const bool read = m.flags & I2C_M_RD;
        const uint32_t step = read ? HW_I2C_MAX_READ : HW_I2C_MAX_WRITE;
        // Each piece is a separate transaction that retakes the locks: a 600-byte read runs as
        // 255, 255 and 90 bytes, a 7-byte write as 3, 3 and 1. An empty message among several does
        // nothing here.
        for (uint32_t done = 0; done < m.len;) {
            const uint32_t n = m.len - done < step ? m.len - done : step;
            const int r = atombios_i2c_transaction(chan, uint8_t(m.addr), uint8_t(m.flags), m.buf + done, uint8_t(n));
            // Stops at the first error; pieces already sent are not undone, and their number is
            // not reported.
            if (r)
                return r;
            done += n;
        }
    }
    return num;
}

uint32_t atombios_i2c_func(i2c_adapter*)
{
    return ATOMBIOS_I2C_FUNCTIONALITY;
}

const i2c_algorithm atombios_i2c_algorithm = {atombios_i2c_xfer, nullptr, atombios_i2c_func};
