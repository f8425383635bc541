// The legacy power states: the default clocks, after a battery state on the
// mobile chips whose BIOS has a power-play table, and the external thermal
// chip the overdrive table names.
#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "framework/drm/i2c/i2c_core.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/pci.h"

namespace {

using namespace combios;

// Builds the list of power states for a legacy board and attaches its thermal chip.
// vazodu_combios_get_power_modes allocates two states up front, looks for the thermal chip, then
// lets battery_state try to fill the first slot from the BIOS. The default state goes into the
// next free slot and takes over the battery state's GPIO voltage if there is one. The count and
// indexes are set at the end, so a failed allocation leaves a count of 0 and a default index of
// -1.
constexpr uint32_t DEFAULT_PCIE_LANES = 16;
constexpr uint16_t MISC_GPIO_VOLTAGE = 1u << 2;
constexpr uint16_t MISC_GPIO_ACTIVE_HIGH = 1u << 3;
constexpr uint32_t MISC2_DELAY_SHIFT = 8;
constexpr uint32_t VOLTAGE_DELAY_STEP = 33;   // us per step of misc2 bits 8..10
constexpr uint32_t VOLTAGE_DELAY_STEPS = 4;
constexpr uint8_t POWERPLAY_MISC2_FROM = 5;
constexpr uint8_t POWERPLAY_GPIO_TABLE_FROM = 6;
constexpr uint8_t POWERPLAY_LANES_FROM = 7;

// pm.i2c_bus ends up null when the record is not valid or the lookup finds no bus, and then no
// client is made.
void thermal_client(vazodu_device* rdev, const vazodu_i2c_bus_record& rec, uint8_t addr, const char* name)
{
    vazodu_pm& pm = rdev->pm;
    pm.i2c_bus = rec.valid ? vazodu_i2c_lookup(rdev, &rec) : nullptr;
    if (!pm.i2c_bus)
        return;
    i2c_board_info info{};
    kstrlcpy(info.type, name, sizeof info.type);
    info.addr = addr >> 1;
    pm.thermal_client = i2c_new_client(&pm.i2c_bus->adapter, &info);
}

void find_thermal_chip(vazodu_device* rdev)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, OVERDRIVE_INFO));
    if (t.has(0)) {
        const uint8_t revision = t.u8(0);
        // An unknown revision ends the search altogether; the board match at the end is reached
        // only when the table's first byte cannot be read.
        if (revision > 2)
            return;
        // Revision 0 keeps chip type, line and address in bytes 3 to 5, revisions 1 and 2 in bytes
        // 4 to 6.
        const uint64_t at = revision == 0 ? 3 : 4;
        if (!t.has(at, 3))
            return;
        const uint8_t type = t.u8(at);
        const uint8_t kind = revision == 0 ? t.u8(at + 1) & 0x3F : t.u8(at + 1);
        const uint8_t addr = t.u8(at + 2);
        if (type != 1 && type != 2)
            return;
        vazodu_i2c_bus_record rec{};
        if (kind == DDC_LCD) {
            rec = vazodu_combios_mm_i2c_record();
        } else if (kind == DDC_GPIO) {
            // The pin numbers are taken from revision 2 alone, at bytes 10 and 11, so a GPIO line
            // named by an older table cannot be resolved.
            if (revision != 2 || !t.has(10, 2))
                return;
            const uint8_t clock_bit = t.u8(10), data_bit = t.u8(11);
            // A bit number past the word names no pin.
            if (clock_bit > 31 || data_bit > 31)
                return;
            rec = vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 1u << clock_bit, 1u << data_bit);
        } else {
            rec = vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 0, 0);
        }
        thermal_client(rdev, rec, addr, type == 1 ? "lm63" : "adm1032");
        return;
    }
    const pci_device* p = rdev->pdev;
    if (p->device == 0x4152 && p->subsystem_vendor == 0x1043 && p->subsystem_device == 0xC002)
        thermal_client(rdev, vazodu_combios_i2c_record_for_ddc(rdev->family, DDC_MONID, 0, 0), 0x28, "f75375");
}

// The battery state of the power-play table, false when it has none.
bool battery_state(vazodu_device* rdev, vazodu_power_state* ps)
{
    if (!(rdev->flags & VAZODU_IS_MOBILITY))
        return false;
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, POWERPLAY_INFO));
    if (!t.has(0, 15))
        return false;
    const uint8_t revision = t.u8(0);
    // Every refusal comes before the first write to ps, so on false the slot is still zeroed and
    // the caller can use it for the default state.
    const uint32_t mclk = t.le32(7), sclk = t.le32(11);
    if (!mclk || !sclk)
        return false;

    vazodu_pm_clock_info& ci = ps->clock_info[0];
    ps->type = POWER_STATE_TYPE_BATTERY;
    ps->num_clock_modes = 1;
    ps->flags = VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY;
    ps->misc = t.le16(5);
    // Later fields are guarded by the revision and by the table's length. Without misc2 the
    // voltage delay below comes out as 0.
    ps->misc2 = revision >= POWERPLAY_MISC2_FROM && t.has(19, 2) ? t.le16(19) : 0;
    ci.mclk = mclk;
    ci.sclk = sclk;
    if (ps->misc & MISC_GPIO_VOLTAGE) {
        vazodu_voltage& v = ci.voltage;
        v.type = VOLTAGE_GPIO;
        v.active_high = ps->misc & MISC_GPIO_ACTIVE_HIGH;
        v.gpio.valid = true;
        // Before revision 6 the GPIO record sits in this table at byte 16. From revision 6 on,
        // byte 16 is an entry count and bytes 17 and 18 hold the record's offset from the start of
        // the image, so the reader changes from t to bios.
        uint64_t gpio_at = 16;
        const byte_reader bios = image(rdev);
        const byte_reader* where = &t;
        if (revision >= POWERPLAY_GPIO_TABLE_FROM) {
            const uint8_t entries = t.has(16) ? t.u8(16) : 0;
            const uint16_t gpio_table = t.has(17, 2) ? t.le16(17) : 0;
            v.gpio.valid = entries && gpio_table;
            gpio_at = gpio_table;
            where = &bios;
        }
        if (v.gpio.valid) {
            // 0xFF stands for a bit number that could not be read; the test against 31 then turns
            // the GPIO off.
            const uint8_t bit = where->has(gpio_at + 2) ? where->u8(gpio_at + 2) : 0xFF;
            // A register or bit outside the image or the word is no GPIO.
            v.gpio.valid = where->has(gpio_at, 2) && bit <= 31;
            if (v.gpio.valid) {
                // The register is stored in units of four bytes: 0x66 becomes 0x198.
                v.gpio.reg = uint32_t(where->le16(gpio_at)) * 4;
                v.gpio.mask = 1u << bit;
            }
        }
        // A misc2 of 0x300 gives step 3 and a delay of 99 us. Steps 0 and 5 to 7 give no delay.
        const uint32_t step = (ps->misc2 >> MISC2_DELAY_SHIFT) & 7;
        v.delay = step >= 1 && step <= VOLTAGE_DELAY_STEPS ? step * VOLTAGE_DELAY_STEP : 0;
    }
    if (revision >= POWERPLAY_LANES_FROM && t.has(21))
        ps->pcie_lanes = t.u8(21);
    return true;
}

}  // namespace

void vazodu_combios_get_power_modes(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    pm.default_power_state_index = -1;
    pm.num_power_states = 0;
    pm.power_state = static_cast<vazodu_power_state*>(kzalloc(2 * sizeof(vazodu_power_state)));
    if (!pm.power_state)
        return;
    for (int i = 0; i < 2; ++i) {
        pm.power_state[i].clock_info = static_cast<vazodu_pm_clock_info*>(kzalloc(sizeof(vazodu_pm_clock_info)));
        // If the second allocation fails, the first must be freed. If the first fails, slot 0
        // still holds null, which kfree ignores.
        if (!pm.power_state[i].clock_info) {
            kfree(pm.power_state[0].clock_info);
            kfree(pm.power_state);
            pm.power_state = nullptr;
            return;
        }
    }

    find_thermal_chip(rdev);

    const int battery = battery_state(rdev, &pm.power_state[0]) ? 1 : 0;
    // battery doubles as the index of the default state. Without a battery state, slot 0 becomes
    // the default and slot 1 gives its clock_info back.
    if (!battery) {
        kfree(pm.power_state[1].clock_info);
        pm.power_state[1].clock_info = nullptr;
    }
    vazodu_power_state& def = pm.power_state[battery];
    def.type = POWER_STATE_TYPE_DEFAULT;
    def.num_clock_modes = 1;
    def.clock_info[0].mclk = rdev->clock.default_mclk;
    def.clock_info[0].sclk = rdev->clock.default_sclk;
    def.default_clock_mode = &def.clock_info[0];
    def.flags = 0;
    def.pcie_lanes = DEFAULT_PCIE_LANES;
    if (battery && pm.power_state[0].clock_info[0].voltage.type == VOLTAGE_GPIO)
        def.clock_info[0].voltage = pm.power_state[0].clock_info[0].voltage;
    else
        def.clock_info[0].voltage.type = VOLTAGE_NONE;
    if (battery)
        pm.power_state[0].default_clock_mode = &pm.power_state[0].clock_info[0];

    pm.num_power_states = battery + 1;
    pm.default_power_state_index = battery;
    pm.current_power_state_index = battery;
    pm.current_clock_mode_index = 0;
}
