// The legacy chips' i2c buses: their DDC lines (a GPIO register each, or the
// pad and MDGPIO sets), which line a DDC kind means on each family, and the
// buses the display registers at start-up.
#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/ddc_regs.h"
#include "display/legacy_bios.h"

namespace {

using namespace combios;

// The DDC lines' registers.
constexpr uint32_t GPIO_VGA_DDC = ddc::LEGACY_GPIO_VGA_DDC.offset;
constexpr uint32_t GPIO_DVI_DDC = ddc::LEGACY_GPIO_DVI_DDC.offset;
constexpr uint32_t GPIO_MONID = ddc::LEGACY_GPIO_MONID.offset;
constexpr uint32_t GPIO_CRT2_DDC = ddc::LEGACY_GPIO_CRT2_DDC.offset;
// Register offsets for the four roles of an i2c line. Equal offsets mean that one GPIO register
// serves all roles, and all zeros mean no line.
struct pad_set {
    uint32_t mask, a, en, y;
};
constexpr pad_set pads_of(const ddc::pad_regs& p)
{
    return {p.mask.offset, p.a.offset, p.en.offset, p.y.offset};
}
constexpr pad_set LCD_PADS = pads_of(ddc::LEGACY_LCD_PADS);
constexpr pad_set MDGPIO_PADS = pads_of(ddc::LEGACY_MDGPIO_PADS);

constexpr uint8_t MM_I2C_ID = 0xA0;
// First byte of the I2C table entry that gives the MONID pad bits; entries with another value are
// skipped.
constexpr uint8_t I2C_INFO_MONID_PADS = 0x88;
constexpr uint32_t I2C_INFO_ENTRY = 5;

// On these families DDC_MONID means the LCD pads, and DDC_CRT2 takes over the GPIO_MONID register.
bool is_rs_igp(uint32_t family)
{
    return family == CHIP_RS300 || family == CHIP_RS400 || family == CHIP_RS480;
}

// RV350 and RV380 are left out, so they keep a MONID line of their own.
bool r300_class(uint32_t family)
{
    return family == CHIP_R300 || family == CHIP_R350;
}

// The line a kind means on the family; the kind may change with it.
pad_set line_for(uint32_t family, uint8_t* ddc)
{
    auto single = [](uint32_t reg) { return pad_set{reg, reg, reg, reg}; };
    switch (*ddc) {
    case DDC_DVI:
        return single(GPIO_DVI_DDC);
    case DDC_VGA:
        return single(GPIO_VGA_DDC);
    case DDC_LCD:
        return LCD_PADS;
    case DDC_GPIO:
        return MDGPIO_PADS;
    case DDC_MONID:
        if (is_rs_igp(family))
            return LCD_PADS;
        if (r300_class(family)) {
            *ddc = DDC_DVI;
            return single(GPIO_DVI_DDC);
        }
        return single(GPIO_MONID);
    case DDC_CRT2:
        // The CRT2 kind has no separate line here. Rewriting the kind along with the register
        // makes the record's i2c_id name the line really used.
        if (family == CHIP_R200 || r300_class(family)) {
            *ddc = DDC_DVI;
            return single(GPIO_DVI_DDC);
        }
        // The kind is left alone in this case, so the record uses GPIO_MONID but still carries the
        // id DDC_CRT2.
        if (is_rs_igp(family))
            return single(GPIO_MONID);
        // Relies on the numeric order of the families: past CHIP_R350 the kind turns into
        // DDC_MONID.
        if (family <= CHIP_R350)
            return single(GPIO_CRT2_DDC);
        *ddc = DDC_MONID;
        return single(GPIO_MONID);
    default:
        // An unknown kind gives an all-zero line, which the caller turns into a record that is not
        // valid.
        return pad_set{};
    }
}

// Judges the register that line_for settled on, not the kind asked for. DDC_CRT2 on R200 ends at
// GPIO_DVI_DDC and so counts as capable.
bool hardware_capable(uint32_t family, uint32_t reg)
{
    switch (family) {
    case CHIP_R100:
    case CHIP_RV100:
    case CHIP_RS100:
    case CHIP_RV200:
    case CHIP_RS200:
    case CHIP_RS300:
        return reg == GPIO_DVI_DDC;
    case CHIP_R200:
        return reg == GPIO_DVI_DDC || reg == GPIO_MONID;
    case CHIP_RV250:
    case CHIP_RV280:
        return reg == GPIO_VGA_DDC || reg == GPIO_DVI_DDC || reg == GPIO_CRT2_DDC;
    case CHIP_R300:
    case CHIP_R350:
    case CHIP_RV350:
    case CHIP_RV380:
    case CHIP_RS400:
    case CHIP_RS480:
        return reg == GPIO_VGA_DDC || reg == GPIO_DVI_DDC;
    default:
        return false;
    }
}

}  // namespace

vazodu_i2c_bus_record vazodu_combios_i2c_record_for_ddc(uint32_t family, uint8_t ddc, uint32_t clk_mask,
                                                        uint32_t data_mask)
{
    vazodu_i2c_bus_record rec{};
    // Must run before i2c_id is stored, because it may change the kind.
    const pad_set line = line_for(family, &ddc);
    const bool pads = line.mask != line.a;
    // Masks from the caller apply to all four roles, but only when both are nonzero; a single one
    // is ignored.
    if (clk_mask && data_mask) {
        rec.mask_clk_mask = rec.a_clk_mask = rec.en_clk_mask = rec.y_clk_mask = clk_mask;
        rec.mask_data_mask = rec.a_data_mask = rec.en_data_mask = rec.y_data_mask = data_mask;
    } else if (pads) {
        rec.mask_clk_mask = rec.a_clk_mask = rec.en_clk_mask = rec.y_clk_mask = ddc::LEGACY_PAD_CLK.mask();
        rec.mask_data_mask = rec.a_data_mask = rec.en_data_mask = rec.y_data_mask = ddc::LEGACY_PAD_DATA.mask();
    } else {
        // All roles share one register here, so each needs its own pair of bits.
        rec.mask_clk_mask = ddc::LEGACY_LINE_MASK_CLK.mask();
        rec.mask_data_mask = ddc::LEGACY_LINE_MASK_DATA.mask();
        rec.a_clk_mask = ddc::LEGACY_LINE_A_CLK.mask();
        rec.a_data_mask = ddc::LEGACY_LINE_A_DATA.mask();
        rec.en_clk_mask = ddc::LEGACY_LINE_EN_CLK.mask();
        rec.en_data_mask = ddc::LEGACY_LINE_EN_DATA.mask();
        rec.y_clk_mask = ddc::LEGACY_LINE_Y_CLK.mask();
        rec.y_data_mask = ddc::LEGACY_LINE_Y_DATA.mask();
    }
    rec.mask_clk_reg = rec.mask_data_reg = line.mask;
    rec.a_clk_reg = rec.a_data_reg = line.a;
    rec.en_clk_reg = rec.en_data_reg = line.en;
    rec.y_clk_reg = rec.y_data_reg = line.y;
    rec.i2c_id = ddc;
    rec.hpd = VAZODU_HPD_NONE;
    rec.mm_i2c = false;
    rec.valid = line.mask != 0;
    rec.hw_capable = hardware_capable(family, line.mask);
    return rec;
}

// Looks for the pad entry among five-byte records that start at byte 3, so the second one begins
// at byte 8. With no usable entry the record comes back zeroed, and callers must check valid.
vazodu_i2c_bus_record vazodu_combios_monid_i2c_record(vazodu_device* rdev)
{
    const byte_reader t = combios::table(rdev, vazodu_combios_get_table_offset(rdev, I2C_INFO));
    if (t.has(2)) {
        const uint32_t count = t.u8(2);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = 3 + uint64_t(i) * I2C_INFO_ENTRY;
            if (!t.has(entry, I2C_INFO_ENTRY))
                break;
            if (t.u8(entry) != I2C_INFO_MONID_PADS)
                continue;
            const uint32_t clock_bit = t.u8(entry + 3);
            const uint32_t data_bit = t.u8(entry + 4);
            // A bit number past the word names no pad.
            if (clock_bit > 31 || data_bit > 31)
                break;
            // Bit numbers become masks, so 14 gives 0x4000. The limit of 31 above also keeps the
            // shift defined.
            return vazodu_combios_i2c_record_for_ddc(rdev->family, DDC_MONID, 1u << clock_bit, 1u << data_bit);
        }
    }
    vazodu_i2c_bus_record none{};
    return none;
}

// Registers and masks stay zero because no GPIO line is involved, so valid is set directly instead
// of being derived from a register.
vazodu_i2c_bus_record vazodu_combios_mm_i2c_record()
{
    vazodu_i2c_bus_record mm{};
    mm.valid = true;
    mm.i2c_id = MM_I2C_ID;
    mm.hw_capable = true;
    mm.mm_i2c = true;
    mm.hpd = VAZODU_HPD_NONE;
    return mm;
}

// Slots 0 to 2 are the same on every family, while 3 and 4 depend on it. A slot without a bus is
// not written here.
void vazodu_combios_i2c_init(vazodu_device* rdev)
{
    drm_device* dev = rdev->ddev;
    const uint32_t family = rdev->family;
    auto bus = [&](int slot, uint8_t kind, const char* name) {
        const vazodu_i2c_bus_record rec = vazodu_combios_i2c_record_for_ddc(family, kind, 0, 0);
        rdev->i2c_bus[slot] = vazodu_i2c_create(dev, &rec, name);
    };
    bus(0, DDC_DVI, "DVI_DDC");
    bus(1, DDC_VGA, "VGA_DDC");
    const vazodu_i2c_bus_record mm = vazodu_combios_mm_i2c_record();
    rdev->i2c_bus[2] = vazodu_i2c_create(dev, &mm, "MM_I2C");

    // Both remaining kinds resolve to the DVI line on these chips and would only repeat slot 0.
    if (r300_class(family))
        return;
    if (is_rs_igp(family)) {
        // The CRT2 kind leads to GPIO_MONID on these families, hence the bus name.
        bus(3, DDC_CRT2, "MONID");
        const vazodu_i2c_bus_record pads = vazodu_combios_monid_i2c_record(rdev);
        if (pads.valid)
            rdev->i2c_bus[4] = vazodu_i2c_create(dev, &pads, "GPIOPAD_MASK");
        return;
    }
    bus(3, DDC_MONID, "MONID");
    // On R200 this kind would repeat the DVI line of slot 0, and from RV350 on it would repeat the
    // MONID line of slot 3.
    if (family != CHIP_R200 && family < CHIP_RV350)
        bus(4, DDC_CRT2, "CRT2_DDC");
}
