// The chip's own i2c engines as an i2c algorithm: the R100-class engine (one
// transaction per byte) and the display controller's engine (up to 15 bytes
// per transaction), with the engine clock's prescale. Used only when
// vazodu_hw_i2c is set; every bus is bit-banged otherwise.
#include <algorithm>
#include "host/lib/errno.h"
#include <iterator>

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/ddc_regs.h"
#include "display/hw_i2c_regs.h"
#include "display/i2c.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"

using namespace hw_i2c;

namespace {

// These bits are returned unchanged by vazodu_hw_i2c_func; the assertion below stops the build if
// a framework change alters the advertised set.
constexpr uint32_t HW_I2C_FUNCTIONALITY = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
static_assert(HW_I2C_FUNCTIONALITY == 0x0FFF8009);

// R100-class engine.
constexpr uint32_t R100_GO = I2C_DRIVE_EN.mask() | I2C_START.mask() | I2C_STOP.mask() | I2C_GO.mask();
// START 0x100, STOP 0x200, DRIVE_EN 0x40 and GO 0x1000 add up to 0x1340; prescale, pin select and
// RECEIVE are ORed in later.
static_assert(R100_GO == 0x1340);
// With 10 us before each poll, one single-byte transaction gets about 320 us before r100_wait
// stops looking.
constexpr int R100_POLLS = 32;
constexpr uint32_t R100_POLL_US = 10;
// Prescale of families 0 to 11: the loop values tried.
constexpr uint32_t PRESCALE_MAX_LOOP = 254;

// Display-controller engine.
constexpr uint32_t DC_CLEAR_STATUS = DC_I2C_DONE.mask() | DC_I2C_NACK.mask() | DC_I2C_HALT.mask();
// START and STOP are part of every transaction, so each chunk of a long message is framed on its
// own. The pin select and RECEIVE are added by the callers of this value.
constexpr uint32_t DC_CONTROL1 = DC_I2C_START.mask() | DC_I2C_STOP.mask() | DC_I2C_EN.mask();
static_assert(DC_CLEAR_STATUS == 7 && DC_CONTROL1 == 0x103);
constexpr uint32_t DC_CONTROL3 = 0x30000000;   // time limit 48
static_assert(DC_I2C_TIME_LIMIT.get(DC_CONTROL3) == 48);
constexpr int DC_ARBITRATION_POLLS = 50;
// At 50 us a poll, this bounds one transaction to roughly 10 ms.
constexpr int DC_POLLS = 200;
constexpr uint32_t DC_POLL_US = 50;

// Valid only for the adapter member embedded in a channel, since the channel's address is computed
// back from that member's position.
vazodu_i2c_channel* channel_of(i2c_adapter* adap)
{
    return container_of(adap, vazodu_i2c_channel, adapter);
}

vazodu_device* rdev_of(const vazodu_i2c_channel* i2c)
{
    return static_cast<vazodu_device*>(i2c->dev->dev_private);
}

bool in_families(uint32_t family, uint32_t first, uint32_t last)
{
    return family >= first && family <= last;
}

// Moves the 7-bit address up one and puts the direction in bit 0: address 0x50 becomes 0xA0 for a
// write and 0xA1 for a read.
uint8_t address_byte(const i2c_msg& msg, bool read)
{
    return uint8_t(((msg.addr << 1) & 0xFF) | (read ? 1 : 0));
}

// Matches only a lone message without data. An empty message among several is no probe, and the
// transfer loops then start no transaction for it.
bool is_probe(const i2c_msg* msgs, int num)
{
    return num == 1 && msgs[0].len == 0;
}

// Callers raise this before they touch the first engine register and drop it after the last one,
// error paths included, so the flag covers the whole use of the engine.
void set_bios_busy(vazodu_device* rdev, bool busy)
{
    wreg_mask(rdev, HW_I2C_BIOS_SCRATCH_6, HW_I2C_BUSY.mask(), busy ? HW_I2C_BUSY.mask() : 0);
}

// The engine-clock lock order: the bus mutex is the caller's; then the
// engine's, then the power manager's, which keeps the clock (and so the
// prescale) still during the transfer.
class engine_locks {
public:
    explicit engine_locks(vazodu_device* rdev) : engine_(rdev->dc_hw_i2c_mutex), pm_(rdev->pm.mutex) {}

private:
    // Declaration order is the lock order: engine_ is taken first and released last. Swapping
    // these two members would swap the locking, whatever the constructor's initializer list says.
    mutex_guard engine_;
    mutex_guard pm_;
};

// ---- R100-class engine ----

// The pin select of the DVI engine for the bus's GPIO register, by family
// (-1: the engine cannot reach it).
struct pin_select_row {
    uint32_t first, last;
    int8_t select[4];   // GPIO registers 0x60, 0x64, 0x68, 0x6C
};
constexpr pin_select_row R100_PIN_SELECT[] = {
    {CHIP_R100, CHIP_RS200, {-1, 0, -1, -1}},
    {CHIP_R200, CHIP_R200, {-1, 0, 2, -1}},
    {CHIP_RV250, CHIP_RV250, {1, 0, -1, 2}},
    {CHIP_RS300, CHIP_RS300, {-1, 0, -1, -1}},
    {CHIP_RV280, CHIP_RV280, {1, 0, -1, 2}},
    {CHIP_R300, CHIP_R350, {0, 2, -1, -1}},
    {CHIP_RV350, CHIP_RS480, {0, 1, 2, -1}},
};
// Entry i here belongs to select[i] in the rows above, so both must keep the same register order.
constexpr reg32 LEGACY_DDC_GPIOS[4] = {ddc::LEGACY_GPIO_VGA_DDC, ddc::LEGACY_GPIO_DVI_DDC, ddc::LEGACY_GPIO_MONID,
                                       ddc::LEGACY_GPIO_CRT2_DDC};

// The pin-select bits for the DVI engine, or a negative error.
int r100_pin_select(uint32_t family, uint32_t mask_clk_reg)
{
    // Both ends of a row's range are inclusive, and the first matching row decides.
    const pin_select_row* row = std::find_if(std::begin(R100_PIN_SELECT), std::end(R100_PIN_SELECT),
                                             [&](const pin_select_row& r) { return in_families(family, r.first, r.last); });
    if (row == std::end(R100_PIN_SELECT)) {
        print_log("DRM Error unsupported asic\n");
        return -EINVAL;
    }
    // For CHIP_R200 with the register at 0x68, i is 2 and the row holds 2, so the result is 2 << 3
    // = 0x10. The field has two bits, so a valid result is at most 0x18 and a negative value can
    // only be an error.
    for (int i = 0; i < 4; ++i)
        if (mask_clk_reg == LEGACY_DDC_GPIOS[i].offset && row->select[i] >= 0)
            return int(I2C_PIN_SELECT.make(uint32_t(row->select[i])));
    print_log("DRM Error gpio not supported with hw i2c\n");
    return -EINVAL;
}

// Waits for the engine to let go of GO: 0 when it ended done (or was still
// working when the polls ran out), -EIO after aborting a failed transaction.
int r100_wait(vazodu_device* rdev, const r100_engine& e)
{
    for (int i = 0; i < R100_POLLS; ++i) {
        // The delay comes before the check, so even a fast transaction costs one poll interval.
        delay_us(R100_POLL_US);
        if (I2C_GO.get(rreg(rdev, e.cntl_0)))
            continue;
        // GO has dropped, so this second read gives the final status; the first one was only used
        // to test GO.
        const uint32_t status = rreg(rdev, e.cntl_0);
        if (I2C_DONE.get(status))
            return 0;
        wreg(rdev, e.cntl_0, status | I2C_ABORT.mask());
        return -EIO;
    }
    return 0;
}

// One transaction: the address byte and one data byte.
int r100_transaction(vazodu_device* rdev, const r100_engine& e, uint32_t go, uint8_t address, uint8_t* byte,
                     bool read)
{
    // This must come first: the soft reset in this value empties the FIFO, and would throw away
    // the address byte if it followed the writes to DATA.
    wreg(rdev, e.cntl_0, I2C_CLEAR_STATUS);
    wreg(rdev, e.data, address);
    if (!read)
        wreg(rdev, e.data, *byte);
    wreg(rdev, e.cntl_1, I2C_ONE_BYTE_CNTL_1);
    // GO is written last, once the FIFO and the counts are in place, because it starts the engine.
    wreg(rdev, e.cntl_0, go | (read ? I2C_RECEIVE.mask() : 0));
    const int r = r100_wait(rdev, e);
    // The caller's byte is stored only when the wait returned 0, so an aborted read leaves it as
    // it was.
    if (!r && read)
        *byte = uint8_t(rreg(rdev, e.data));
    return r;
}

// ---- display-controller engine ----

int r500_pin_select(uint32_t mask_clk_reg)
{
    for (uint32_t i = 0; i < 3; ++i)
        if (mask_clk_reg == ddc::AVIVO_PADS[i].mask.offset)
            return int(i);
    print_log("DRM Error gpio not supported with hw i2c\n");
    return -EINVAL;
}

void r500_reset(vazodu_device* rdev)
{
    // Status bits are cleared by writing 1 to them, and the reset pulse then empties the FIFO, so
    // no stale DONE or leftover byte reaches the next transaction.
    wreg(rdev, DC_I2C_STATUS, DC_CLEAR_STATUS);
    wreg(rdev, DC_I2C_RESET, DC_I2C_SOFT_RESET.mask());
    delay_us(1);
    wreg(rdev, DC_I2C_RESET, 0);
}

// One transaction of `count` data bytes: `out` (the address byte, then a
// write's data) goes into the FIFO; a read's bytes come back into `in`.
int r500_transaction(vazodu_device* rdev, uint32_t control1, uint32_t prescale, const uint8_t* out,
                     uint32_t out_len, uint32_t count, uint8_t* in)
{
    // The reset has to precede the FIFO writes below, since it discards whatever the FIFO holds.
    r500_reset(rdev);
    for (uint32_t i = 0; i < out_len; ++i)
        wreg(rdev, DC_I2C_DATA, out[i]);
    wreg(rdev, DC_I2C_CONTROL3, DC_CONTROL3);
    // The data count excludes the address byte, which is counted separately: a 15-byte write
    // queues 16 bytes but programs 15 and 1.
    wreg(rdev, DC_I2C_CONTROL2,
         DC_I2C_PRESCALE.make(prescale) | DC_I2C_DATA_COUNT.make(count) | DC_I2C_ADDR_COUNT.make(1));
    // A non-null `in` is what makes this a read, so a write must pass nullptr.
    wreg(rdev, DC_I2C_CONTROL1, control1 | (in ? DC_I2C_RECEIVE.mask() : 0));
    wreg(rdev, DC_I2C_STATUS, DC_I2C_GO.mask());
    for (int i = 0; i < DC_POLLS; ++i) {
        delay_us(DC_POLL_US);
        if (DC_I2C_GO.get(rreg(rdev, DC_I2C_STATUS)))
            continue;
        if (DC_I2C_DONE.get(rreg(rdev, DC_I2C_STATUS)))
            break;
        // GO cleared without DONE means the transaction failed; it is aborted and `in` stays
        // untouched.
        wreg(rdev, DC_I2C_RESET, DC_I2C_ABORT.mask());
        return -EIO;
    }
    // Polls that run out with the engine still working count as done.
    if (in)
        for (uint32_t i = 0; i < count; ++i)
            in[i] = uint8_t(rreg(rdev, DC_I2C_DATA));
    return 0;
}

int r500_messages(vazodu_device* rdev, uint32_t control1, uint32_t prescale, i2c_msg* msgs, int num)
{
    if (is_probe(msgs, num)) {
        // The probe sends its address with one zero data byte, and reports num on success as a
        // normal transfer does.
        const uint8_t out[2] = {address_byte(msgs[0], false), 0};
        const int r = r500_transaction(rdev, control1, prescale, out, 2, 1, nullptr);
        return r ? r : num;
    }
    for (int m = 0; m < num; ++m) {
        i2c_msg& msg = msgs[m];
        const bool read = msg.flags & I2C_M_RD;
        for (uint32_t done = 0; done < msg.len;) {
            // The data count field is four bits wide, hence the cap: a 32-byte message goes out as
            // chunks of 15, 15 and 2, each with its own address byte.
            const uint32_t chunk = std::min<uint32_t>(msg.len - done, DC_I2C_MAX_BYTES);
            uint8_t out[1 + DC_I2C_MAX_BYTES];
            out[0] = address_byte(msg, read);
            uint32_t out_len = 1;
            if (!read) {
                std::copy_n(msg.buf + done, chunk, out + 1);
                out_len += chunk;
            }
            const int r = r500_transaction(rdev, control1, prescale, out, out_len, chunk,
                                           read ? msg.buf + done : nullptr);
            // The first failing chunk ends the whole transfer; bytes already read from earlier
            // chunks remain in the caller's buffers.
            if (r)
                return r;
            done += chunk;
        }
    }
    return num;
}

}  // namespace

uint32_t vazodu_get_i2c_prescale(vazodu_device* rdev)
{
    const uint32_t sclk = rdev->current_sclk;
    const uint32_t family = rdev->family;
    if (family <= CHIP_RV350) {
        // Looks for the smallest loop whose quotient falls below it, close to the square root of
        // nm. With sclk 27000, nm is 1125; 1125 / 33 = 34 is too large, 1125 / 34 = 33 fits, so
        // loop is 34 and the result is (33 << 8) | 32 = 0x2120. The mask keeps loop - 2 within its
        // byte when loop is 1.
        const uint32_t nm = sclk * 10 / 240;
        for (uint32_t loop = 1; loop <= PRESCALE_MAX_LOOP; ++loop)
            if (nm / loop < loop)
                return ((loop - 1) << 8) | ((loop - 2) & 0xFF);
        // Reached when nm is 254 * 254 or more; the result is then capped at 0xFEFD.
        return ((PRESCALE_MAX_LOOP) << 8) | (PRESCALE_MAX_LOOP - 1);
    }
    // The low byte is fixed at 128 and the high byte grows with the clock: sclk 40000 gives 400000
    // / 51200 = 7, plus 1, so 0x0880.
    if (in_families(family, CHIP_RV380, CHIP_RS480) || family == CHIP_RV515 || in_families(family, CHIP_RV530, CHIP_R580))
        return ((sclk * 10 / 51200) + 1) * 256 + 128;
    // Here the high byte is fixed at 127 instead: sclk 50000 gives 500000 / 25400 = 19, so 0x7F13.
    if (family == CHIP_R520)
        return (127 << 8) + sclk * 10 / 25400;
    if (family <= CHIP_HEMLOCK)
        return 0;
    print_log("DRM Error i2c: unhandled vazodu chip\n");
    return 0;
}

int r100_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    vazodu_i2c_channel* i2c = channel_of(adap);
    vazodu_device* rdev = rdev_of(i2c);
    const vazodu_i2c_bus_record& rec = i2c->rec;
    engine_locks locks(rdev);
    // Read under engine_locks, so the engine clock it is derived from cannot change before the
    // transfer ends.
    const uint32_t prescale = vazodu_get_i2c_prescale(rdev);
    uint32_t go = I2C_PRESCALE.make(prescale) | R100_GO;
    if (rdev->is_atom_bios)
        set_bios_busy(rdev, true);

    r100_engine e = R100_MM_I2C;
    // r carries both outcomes: the message count while all goes well, a negative error otherwise.
    // A failed pin select skips the transfers but still reaches the cleanup below.
    int r = num;
    if (!rec.mm_i2c) {
        e = R100_DVI_I2C;
        const int select = r100_pin_select(rdev->family, rec.mask_clk_reg);
        if (select < 0)
            r = select;
        else
            go |= uint32_t(select);
    }

    if (r > 0 && is_probe(msgs, num)) {
        uint8_t zero = 0;
        const int t = r100_transaction(rdev, e, go, address_byte(msgs[0], false), &zero, false);
        if (t)
            r = t;
    } else if (r > 0) {
        for (int m = 0; m < num && r > 0; ++m) {
            i2c_msg& msg = msgs[m];
            const bool read = msg.flags & I2C_M_RD;
            // Each byte is a full transaction with its own START, address and STOP, so a 3-byte
            // message runs the engine three times.
            for (uint32_t i = 0; i < msg.len; ++i) {
                const int t = r100_transaction(rdev, e, go, address_byte(msg, read), &msg.buf[i], read);
                if (t) {
                    // The negative r also ends the outer loop, whose condition needs r > 0.
                    r = t;
                    break;
                }
            }
        }
    }

    // Runs on success and failure alike, leaving the engine stopped with status and FIFO cleared
    // for the next user.
    wreg(rdev, e.cntl_0, 0);
    wreg(rdev, e.cntl_1, 0);
    wreg(rdev, e.cntl_0, I2C_CLEAR_STATUS);
    if (rdev->is_atom_bios)
        set_bios_busy(rdev, false);
    return r;
}

int r500_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    vazodu_i2c_channel* i2c = channel_of(adap);
    vazodu_device* rdev = rdev_of(i2c);
    const vazodu_i2c_bus_record& rec = i2c->rec;
    engine_locks locks(rdev);
    const uint32_t prescale = vazodu_get_i2c_prescale(rdev);

    // The pads go to the engine.
    const struct {
        uint32_t reg, mask;
    } pads[] = {{rec.mask_clk_reg, rec.mask_clk_mask}, {rec.mask_data_reg, rec.mask_data_mask},
                {rec.a_clk_reg, rec.a_clk_mask},       {rec.a_data_reg, rec.a_data_mask},
                {rec.en_clk_reg, rec.en_clk_mask},     {rec.en_data_reg, rec.en_data_mask}};
    // Clearing the software bits hands the pads to the hardware; the read after each write posts
    // it before the engine is set up.
    for (const auto& p : pads) {
        wreg(rdev, p.reg, rreg(rdev, p.reg) & ~p.mask);
        rreg(rdev, p.reg);
    }

    set_bios_busy(rdev, true);
    // Both registers are saved before this function changes them and are put back at the end,
    // whatever the result.
    const uint32_t saved_control1 = rreg(rdev, DC_I2C_CONTROL1);
    const uint32_t saved_pad_owner = rreg(rdev, DC_I2C_PAD_OWNER);
    wreg(rdev, DC_I2C_PAD_OWNER, saved_pad_owner | DC_I2C_PAD_OWNER_ENGINE.mask());

    // Stays -EBUSY unless the engine is granted within about 50 us.
    int r = -EBUSY;
    wreg(rdev, DC_I2C_ARBITRATION, DC_I2C_SW_WANTS.mask());
    for (int i = 0; i < DC_ARBITRATION_POLLS; ++i) {
        delay_us(1);
        if (DC_I2C_SW_CAN_USE.get(rreg(rdev, DC_I2C_ARBITRATION))) {
            r = 0;
            break;
        }
    }
    if (r)
        print_log("DRM Error failed to get i2c bus\n");
    if (!r) {
        const int select = r500_pin_select(rec.mask_clk_reg);
        r = select < 0 ? select
                       : r500_messages(rdev, DC_CONTROL1 | DC_I2C_PIN_SELECT.make(uint32_t(select)), prescale, msgs,
                                       num);
    }

    r500_reset(rdev);
    wreg(rdev, DC_I2C_ARBITRATION, DC_I2C_SW_DONE.mask());
    wreg(rdev, DC_I2C_CONTROL1, saved_control1);
    wreg(rdev, DC_I2C_PAD_OWNER, saved_pad_owner);
    set_bios_busy(rdev, false);
    return r;
}

int vazodu_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    vazodu_i2c_channel* i2c = channel_of(adap);
    vazodu_device* rdev = rdev_of(i2c);
    // The bit-banging path takes this same mutex in vazodu_i2c_pre_xfer, so one channel never runs
    // two transfers at once. It is taken before the locks in engine_locks; reversing that order
    // could deadlock.
    mutex_guard bus(i2c->mutex);
    const uint32_t family = rdev->family;
    if (family <= CHIP_RS480)
        return r100_hw_i2c_xfer(adap, msgs, num);
    // On these families the multimedia bus still uses the R100-class engine, while the DDC lines
    // go through the display controller's.
    if (in_families(family, CHIP_RV515, CHIP_R580))
        return i2c->rec.mm_i2c ? r100_hw_i2c_xfer(adap, msgs, num) : r500_hw_i2c_xfer(adap, msgs, num);
    if (family <= CHIP_HEMLOCK)
        return 0;
    print_log("DRM Error i2c: unhandled vazodu chip\n");
    return -EIO;
}

uint32_t vazodu_hw_i2c_func(i2c_adapter*)
{
    return HW_I2C_FUNCTIONALITY;
}

const i2c_algorithm vazodu_hw_i2c_algorithm = {vazodu_hw_i2c_xfer, nullptr, vazodu_hw_i2c_func};
