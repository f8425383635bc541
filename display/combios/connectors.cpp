// The legacy boards' connectors and encoders: from the BIOS's connector table
// (with the DFP/CRT fallbacks, the panel and the TV the other tables imply),
// or from the built-in board layouts when the BIOS describes none.
#include <initializer_list>

#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/atombios_outputs.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/log.h"
#include "host/pci.h"

// Registers the display's encoders and connectors with the driver's mode setting, either from BIOS
// tables or from a fixed list chosen by vazodu_board_layout. Both routes work the same way: for
// each output they add an encoder per device bit, then a connector carrying the same bits, and end
// with vazodu_link_encoder_connector, which has to come last because it pairs what was added
// before. The BIOS route returns false only before it has added anything, so a caller can then
// turn to the board layouts without finding half a set registered.
int vazodu_board_layout = 0;

namespace {

using namespace combios;

// The value is passed on as a number to vazodu_get_encoder_enum, so the numbering matters. Digital
// outputs and the panel use NO_DAC.
enum dac : uint8_t { NO_DAC = 0, PRIMARY_DAC = 1, TV_DAC = 2 };

constexpr uint16_t OBJECT_DVI_I = 1;
constexpr uint16_t OBJECT_DVI_D = 3;
constexpr uint16_t OBJECT_VGA = 5;
constexpr uint16_t OBJECT_TV = 7;
constexpr uint16_t OBJECT_LVDS = 14;
// The panel and TV have fixed indexes above the 0..3 that connector table entries can take, so
// they never share an index with one.
constexpr uint32_t LVDS_CONNECTOR = 5;
constexpr uint32_t TV_CONNECTOR = 6;
constexpr uint8_t TV_SIGNATURE = 'T';
constexpr int LAST_LAYOUT = 14;

// Only the pin is set; the rest of the record stays zero.
vazodu_hpd_record hpd_pin(int pin)
{
    vazodu_hpd_record h{};
    h.hpd = pin;
    return h;
}

// An all-zero record stands for a connector without a DDC line.
vazodu_i2c_bus_record no_ddc()
{
    vazodu_i2c_bus_record rec{};
    return rec;
}

// The device bit is used twice: with the DAC it selects the encoder id, and it is then registered
// as the device that encoder serves.
void add_encoder(drm_device* dev, uint32_t device_bit, dac d)
{
    vazodu_add_legacy_encoder(dev, vazodu_get_encoder_enum(dev, device_bit, d), device_bit);
}

void add_connector(drm_device* dev, uint32_t index, uint32_t devices, int type, const vazodu_i2c_bus_record& ddc,
                   uint16_t object, int pin)
{
    const vazodu_hpd_record hpd = hpd_pin(pin);
    vazodu_add_legacy_connector(dev, index, devices, type, &ddc, object, &hpd);
}

// A sub_device of 0 matches any subsystem device, so the three-argument form covers every board of
// that vendor with the chip.
bool subsystem(const vazodu_device* rdev, uint16_t device, uint16_t vendor, uint16_t sub_device = 0)
{
    const pci_device* p = rdev->pdev;
    return p->device == device && p->subsystem_vendor == vendor && (!sub_device || p->subsystem_device == sub_device);
}

// The length is tested before the byte is read, so a table that ends before offset 6 counts as
// unsigned.
bool tv_table_signed(vazodu_device* rdev)
{
    constexpr uint32_t SIGNATURE_AT = 6;
    const byte_reader tv = table(rdev, vazodu_combios_get_table_offset(rdev, TV_INFO));
    return tv.has(SIGNATURE_AT) && tv.u8(SIGNATURE_AT) == TV_SIGNATURE;
}

// One connector-table entry; an unknown type is reported and dropped.
void add_entry(vazodu_device* rdev, uint32_t index, uint16_t entry)
{
    drm_device* dev = rdev->ddev;
    // Worked example: 0x3211 is type 3 (DVI-I) with DDC kind 2 (DDC_DVI). Bit 4 is set, giving
    // DFP2 and the second hot-plug pin, and bit 0 is set, giving CRT2 on the TV DAC.
    const uint32_t type = entry >> CONNECTOR_TYPE_SHIFT;
    const uint8_t kind = (entry >> CONNECTOR_DDC_SHIFT) & 0xF;
    const bool tmds_select = entry & CONNECTOR_TMDS_SELECT;
    const bool dac_select = entry & CONNECTOR_DAC_SELECT;
    // DDC_LCD has its own lookup here. The other kinds pass zeros for the two values that only the
    // LCD DDC table supplies, as add_panel shows.
    const vazodu_i2c_bus_record ddc = kind == DDC_LCD ? vazodu_combios_monid_i2c_record(rdev)
                                                      : vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 0, 0);
    // Only types with a digital side get a hot-plug pin, and the bit that picks the pin also picks
    // DFP1 or DFP2 below.
    const int pin = (type == LEGACY_CONNECTOR_PROPRIETARY || type == LEGACY_CONNECTOR_DVI_I ||
                     type == LEGACY_CONNECTOR_DVI_D)
                        ? (tmds_select ? VAZODU_HPD_2 : VAZODU_HPD_1)
                        : VAZODU_HPD_NONE;
    const uint32_t dfp = tmds_select ? ATOM_DEVICE_DFP2_SUPPORT : ATOM_DEVICE_DFP1_SUPPORT;
    const uint32_t crt = dac_select ? ATOM_DEVICE_CRT2_SUPPORT : ATOM_DEVICE_CRT1_SUPPORT;
    const dac crt_dac = dac_select ? TV_DAC : PRIMARY_DAC;

    switch (type) {
    case LEGACY_CONNECTOR_PROPRIETARY:
        add_encoder(dev, dfp, NO_DAC);
        add_connector(dev, index, dfp, DRM_MODE_CONNECTOR_DVID, ddc, OBJECT_DVI_D, pin);
        return;
    case LEGACY_CONNECTOR_CRT:
        add_encoder(dev, crt, crt_dac);
        add_connector(dev, index, crt, DRM_MODE_CONNECTOR_VGA, ddc, OBJECT_VGA, VAZODU_HPD_NONE);
        return;
    case LEGACY_CONNECTOR_DVI_I: {
        add_encoder(dev, crt, crt_dac);
        // This board's DVI-I has only the first transmitter whatever the entry says.
        const bool first_only = subsystem(rdev, 0x5159, 0x1014, 0x029A);
        // The connector's device bits below must use this d, not dfp, or they would name an
        // encoder that was not added.
        const uint32_t d = first_only ? uint32_t{ATOM_DEVICE_DFP1_SUPPORT} : dfp;
        add_encoder(dev, d, NO_DAC);
        // The test is on d rather than on the entry's bit, so the board forced to DFP1 also gets
        // the plain DVI-I object.
        const uint16_t object =
            d == ATOM_DEVICE_DFP2_SUPPORT ? vazodu_combios_check_dvi_link(rdev, false) : uint16_t{OBJECT_DVI_I};
        add_connector(dev, index, crt | d, DRM_MODE_CONNECTOR_DVII, ddc, object, pin);
        return;
    }
    case LEGACY_CONNECTOR_DVI_D: {
        add_encoder(dev, dfp, NO_DAC);
        const uint16_t object = tmds_select ? vazodu_combios_check_dvi_link(rdev, true) : uint16_t{OBJECT_DVI_I};
        add_connector(dev, index, dfp, DRM_MODE_CONNECTOR_DVID, ddc, object, pin);
        return;
    }
    // Both TV sockets share one device bit and the TV DAC; only the reported connector type
    // differs.
    case LEGACY_CONNECTOR_CTV:
    case LEGACY_CONNECTOR_STV:
        add_encoder(dev, ATOM_DEVICE_TV1_SUPPORT, TV_DAC);
        add_connector(dev, index, ATOM_DEVICE_TV1_SUPPORT,
                      type == LEGACY_CONNECTOR_CTV ? DRM_MODE_CONNECTOR_Composite : DRM_MODE_CONNECTOR_SVIDEO, ddc,
                      OBJECT_TV, VAZODU_HPD_NONE);
        return;
    // Type 0 with other bits set, such as 0x0100, also ends here. Nothing is added and the caller
    // goes on to the next entry.
    default:
        print_log("DRM Error Unknown connector type: %d\n", static_cast<int>(type));
        return;
    }
}

// Boards whose connector table lists a socket they do not have.
bool quirk_drops(vazodu_device* rdev, uint32_t index, uint16_t entry)
{
    const uint32_t type = entry >> CONNECTOR_TYPE_SHIFT;
    // The match is on the DDC register that the kind resolves to for this family, not on the kind
    // itself, so a CRT entry wired to any other register is kept.
    if (subsystem(rdev, 0x515E, 0x1014) && type == LEGACY_CONNECTOR_CRT) {
        uint8_t kind = (entry >> CONNECTOR_DDC_SHIFT) & 0xF;
        const vazodu_i2c_bus_record ddc = vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 0, 0);
        constexpr uint32_t GPIO_CRT2_DDC = 0x6C;
        return ddc.mask_clk_reg == GPIO_CRT2_DDC;
    }
    // Only the third table position is dropped, so index must be the entry's place in the table,
    // not a count of connectors added.
    return subsystem(rdev, 0x5B60, 0x17AF, 0x201E) && index == 2 && type == LEGACY_CONNECTOR_DVI_I;
}

bool mobile_or_igp(const vazodu_device* rdev)
{
    return rdev->flags & (VAZODU_IS_MOBILITY | VAZODU_IS_IGP);
}

void add_panel(vazodu_device* rdev)
{
    drm_device* dev = rdev->ddev;
    add_encoder(dev, ATOM_DEVICE_LCD1_SUPPORT, NO_DAC);
    // This stays in force when the LCD DDC table is too short to hold a kind, or too short for the
    // values that kind needs; the panel is still registered, without DDC.
    vazodu_i2c_bus_record ddc = no_ddc();
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, LCD_DDC_INFO));
    if (t.has(2)) {
        const uint8_t kind = t.u8(2);
        if (kind == DDC_LCD || kind == DDC_GPIO) {
            // These two kinds carry two u32 values at offsets 3 and 7, so bytes 3 to 10 must all
            // be present.
            if (t.has(3, 8)) {
                ddc = vazodu_combios_i2c_record_for_ddc(rdev->family, kind, t.le32(3), t.le32(7));
                vazodu_i2c_add(rdev, &ddc, "LCD");
            }
        } else {
            ddc = vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 0, 0);
        }
    }
    add_connector(dev, LVDS_CONNECTOR, ATOM_DEVICE_LCD1_SUPPORT, DRM_MODE_CONNECTOR_LVDS, ddc, OBJECT_LVDS,
                  VAZODU_HPD_NONE);
}

// On these boards a signed TV table is ignored and no TV connector is added.
bool tv_quirk(vazodu_device* rdev)
{
    return subsystem(rdev, 0x5975, 0x1025, 0x009F) || subsystem(rdev, 0x5974, 0x103C, 0x280A) ||
           subsystem(rdev, 0x5955, 0x1462, 0x0131);
}

}  // namespace

bool vazodu_combios_connectors_from_bios(vazodu_device* rdev)
{
    drm_device* dev = rdev->ddev;
    if (!rdev->bios)
        return false;

    // A nonzero offset means the table exists. From then on the DFP and CRT fallbacks are not
    // tried, even if the first entry is zero.
    if (const uint16_t offset = vazodu_combios_get_table_offset(rdev, CONNECTOR_INFO)) {
        const byte_reader t = table(rdev, offset);
        for (uint32_t i = 0; i < CONNECTOR_TABLE_MAX; ++i) {
            // Entries sit at offsets 2, 4, 6 and 8. The scan ends at the first zero entry or where
            // the data runs out.
            const uint64_t at = CONNECTOR_TABLE_ENTRIES + 2 * uint64_t(i);
            if (!t.has(at, 2))
                break;
            const uint16_t entry = t.le16(at);
            if (entry == 0)
                break;
            // The index is the table position, so a dropped entry leaves a gap and later
            // connectors keep their numbers.
            if (!quirk_drops(rdev, i, entry))
                add_entry(rdev, i, entry);
        }
    } else if (vazodu_combios_get_table_offset(rdev, DFP_INFO)) {
        // Only the presence of the DFP table counts here, not its contents: one DVI-I socket with
        // analog and digital sides is assumed, with fixed DDC and pin.
        add_encoder(dev, ATOM_DEVICE_CRT1_SUPPORT, PRIMARY_DAC);
        add_encoder(dev, ATOM_DEVICE_DFP1_SUPPORT, NO_DAC);
        const vazodu_i2c_bus_record ddc = vazodu_combios_i2c_record_for_ddc(rdev->family, DDC_DVI, 0, 0);
        add_connector(dev, 0, ATOM_DEVICE_CRT1_SUPPORT | ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_DVII, ddc,
                      OBJECT_DVI_I, VAZODU_HPD_1);
    } else if (vazodu_combios_get_table_offset(rdev, CRT_INFO)) {
        // The last fallback likewise assumes a single VGA socket from the table's presence alone.
        add_encoder(dev, ATOM_DEVICE_CRT1_SUPPORT, PRIMARY_DAC);
        const vazodu_i2c_bus_record ddc = vazodu_combios_i2c_record_for_ddc(rdev->family, DDC_VGA, 0, 0);
        add_connector(dev, 0, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_VGA, ddc, OBJECT_VGA, VAZODU_HPD_NONE);
    } else {
        return false;
    }

    // An LCD table on a chip that is neither mobile nor integrated is ignored.
    if (mobile_or_igp(rdev) && vazodu_combios_get_table_offset(rdev, LCD_INFO))
        add_panel(rdev);

    // R100 and R200 get no TV connector here, and first_layout leaves it out for them too.
    if (rdev->family != CHIP_R100 && rdev->family != CHIP_R200 && tv_table_signed(rdev) && !tv_quirk(rdev)) {
        add_encoder(dev, ATOM_DEVICE_TV1_SUPPORT, TV_DAC);
        add_connector(dev, TV_CONNECTOR, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_SVIDEO, no_ddc(), OBJECT_TV,
                      VAZODU_HPD_NONE);
    }

    vazodu_link_encoder_connector(dev);
    return true;
}

namespace {

// A connector of a built-in layout.
struct layout_connector {
    // Zero marks the end of a list, so a real connector needs at least one bit.
    uint32_t devices;        // encoders: CRT1 primary DAC, CRT2 and TV1 TV DAC, others none
    int type;
    uint8_t ddc;             // ddc kind; DDC_NONE_DETECTED for none
    uint16_t object;
    int pin;
};

constexpr uint32_t CRT1 = ATOM_DEVICE_CRT1_SUPPORT, CRT2 = ATOM_DEVICE_CRT2_SUPPORT;
constexpr uint32_t DFP1 = ATOM_DEVICE_DFP1_SUPPORT, DFP2 = ATOM_DEVICE_DFP2_SUPPORT;
constexpr uint32_t LCD1 = ATOM_DEVICE_LCD1_SUPPORT, TV1 = ATOM_DEVICE_TV1_SUPPORT;
constexpr int NO_PIN = VAZODU_HPD_NONE, PIN0 = VAZODU_HPD_1, PIN1 = VAZODU_HPD_2;
constexpr int VGA = DRM_MODE_CONNECTOR_VGA, DVII = DRM_MODE_CONNECTOR_DVII, DVID = DRM_MODE_CONNECTOR_DVID;
constexpr int LVDS = DRM_MODE_CONNECTOR_LVDS, STV = DRM_MODE_CONNECTOR_SVIDEO;

constexpr layout_connector TV{TV1, STV, DDC_NONE_DETECTED, OBJECT_TV, NO_PIN};
// All fields are zero, and its empty devices field stops the loop that walks a layout.
constexpr layout_connector END{};

// Layouts 2..14, connectors in index order.
constexpr layout_connector LAYOUTS[][5] = {
    /* 2 */ {{LCD1, LVDS, DDC_DVI, OBJECT_LVDS, NO_PIN}, {CRT2, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, TV, END},
    /* 3 */ {{LCD1, LVDS, DDC_DVI, OBJECT_LVDS, NO_PIN}, {DFP2 | CRT1, DVII, DDC_VGA, 2, PIN1}, TV, END},
    /* 4 */ {{LCD1, LVDS, DDC_DVI, OBJECT_LVDS, NO_PIN}, {DFP1 | CRT1, DVII, DDC_VGA, 1, PIN0}, TV, END},
    /* 5 */ {{LCD1, LVDS, DDC_DVI, OBJECT_LVDS, NO_PIN}, {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, TV, END},
    /* 6 */ {{DFP2 | CRT2, DVII, DDC_CRT2, 1, PIN1}, TV, END},
    /* 7 */ {{DFP1 | CRT2, DVII, DDC_CRT2, 1, PIN0}, TV, END},
    /* 8 */ {{DFP1, DVID, DDC_MONID, OBJECT_DVI_D, PIN0}, {CRT2, VGA, DDC_DVI, OBJECT_VGA, NO_PIN}, TV, END},
    /* 9 */ {{CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, {CRT2, VGA, DDC_CRT2, OBJECT_VGA, NO_PIN}, TV, END},
    /* 10 */ {{CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, {CRT2, VGA, DDC_CRT2, OBJECT_VGA, NO_PIN}, END},
    /* 11 */ {{DFP1 | CRT1, DVII, DDC_DVI, 1, PIN0}, {DFP2 | CRT2, DVII, DDC_MONID, 2, PIN1}, END},
    /* 12 */ {{DFP2 | CRT2, DVII, DDC_DVI, 1, PIN0}, {DFP1 | CRT1, DVII, DDC_VGA, 1, PIN1}, TV, END},
    /* 13 */ {{LCD1, LVDS, DDC_NONE_DETECTED, OBJECT_LVDS, NO_PIN}, {DFP1 | CRT2, DVII, DDC_DVI, 1, PIN0},
              {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, TV, END},
    /* 14 */ {{DFP1 | CRT2, DVII, DDC_DVI, 1, PIN0}, {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN}, TV, END},
};

void add_layout_connector(vazodu_device* rdev, uint32_t index, const layout_connector& c)
{
    drm_device* dev = rdev->ddev;
    // One connector may need several encoders: DFP1 | CRT2 adds DFP1 without a DAC, then CRT2 on
    // the TV DAC, and afterwards a single connector with both bits.
    for (const uint32_t d : {LCD1, DFP1, DFP2, CRT1, CRT2, TV1}) {
        if (!(c.devices & d))
            continue;
        const dac which = d == CRT1 ? PRIMARY_DAC : (d == CRT2 || d == TV1) ? TV_DAC : NO_DAC;
        add_encoder(dev, d, which);
    }
    const vazodu_i2c_bus_record ddc =
        c.ddc == DDC_NONE_DETECTED ? no_ddc() : vazodu_combios_i2c_record_for_ddc(rdev->family, c.ddc, 0, 0);
    add_connector(dev, index, c.devices, c.type, ddc, c.object, c.pin);
}

// Layout 1 depends on the chip.
void first_layout(vazodu_device* rdev, layout_connector* out)
{
    // The single-CRTC test comes first, so a mobile chip with that flag gets VGA and no panel. The
    // longest result is two sockets, TV and END, so out needs room for four.
    if (rdev->flags & VAZODU_SINGLE_CRTC) {
        *out++ = {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN};
    } else if (rdev->flags & VAZODU_IS_MOBILITY) {
        *out++ = {LCD1, LVDS, DDC_NONE_DETECTED, OBJECT_LVDS, NO_PIN};
        *out++ = {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN};
    } else {
        *out++ = {DFP1 | CRT2, DVII, DDC_DVI, OBJECT_DVI_I, PIN0};
        *out++ = {CRT1, VGA, DDC_VGA, OBJECT_VGA, NO_PIN};
    }
    if (rdev->family != CHIP_R100 && rdev->family != CHIP_R200)
        *out++ = TV;
    *out = END;
}

}  // namespace

bool vazodu_combios_connectors_from_board_table(vazodu_device* rdev)
{
    const int layout = vazodu_board_layout ? vazodu_board_layout : 1;
    // The number is recorded before the range check, so an out-of-range choice is stored too,
    // though nothing is registered for it.
    rdev->mode_info.connector_table = layout;
    if (layout < 1 || layout > LAST_LAYOUT)
        return false;
    layout_connector first[5];
    // Layout 2 is row 0 and layout 14 is row 12. Layout 1 would give -1, so it is held at row 0
    // and that choice is replaced just below.
    const layout_connector* list = LAYOUTS[layout - 2 < 0 ? 0 : layout - 2];
    if (layout == 1) {
        first_layout(rdev, first);
        list = first;
    }
    // Indexes simply follow list order, so TV takes the next free number here instead of the fixed
    // index used with BIOS tables.
    for (uint32_t i = 0; list[i].devices; ++i)
        add_layout_connector(rdev, i, list[i]);
    vazodu_link_encoder_connector(rdev->ddev);
    return true;
}
