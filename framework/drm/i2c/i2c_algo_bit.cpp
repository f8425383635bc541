/*
 * Clocks I2C messages through an owner's pin callbacks, bit by bit and timed by delay_us.
 * i2c_bit_xfer opens the bus, lets bit_do_address select the slave, hands the data to readbytes or
 * sendbytes, and closes with a stop. Below these, i2c_outb, i2c_inb and acknak shift bits; they
 * expect SCL low on entry and leave it low on success. Pins and timing come from the i2c_bit_data
 * in algo_data, which must be set before __i2c_bit_add_bus runs.
 */
#include "framework/drm/i2c/i2c_algo_bit.h"

#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/core.h"
#include "platform/cpu.h"

const i2c_algorithm i2c_bit_algo = {i2c_bit_xfer, nullptr, i2c_bit_functionality};

namespace {

// 10-bit addresses start with this pattern, the two top address bits and R/W.
constexpr uint8_t TEN_BIT_ADDRESS_CODE = 0xF0;

i2c_bit_data* bit_data(i2c_adapter* adap) { return static_cast<i2c_bit_data*>(adap->algo_data); }

// The two halves add up to udelay even when it is odd: 5 gives 3 here and 2 in half_down.
uint32_t half_up(const i2c_bit_data* b) { return static_cast<uint32_t>(b->udelay + 1) / 2; }
uint32_t half_down(const i2c_bit_data* b) { return static_cast<uint32_t>(b->udelay) / 2; }
uint32_t full(const i2c_bit_data* b) { return static_cast<uint32_t>(b->udelay); }

void sdalo(i2c_bit_data* b)
{
    b->setsda(b->data, 0);
    delay_us(half_up(b));
}

void sdahi(i2c_bit_data* b)
{
    b->setsda(b->data, 1);
    delay_us(half_up(b));
}

void scllo(i2c_bit_data* b)
{
    b->setscl(b->data, 0);
    delay_us(half_down(b));
}

// Releases SCL and waits for a slave that stretches the clock. The wait reads
// the host's tick counter: the caller may be the driver thread itself.
int sclhi(i2c_bit_data* b)
{
    b->setscl(b->data, 1);
    if (b->getscl) {
        const uint32_t start = GetTimerTicks();
        while (!b->getscl(b->data)) {
            if (GetTimerTicks() - start > b->timeout) {
                // The line may have risen between the last read and the clock check, so one more
                // read decides.
                if (b->getscl(b->data))
                    break;
                return -ETIMEDOUT;
            }
            cpu_relax();
        }
    }
    delay_us(full(b));
    return 0;
}

// Expects both lines released; SDA falling while SCL is high is the start condition.
void i2c_start(i2c_bit_data* b)
{
    b->setsda(b->data, 0);
    delay_us(full(b));
    scllo(b);
}

void i2c_repstart(i2c_bit_data* b)
{
    // SCL is low here. SDA has to rise before SCL does, since a rise with SCL high would signal a
    // stop.
    sdahi(b);
    sclhi(b);
    b->setsda(b->data, 0);
    delay_us(full(b));
    scllo(b);
}

void i2c_stop(i2c_bit_data* b)
{
    sdalo(b);
    sclhi(b);
    b->setsda(b->data, 1);
    delay_us(full(b));
}

// 1 acknowledged, 0 not acknowledged, -ETIMEDOUT.
int i2c_outb(i2c_bit_data* b, uint8_t c)
{
    for (int i = 7; i >= 0; --i) {
        b->setsda(b->data, (c >> i) & 1);
        delay_us(half_up(b));
        if (sclhi(b) < 0)
            return -ETIMEDOUT;
        scllo(b);
    }
    // Releasing SDA lets the slave pull it low during the ninth clock; low reads as acknowledged.
    sdahi(b);
    if (sclhi(b) < 0)
        return -ETIMEDOUT;
    const int ack = !b->getsda(b->data);
    scllo(b);
    return ack;
}

int i2c_inb(i2c_bit_data* b)
{
    uint8_t value = 0;
    sdahi(b);
    for (int i = 0; i < 8; ++i) {
        if (sclhi(b) < 0)
            return -ETIMEDOUT;
        value = static_cast<uint8_t>((value << 1) | (b->getsda(b->data) ? 1 : 0));
        b->setscl(b->data, 0);
        // After the last bit only half the low time passes here; acknak adds the rest before
        // raising SCL. With udelay 5 that is 2 + 3.
        delay_us(i == 7 ? half_down(b) : full(b));
    }
    return value;
}

int acknak(i2c_bit_data* b, bool ack)
{
    if (ack)
        b->setsda(b->data, 0);
    delay_us(half_up(b));
    if (sclhi(b) < 0) {
        print_log("Error %s readbytes: ack/nak timeout\n", "acknak");
        return -ETIMEDOUT;
    }
    scllo(b);
    return 0;
}

// Makes up to retries + 1 tries, four with the default 3, with a stop and a new start between
// them. After the last failure no stop is sent here; that is left to i2c_bit_xfer.
int try_address(i2c_bit_data* b, uint8_t addr, int32_t retries)
{
    int ret = 0;
    for (int32_t i = 0; i <= retries; ++i) {
        ret = i2c_outb(b, addr);
        if (ret == 1 || i == retries)
            break;
        i2c_stop(b);
        delay_us(full(b));
        i2c_start(b);
    }
    return ret;
}

int bit_do_address(i2c_adapter* adap, const i2c_msg* msg)
{
    i2c_bit_data* b = bit_data(adap);
    const uint16_t flags = msg->flags;
    const bool nak_ok = flags & I2C_M_IGNORE_NAK;
    const int32_t retries = nak_ok ? 0 : adap->retries;

    if (flags & I2C_M_TEN) {
        // Address 0x250 sends 0xF4, carrying its two top bits, then 0x50; a read repeats the start
        // and sends 0xF5.
        uint8_t addr = static_cast<uint8_t>(TEN_BIT_ADDRESS_CODE | ((msg->addr >> 7) & 0x06));
        if (try_address(b, addr, retries) != 1 && !nak_ok) {
            print_log("Error %s died at extended address code\n", "bit_doAddress");
            return -ENXIO;
        }
        if (i2c_outb(b, static_cast<uint8_t>(msg->addr & 0xFF)) != 1 && !nak_ok) {
            print_log("Error %s died at 2nd address code\n", "bit_doAddress");
            return -ENXIO;
        }
        if (flags & I2C_M_RD) {
            i2c_repstart(b);
            addr |= 1;
            if (try_address(b, addr, retries) != 1 && !nak_ok) {
                print_log("Error %s died at repeated address code\n", "bit_doAddress");
                return -EIO;
            }
        }
        return 0;
    }

    uint8_t addr = static_cast<uint8_t>(msg->addr << 1);
    if (flags & I2C_M_RD)
        addr |= 1;
    // Flips only the bit on the wire: a read from address 0x50 goes out as 0xA0 instead of 0xA1,
    // while the data phase still follows I2C_M_RD.
    if (flags & I2C_M_REV_DIR_ADDR)
        addr ^= 1;
    if (try_address(b, addr, retries) != 1 && !nak_ok)
        return -ENXIO;
    return 0;
}

int readbytes(i2c_adapter* adap, i2c_msg* msg)
{
    i2c_bit_data* b = bit_data(adap);
    uint8_t* p = msg->buf;
    int rdcount = 0;
    int count = msg->len;
    const uint16_t flags = msg->flags;

    while (count > 0) {
        const int in = i2c_inb(b);
        // A timeout ends the loop with a short count, which i2c_bit_xfer turns into -EIO.
        if (in < 0)
            break;
        *p++ = static_cast<uint8_t>(in);
        ++rdcount;
        --count;

        if (rdcount == 1 && (flags & I2C_M_RECV_LEN)) {
            // The caller's buffer holds the length byte and at most a full
            // block behind it.
            if (in == 0 || in > static_cast<int>(I2C_SMBUS_BLOCK_MAX)) {
                if (!(flags & I2C_M_NO_RD_ACK))
                    acknak(b, false);
                print_log("Error %s readbytes: invalid block length (%d)\n", "readbytes", in);
                return -EPROTO;
            }
            // With len 1 and a length byte of 4, count goes from 0 to 4 and len to 5, so the loop
            // reads the block and the final length check matches.
            count += in;
            msg->len = static_cast<uint16_t>(msg->len + in);
        }

        if (!(flags & I2C_M_NO_RD_ACK)) {
            // The last byte gets a NAK, which tells the slave to let go of SDA so the stop can be
            // formed.
            const int ret = acknak(b, count != 0);
            if (ret < 0)
                return ret;
        }
    }
    return rdcount;
}

int sendbytes(i2c_adapter* adap, const i2c_msg* msg)
{
    i2c_bit_data* b = bit_data(adap);
    const bool nak_ok = msg->flags & I2C_M_IGNORE_NAK;
    int wrcount = 0;
    for (uint16_t i = 0; i < msg->len; ++i) {
        const int ret = i2c_outb(b, msg->buf[i]);
        // I2C_M_IGNORE_NAK forgives a missing acknowledge here, but not a timeout.
        if (ret == 1 || (ret == 0 && nak_ok)) {
            ++wrcount;
            continue;
        }
        if (ret == 0) {
            print_log("Error %s sendbytes: NAK bailout.\n", "sendbytes");
            return -EIO;
        }
        print_log("Error %s sendbytes: error %d\n", "sendbytes", ret);
        return ret;
    }
    return wrcount;
}

}  // namespace

int __i2c_bit_add_bus(i2c_adapter* adap)
{
    adap->algo = &i2c_bit_algo;
    adap->retries = 3;
    if (!bit_data(adap)->getscl) {
        print_log("Warning %s Not I2C compliant: can't read SCL\n", "__i2c_bit_add_bus");
        print_log("Warning %s Bus may be unreliable\n", "__i2c_bit_add_bus");
    }
    return 0;
}

uint32_t i2c_bit_functionality(i2c_adapter*) { return I2C_BIT_FUNCTIONALITY; }

int i2c_bit_xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    i2c_bit_data* b = bit_data(adap);
    if (b->pre_xfer) {
        // A failure here returns before the start, and post_xfer is not called.
        const int ret = b->pre_xfer(adap);
        if (ret < 0)
            return ret;
    }

    int ret = num;
    i2c_start(b);
    for (int i = 0; i < num; ++i) {
        i2c_msg* pmsg = &msgs[i];
        const bool nak_ok = pmsg->flags & I2C_M_IGNORE_NAK;
        if (!(pmsg->flags & I2C_M_NOSTART)) {
            if (i)
                i2c_repstart(b);
            const int addr = bit_do_address(adap, pmsg);
            if (addr != 0 && !nak_ok) {
                ret = addr;
                break;
            }
        }
        const int done = (pmsg->flags & I2C_M_RD) ? readbytes(adap, pmsg) : sendbytes(adap, pmsg);
        if (done < pmsg->len) {
            ret = done < 0 ? done : -EIO;
            break;
        }
    }
    // Reached after errors too, so a started transfer gets its stop before post_xfer runs.
    i2c_stop(b);
    if (b->post_xfer)
        b->post_xfer(adap);
    return ret;
}
