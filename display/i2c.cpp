// The display's i2c channels: creation and lookup, the pin operations of the
// bit-banging algorithm, the byte helpers, router selection and the DDC probe.
#include "display/i2c.h"

#include "host/lib/errno.h"

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atombios_i2c.h"
#include "display/ddc_regs.h"
#include "display/hw_i2c_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"

// Zero selects bit-banging. vazodu_i2c_create consults it when it picks a channel's algorithm, so
// changing it later leaves existing channels as they are.
int vazodu_hw_i2c = 0;

namespace {

// The bit algorithm waits this long for about half a clock period, which puts the bus near 50 kHz
// at most.
constexpr int BIT_DELAY_US = 10;
constexpr uint32_t BIT_TIMEOUT_US = 2200;
constexpr uint32_t DDC_PROBE_BYTES = 8;
// An EDID header with this many of its 8 bytes right is taken: the reader
// repairs the rest.
constexpr int DDC_PROBE_MIN_SCORE = 6;

// The i2c expander registers a router's mux pins live in.
constexpr uint8_t ROUTER_OUTPUT = 1;
constexpr uint8_t ROUTER_CONFIG = 3;

vazodu_device* rdev_of(const vazodu_i2c_channel* i2c)
{
    return static_cast<vazodu_device*>(i2c->dev->dev_private);
}

// Valid only for a channel's own adapter member, not for the adapter inside its aux.
vazodu_i2c_channel* channel_of(i2c_adapter* adap)
{
    return container_of(adap, vazodu_i2c_channel, adapter);
}

bool in_families(uint32_t family, uint32_t first, uint32_t last)
{
    return family >= first && family <= last;
}

// The GPIO register the DVI engine's pin select 0 drives on the families
// that park the engine before bit-banging; 0 on the others.
uint32_t engine_park_register(uint32_t family)
{
    // A non-zero result is a register offset to compare with the bus's a_clk_reg; both ends of
    // each range are inclusive.
    if (in_families(family, CHIP_RV350, CHIP_RS480))
        return ddc::LEGACY_GPIO_MONID.offset;
    if (in_families(family, CHIP_R300, CHIP_R350))
        return ddc::LEGACY_GPIO_DVI_DDC.offset;
    if (in_families(family, CHIP_R200, CHIP_RV280))
        return ddc::LEGACY_GPIO_CRT2_DDC.offset;
    return 0;
}

void clear_bits(vazodu_device* rdev, uint32_t reg, uint32_t mask)
{
    wreg(rdev, reg, rreg(rdev, reg) & ~mask);
}

// Sets or clears bits and reads the register back (posting the write).
void update_posted(vazodu_device* rdev, uint32_t reg, uint32_t mask, bool set)
{
    // Read-modify-write without a lock of its own: callers hold the channel's mutex, taken in
    // vazodu_i2c_pre_xfer.
    const uint32_t v = rreg(rdev, reg);
    wreg(rdev, reg, set ? v | mask : v & ~mask);
    rreg(rdev, reg);
}

// Enabling a pin's driver pulls it low (A stays 0); releasing lets it float up.
void drive_pin(vazodu_i2c_channel* i2c, uint32_t reg, uint32_t mask, int state)
{
    vazodu_device* rdev = rdev_of(i2c);
    const uint32_t v = rreg(rdev, reg);
    // The enable bit is the inverse of the line state: state 0 sets it and pulls the line low,
    // state 1 clears it and leaves the pull-up to raise the line.
    wreg(rdev, reg, state ? v & ~mask : v | mask);
}

}  // namespace

// ---- pin operations ----

int vazodu_i2c_pre_xfer(i2c_adapter* adap)
{
    vazodu_i2c_channel* i2c = channel_of(adap);
    vazodu_device* rdev = rdev_of(i2c);
    const vazodu_i2c_bus_record& rec = i2c->rec;
    // Held on return and released only by vazodu_i2c_post_xfer, so the two calls must come as a
    // pair.
    MutexLock(&i2c->mutex);

    if (rec.hw_capable && in_families(rdev->family, CHIP_R200, CHIP_RS480)) {
        // Select 0 is used when the bus's clock pin lies in the family's park register, select 2
        // for any other bus.
        const uint32_t pin_select = rec.a_clk_reg == engine_park_register(rdev->family) ? 0 : 2;
        // Hardware transfers hold this mutex from start to end, so the soft reset below cannot cut
        // into one. It nests inside the channel's mutex, the same order as vazodu_hw_i2c_xfer.
        mutex_guard engine(rdev->dc_hw_i2c_mutex);
        wreg(rdev, hw_i2c::R100_DVI_I2C.cntl_0,
             hw_i2c::I2C_SOFT_RST.mask() | hw_i2c::I2C_PIN_SELECT.make(pin_select));
    }
    // The pads may still serve the AUX transceiver.
    if (rec.hw_capable && rdev->family >= CHIP_RV620)
        clear_bits(rdev, rec.mask_clk_reg, ddc::PAD_AUX_MODE.mask());

    // The lines only ever drive 0, and start released.
    clear_bits(rdev, rec.a_clk_reg, rec.a_clk_mask);
    clear_bits(rdev, rec.a_data_reg, rec.a_data_mask);
    // The enables are cleared before software takes the pins; one left set would pull its line low
    // at the takeover and look like bus traffic to the slaves.
    clear_bits(rdev, rec.en_clk_reg, rec.en_clk_mask);
    clear_bits(rdev, rec.en_data_reg, rec.en_data_mask);
    // Software takes the pins.
    update_posted(rdev, rec.mask_clk_reg, rec.mask_clk_mask, true);
    update_posted(rdev, rec.mask_data_reg, rec.mask_data_mask, true);
    return 0;
}

void vazodu_i2c_post_xfer(i2c_adapter* adap)
{
    vazodu_i2c_channel* i2c = channel_of(adap);
    vazodu_device* rdev = rdev_of(i2c);
    const vazodu_i2c_bus_record& rec = i2c->rec;
    // The pins go back to the hardware before the mutex is released, so the next owner cannot find
    // its takeover undone.
    update_posted(rdev, rec.mask_clk_reg, rec.mask_clk_mask, false);
    update_posted(rdev, rec.mask_data_reg, rec.mask_data_mask, false);
    MutexUnlock(&i2c->mutex);
}

int vazodu_i2c_get_scl(void* i2c_priv)
{
    auto* i2c = static_cast<vazodu_i2c_channel*>(i2c_priv);
    // Reads the level on the wire, not the value being driven, so a slave that holds the clock low
    // is noticed.
    return (rreg(rdev_of(i2c), i2c->rec.y_clk_reg) & i2c->rec.y_clk_mask) != 0;
}

int vazodu_i2c_get_sda(void* i2c_priv)
{
    auto* i2c = static_cast<vazodu_i2c_channel*>(i2c_priv);
    // As with the clock, this is the real line level, which is how acknowledges and read data from
    // the slave are seen.
    return (rreg(rdev_of(i2c), i2c->rec.y_data_reg) & i2c->rec.y_data_mask) != 0;
}

void vazodu_i2c_set_scl(void* i2c_priv, int state)
{
    auto* i2c = static_cast<vazodu_i2c_channel*>(i2c_priv);
    drive_pin(i2c, i2c->rec.en_clk_reg, i2c->rec.en_clk_mask, state);
}

void vazodu_i2c_set_sda(void* i2c_priv, int state)
{
    auto* i2c = static_cast<vazodu_i2c_channel*>(i2c_priv);
    drive_pin(i2c, i2c->rec.en_data_reg, i2c->rec.en_data_mask, state);
}

// ---- channels ----

vazodu_i2c_channel* vazodu_i2c_create(drm_device* dev, const vazodu_i2c_bus_record* rec, const char* name)
{
    // The multimedia bus exists only for the hardware engine.
    if (rec->mm_i2c && !vazodu_hw_i2c)
        return nullptr;
    // The record starts zeroed, so has_aux is false until something sets it and vazodu_i2c_destroy
    // leaves the aux alone.
    auto* i2c = kzalloc_record<vazodu_i2c_channel>();
    if (!i2c)
        return nullptr;
    vazodu_device* rdev = static_cast<vazodu_device*>(dev->dev_private);

    // The record is copied, so the caller's need not outlive this call.
    i2c->rec = *rec;
    i2c->adapter.owner = nullptr;
    i2c->adapter.class_ = I2C_CLASS_DDC;
    i2c->adapter.parent = dev->pdev;
    i2c->dev = dev;
    MutexInit(&i2c->mutex);

    const uint32_t family = rdev->family;
    const bool hw = rec->hw_capable && vazodu_hw_i2c;
    // The multimedia bus takes this branch on any family. Other buses need both hw_capable and the
    // global switch, and families outside the ranges tested here and below are bit-banged.
    if (rec->mm_i2c || (hw && (family <= CHIP_RS480 || in_families(family, CHIP_RV515, CHIP_R580)))) {
        ksnprintf(i2c->adapter.name, sizeof i2c->adapter.name, "Vazodu i2c hw bus %s", name);
        i2c->adapter.algo = &vazodu_hw_i2c_algorithm;
    } else if (hw && family >= CHIP_RV620) {
        ksnprintf(i2c->adapter.name, sizeof i2c->adapter.name, "Vazodu i2c hw bus %s", name);
        i2c->adapter.algo = &atombios_i2c_algorithm;
    } else {
        ksnprintf(i2c->adapter.name, sizeof i2c->adapter.name, "Vazodu i2c bit bus %s", name);
        i2c->adapter.algo_data = &i2c->bit;
        // This pointer comes back as i2c_priv in the four get and set callbacks, while pre_xfer
        // and post_xfer receive the adapter.
        i2c->bit.data = i2c;
        i2c->bit.setsda = vazodu_i2c_set_sda;
        i2c->bit.setscl = vazodu_i2c_set_scl;
        i2c->bit.getsda = vazodu_i2c_get_sda;
        i2c->bit.getscl = vazodu_i2c_get_scl;
        i2c->bit.pre_xfer = vazodu_i2c_pre_xfer;
        i2c->bit.post_xfer = vazodu_i2c_post_xfer;
        i2c->bit.udelay = BIT_DELAY_US;
        // The algorithm counts its timeout in ticks, hence the conversion from microseconds.
        i2c->bit.timeout = us_to_ticks(BIT_TIMEOUT_US);
        // Non-zero means the registration failed; the channel has not been handed to anyone yet,
        // so it is freed here and the caller gets nullptr.
        if (__i2c_bit_add_bus(&i2c->adapter)) {
            print_log("DRM Error Failed to register bit i2c %s\n", name);
            kfree(i2c);
            return nullptr;
        }
    }
    return i2c;
}

void vazodu_i2c_init(vazodu_device* rdev)
{
    if (rdev->is_atom_bios)
        vazodu_atom_i2c_init(rdev);
    else
        vazodu_combios_i2c_init(rdev);
}

void vazodu_i2c_destroy(vazodu_i2c_channel* i2c)
{
    if (!i2c)
        return;
    // The aux is embedded in the channel, so it must be unregistered before the memory goes away.
    if (i2c->has_aux)
        drm_dp_aux_unregister(&i2c->aux);
    kfree(i2c);
}

void vazodu_i2c_fini(vazodu_device* rdev)
{
    // The loop takes slots by reference so that each is emptied after its channel is freed;
    // lookups then skip it and a repeated call does nothing.
    for (vazodu_i2c_channel*& slot : rdev->i2c_bus) {
        vazodu_i2c_destroy(slot);
        slot = nullptr;
    }
}

void vazodu_i2c_add(vazodu_device* rdev, const vazodu_i2c_bus_record* rec, const char* name)
{
    // Takes the first empty slot. If creation returns nullptr the slot stays empty and serves the
    // next call; if all are in use, no channel is created.
    for (vazodu_i2c_channel*& slot : rdev->i2c_bus)
        if (!slot) {
            slot = vazodu_i2c_create(rdev->ddev, rec, name);
            return;
        }
}

vazodu_i2c_channel* vazodu_i2c_lookup(vazodu_device* rdev, const vazodu_i2c_bus_record* rec)
{
    // Only i2c_id is compared, so the other fields of rec do not matter; with duplicate ids the
    // lowest slot wins.
    for (vazodu_i2c_channel* i2c : rdev->i2c_bus)
        if (i2c && i2c->rec.i2c_id == rec->i2c_id)
            return i2c;
    return nullptr;
}

// ---- byte helpers ----

void vazodu_i2c_get_byte(vazodu_i2c_channel* i2c, uint8_t slave_addr, uint8_t addr, uint8_t* val)
{
    uint8_t out = addr;
    uint8_t in = 0;
    i2c_msg msgs[] = {
        {slave_addr, 0, 1, &out},
        {slave_addr, I2C_M_RD, 1, &in},
    };
    // *val is written only when both messages went through. On failure it keeps its old value, so
    // callers should set it beforehand.
    if (i2c_transfer(&i2c->adapter, msgs, 2) == 2)
        *val = in;
}

void vazodu_i2c_put_byte(vazodu_i2c_channel* i2c, uint8_t slave_addr, uint8_t addr, uint8_t val)
{
    uint8_t out[2] = {addr, val};
    i2c_msg msg = {slave_addr, 0, 2, out};
    // The result is dropped, so a failed write goes unreported.
    i2c_transfer(&i2c->adapter, &msg, 1);
}

// ---- routers ----

namespace {

// Reads an expander register; false when the read did not go through.
bool router_read(vazodu_i2c_channel* bus, uint8_t addr, uint8_t reg, uint8_t* val)
{
    uint8_t out = reg;
    i2c_msg msgs[] = {
        {addr, 0, 1, &out},
        {addr, I2C_M_RD, 1, val},
    };
    // A transfer returns the number of messages completed; anything but 2, a negative error
    // included, counts as a failed read.
    return i2c_transfer(&bus->adapter, msgs, 2) == 2;
}

}  // namespace

void vazodu_router_select_port(vazodu_i2c_channel* router_bus, const vazodu_router_record* router, bool ddc)
{
    const bool valid = ddc ? router->ddc_valid : router->cd_valid;
    // A connector without a mux for this path, or without a router bus, needs no switching.
    if (!valid || !router_bus)
        return;
    const uint8_t pins = ddc ? router->ddc_mux_control_pin : router->cd_mux_control_pin;
    const uint8_t state = ddc ? router->ddc_mux_state : router->cd_mux_state;
    // A byte that could not be read is not known: writing anything derived
    // from it would switch pins nobody asked for.
    uint8_t val;
    if (!router_read(router_bus, router->i2c_addr, ROUTER_CONFIG, &val))
        return;
    // Only the mux pins' configuration bits are cleared; the expander's other pins keep their
    // setup.
    vazodu_i2c_put_byte(router_bus, router->i2c_addr, ROUTER_CONFIG, uint8_t(val & ~pins));
    if (!router_read(router_bus, router->i2c_addr, ROUTER_OUTPUT, &val))
        return;
    // With val 0xF5, pins 0x03 and state 0x02, 0xF5 & 0xFC is 0xF4 and the byte written is 0xF6.
    // The state is ORed in unmasked, so it must lie within pins.
    vazodu_i2c_put_byte(router_bus, router->i2c_addr, ROUTER_OUTPUT, uint8_t((val & ~pins) | state));
}

void vazodu_router_select_ddc_port(vazodu_connector* connector)
{
    vazodu_router_select_port(connector->router_bus, &connector->router, true);
}

void vazodu_router_select_cd_port(vazodu_connector* connector)
{
    vazodu_router_select_port(connector->router_bus, &connector->router, false);
}

// ---- DDC probe ----

bool vazodu_ddc_probe_channel(vazodu_i2c_channel* i2c, bool use_aux)
{
    // Sets the EDID read offset to 0, so that the eight bytes that follow are the header.
    uint8_t out = 0;
    uint8_t buf[DDC_PROBE_BYTES] = {};
    i2c_msg msgs[] = {
        {DDC_ADDR, 0, 1, &out},
        {DDC_ADDR, I2C_M_RD, DDC_PROBE_BYTES, buf},
    };
    // The AUX channel offers its own i2c adapter, so the same two messages serve both paths.
    i2c_adapter* adap = use_aux ? &i2c->aux.ddc : &i2c->adapter;
    if (i2c_transfer(adap, msgs, 2) != 2)
        return false;
    return drm_edid_header_score(buf) >= DDC_PROBE_MIN_SCORE;
}

bool vazodu_ddc_probe(vazodu_connector* connector, bool use_aux)
{
    if (!connector->ddc_bus)
        return false;
    // The mux must point at this connector first, or the probe could answer for a monitor on
    // another port.
    if (connector->router.ddc_valid)
        vazodu_router_select_ddc_port(connector);
    return vazodu_ddc_probe_channel(connector->ddc_bus, use_aux);
}
