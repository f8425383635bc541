// Voltages from the ATOM BIOS: the boot voltages of the firmware info, the
// rails of the voltage object table (how each is controlled, its range and
// step, the GPIO patterns of its levels), the leakage voltages of the ASIC
// profiling table, and the SetVoltage command table that sets a level or
// answers a query. Voltages are in mV.
#pragma once

#include <cstdint>

struct vazodu_device;

enum atom_voltage_type : uint8_t {
    ATOM_VOLTAGE_VDDC = 1,
    ATOM_VOLTAGE_MVDDC = 2,
    ATOM_VOLTAGE_VDDCI = 4,
};
inline constexpr uint8_t ATOM_VOLTAGE_MODE_SVI2 = 7;
// What SetVoltage does, by the mode byte of its block (content 2 and later;
// content 1 knows only ATOM_SET_VOLTAGE_INDEX, the level an index).
enum atom_set_voltage_mode : uint8_t {
    ATOM_SET_VOLTAGE = 0,
    ATOM_SET_VOLTAGE_INDEX = 1,
    ATOM_GET_VOLTAGE_GPIO_VALUE = 1,
    ATOM_GET_VOLTAGE_GPIO_MASK = 2,
    ATOM_GET_MAX_VOLTAGE = 6,
    ATOM_GET_LEAKAGE_ID = 8,
};
// GetVoltageInfo's mode that works a virtual voltage out for an engine clock.
inline constexpr uint8_t ATOM_GET_VOLTAGE_EVV_VOLTAGE = 9;
// Leakage (virtual) voltage ids stand for a voltage that depends on the chip.
inline constexpr uint16_t ATOM_VIRTUAL_VOLTAGE_ID0 = 0xFF01;
inline constexpr uint16_t ATOM_VIRTUAL_VOLTAGE_ID7 = 0xFF08;

inline constexpr uint32_t ATOM_MAX_VOLTAGE_ENTRIES = 32;
struct atom_voltage_table_entry {
    uint16_t value;
    uint32_t smio_low;   // the GPIO pattern of the level
};
struct atom_voltage_table {
    uint32_t count;
    uint32_t mask_low;
    uint32_t phase_delay;
    atom_voltage_table_entry entries[ATOM_MAX_VOLTAGE_ENTRIES];
};

void vazodu_atom_get_default_voltages(vazodu_device* rdev, uint16_t* vddc, uint16_t* vddci, uint16_t* mvdd);
void vazodu_atom_set_voltage(vazodu_device* rdev, uint16_t level, uint8_t type);
int vazodu_atom_get_max_vddc(vazodu_device* rdev, uint8_t type, uint16_t voltage_id, uint16_t* voltage);
int vazodu_atom_get_leakage_vddc_by_id(vazodu_device* rdev, uint16_t* voltage, uint16_t leakage_id);
int vazodu_atom_get_leakage_id(vazodu_device* rdev, uint16_t* leakage_id);
// The voltage the chip needs for a virtual voltage id: the BIOS works it out
// for the engine clock the VDDC dependency table pairs with that id.
int vazodu_atom_get_voltage_evv(vazodu_device* rdev, uint16_t virtual_voltage_id, uint16_t* voltage);
int vazodu_atom_get_leakage_vddc_from_profiling(vazodu_device* rdev, uint16_t* vddc, uint16_t* vddci,
                                                uint16_t virtual_id, uint16_t bios_leakage_id);
int vazodu_atom_get_voltage_gpio_settings(vazodu_device* rdev, uint16_t level, uint8_t type, uint32_t* gpio_value,
                                          uint32_t* gpio_mask);
bool vazodu_atom_is_voltage_gpio(vazodu_device* rdev, uint8_t type, uint8_t mode);
int vazodu_atom_get_svi2_info(vazodu_device* rdev, uint8_t type, uint8_t* svd_gpio_id, uint8_t* svc_gpio_id);
int vazodu_atom_get_max_voltage(vazodu_device* rdev, uint8_t type, uint16_t* max_voltage);
int vazodu_atom_get_min_voltage(vazodu_device* rdev, uint8_t type, uint16_t* min_voltage);
int vazodu_atom_get_voltage_step(vazodu_device* rdev, uint8_t type, uint16_t* step);
int vazodu_atom_round_to_true_voltage(vazodu_device* rdev, uint8_t type, uint16_t requested, uint16_t* result);
int vazodu_atom_get_voltage_table(vazodu_device* rdev, uint8_t type, uint8_t mode, atom_voltage_table* table);
