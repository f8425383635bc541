// The integrated system information table (data table 30) of the RS780-class
// boards, at content revision 1 or 2, from the figures the IGP's power
// management reads: the PWM that drives the northbridge voltage (high times
// in PWM cycles) and the memory clock the firmware left running. Revision 7
// is the ARUBA-class chips' table: boot clocks, the dentist VCO, the thermal
// limits and the north-bridge figures their power code reads.
#pragma once

#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

struct igp_info {
    uint8_t crev = 2;
    uint16_t cycles_in_period = 0;
    uint16_t max_voltage = 0, min_voltage = 0, boot_voltage = 0;
    uint16_t intermediate_low = 0, intermediate_high = 0;   // revision 1
    uint32_t system_config = 0;                             // revision 2
    uint32_t bootup_uma_clock = 0;   // 10 kHz (revision 1 keeps it in MHz)
    uint32_t sideport_clock = 0;     // 10 kHz
    uint32_t ht_link_clock = 0;      // 10 kHz (revision 1 keeps it in MHz)
    uint16_t ht_link_width = 0;
    // Revision 7 (clocks in 10 kHz).
    uint32_t boot_sclk = 0, dentist_vco = 0, min_sclk = 0;
    uint8_t htc_limit = 0, htc_hysteresis = 0;
    uint16_t boot_nb_voltage_index = 0;
    uint8_t uma_channels = 0;
    // Bytes shorter than the revision's layout, for the readers' bound.
    uint32_t truncate_to = 0;
};

table_bytes igp_info_table(const igp_info& i);

}  // namespace sim::bios
