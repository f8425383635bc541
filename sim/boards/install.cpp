/*
 * Turns a board description into a simulated machine with its GPU in place. The install step puts
 * a root port on the bus, derives the device's configuration (BAR plan, option ROM, outputs,
 * posted registers) from the board, and hands it to the machine. The monitors are wired once the
 * device exists, because the wiring works on the device's own outputs and buses. The SMBIOS table
 * and its entry point are placed last.
 */
#include <cstring>

#include "sim/boards/board.h"
#include "sim/boards/option_rom.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/combios_tables.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display_buses.h"
#include "sim/gpu/dvo_transmitter.h"
#include "sim/gpu/legacy_memory.h"
#include "sim/host/machine.h"

namespace sim::boards {

namespace {

constexpr uint32_t ROM_SIZE = 2048;
constexpr uint16_t IO_BAR_SIZE = 256;
constexpr uint32_t DOORBELL_BYTES = 8u << 20;

// The fields are filled by position, so a change to the order of bar_plan's members changes every
// row. The sea_islands row alone passes DOORBELL_BYTES (8 MiB); the others pass -1 and 0 in those
// two places.
gpu::bar_plan gpu_bars(const board& b)
{
    gpu::bar_plan p;
    switch (b.bars) {
    case bar_layout::legacy:
        p = {0, false, 2, false, -1, 0, 1, IO_BAR_SIZE};
        break;
    case bar_layout::r600:
        p = {0, true, 2, false, -1, 0, 4, IO_BAR_SIZE};
        break;
    case bar_layout::southern:
        p = {0, true, 2, true, -1, 0, 4, IO_BAR_SIZE};
        break;
    case bar_layout::sea_islands:
        p = {0, true, 5, false, 2, DOORBELL_BYTES, 4, IO_BAR_SIZE};
        break;
    }
    return p;
}

// A monitor plugged into a DisplayPort socket later is a sink too.
bool displayport(const board_output& o)
{
    return o.monitor.kind == monitor_kind::dp || o.connector_type == DRM_MODE_CONNECTOR_DisplayPort ||
           o.connector_type == DRM_MODE_CONNECTOR_eDP;
}

// The monitors on the wires: a DDC monitor's EEPROM on its socket's DDC line,
// a DisplayPort sink behind its socket's AUX engine (whose transceiver uses
// the same line's pads), rewired as sinks come and go.
void wire_outputs(gpu::device& gpu)
{
    if (gpu.outputs().empty())
        return;
    gpu::display_buses& buses = gpu::install_display_buses(gpu);
    for (const auto& o : gpu.outputs()) {
        const gpu::output_config& c = o->config();
        // An output without a valid DDC line is skipped whole, so it gets no AUX connection
        // either, even when its aux_channel is set.
        if (c.ddc_line < 0 || static_cast<size_t>(c.ddc_line) >= buses.line_count())
            continue;
        gpu::ddc_line& line = buses.line(static_cast<size_t>(c.ddc_line));
        if (edid_eeprom* eeprom = o->wired_eeprom())
            line.attach(*eeprom);
        // A panel is built in: its EDID's EEPROM sits on the line for good.
        if (c.load == gpu::output_load::panel && !c.edid.empty())
            line.attach(buses.keep(std::make_unique<edid_eeprom>(c.edid)));
        // A DVO socket's transmitter listens on the pad set the legacy
        // integrated chips' BIOS names for it (their monitor-id bus).
        if ((c.encoder_id & 0xFF) == ENCODER_DVO1 && !gpu.find_part<gpu::dvo_transmitter>()
            && gpu::LEGACY_LCD_PAD_LINE < buses.line_count())
            buses.line(gpu::LEGACY_LCD_PAD_LINE).attach(gpu.add_part(std::make_unique<gpu::dvo_transmitter>()));
        if (c.dp && c.aux_channel >= 0) {
            const auto channel = static_cast<uint32_t>(c.aux_channel);
            // The lambda holds buses and line by reference and stays registered with the output,
            // so both must live as long as it can still report changes. The channel is copied
            // because it is local to this pass of the loop.
            auto rewire = [&buses, &line, channel](gpu::display_output& out) {
                buses.connect_aux(channel, out.sink(), &line);
            };
            // The first call connects whatever sink is present now; on_change covers later
            // changes.
            rewire(*o);
            o->on_change(rewire);
        }
    }
}

}  // namespace

std::vector<gpu::output_config> board_outputs(const board& b)
{
    std::vector<gpu::output_config> outputs;
    for (const board_output& o : b.outputs) {
        gpu::output_config c;
        c.name = o.name;
        c.ddc_line = o.ddc_line;
        c.hpd_pin = o.hpd_pin;
        c.aux_channel = o.aux_channel;
        c.dp = displayport(o);
        c.encoder_id = o.encoder_id;
        c.dac_encoder_id = o.dac_encoder_id;
        if (o.monitor.kind == monitor_kind::panel) {
            c.load = gpu::output_load::panel;
            // A panel without a DDC line keeps an empty EDID but is still marked as a panel load,
            // and wire_outputs then gives it no EEPROM.
            if (o.ddc_line >= 0)
                c.edid = monitor_edid(o.monitor);
        }
        else if (o.monitor.kind == monitor_kind::tv)
            c.load = gpu::output_load::tv;
        else if (o.monitor.kind != monitor_kind::none)
            c.edid = monitor_edid(o.monitor);
        outputs.push_back(std::move(c));
    }
    return outputs;
}

// An ATOM BIOS takes precedence over a COMBIOS. A board with neither gets a single 2048-byte image
// of code type 0 that carries its PCI ids.
std::vector<uint8_t> board_option_rom(const board& b)
{
    if (bios::has_atom_bios(b))
        return bios::board_atom_bios(b);
    if (bios::has_combios(b))
        return bios::board_combios(b);
    return build_option_rom({{VAZODU_PCI_VENDOR_ID, b.device_id, ROM_SIZE, 0}});
}

smbios_table_builder board_smbios_table(const board& b)
{
    return standard_smbios_table(b.identity, b.smbios_revision);
}

// The table is built afresh here to describe it in the entry point, so table_address must be where
// the caller places that same table.
std::vector<uint8_t> board_smbios_entry_point(const board& b, uint32_t table_address)
{
    return entry_point(b.smbios, b.smbios_revision, board_smbios_table(b), table_address);
}

gpu::device& install(machine& m, const board& b)
{
    m.add_host_bridge();
    pci_function& root = m.add_pci_bridge(0, ROOT_PORT_DEVFN, GPU_BUS, GPU_BUS, PCI_EXP_TYPE_ROOT_PORT);
    // The Southern Islands boards' slot can gate its reference clock.
    constexpr uint32_t FIRST_SI = 52, LAST_SI = 56;
    // Both ends are included: families 52 to 56 get the clock power management bit, 51 and 57 do
    // not. The other link capability bits are kept.
    if (b.family >= FIRST_SI && b.family <= LAST_SI) {
        const uint8_t cap = root.capability(PCI_CAP_ID_EXP);
        const reg32 lnkcap = PCI_EXP_LNKCAP.at(cap);
        root.set(lnkcap, root.get(lnkcap) | PCI_EXP_LNKCAP_CLKPM.mask());
    }

    gpu::config c;
    c.family = b.family;
    c.device_id = b.device_id;
    c.revision = b.revision;
    c.subsystem_vendor = b.subsystem_vendor;
    c.subsystem_device = b.subsystem_device;
    c.pcie = b.bus == board_bus::pcie;
    // A board without outputs (a notebook's second GPU) has no HDMI audio function.
    c.audio = b.bars != bar_layout::legacy && !b.outputs.empty();
    c.vram_bytes = b.vram_bytes;
    c.register_bytes = b.register_bytes;
    c.bars = gpu_bars(b);
    c.rom = board_option_rom(b);
    c.outputs = board_outputs(b);
    c.posted = bios::posted_registers(b);
    // The copy needs c.rom filled in, and takes the whole image, so guest RAM must have room for
    // its full size from VGA_SHADOW on.
    if (b.vga_shadow)
        std::memcpy(m.ram() + VGA_SHADOW, c.rom.data(), c.rom.size());
    gpu::device& gpu = m.install(std::make_unique<gpu::device>(c), {GPU_BUS, GPU_SLOT, GPU_IRQ_LINE});
    wire_outputs(gpu);
    if (bios::has_combios(b))
        gpu.add_part(std::make_unique<gpu::legacy_memory>());

    const smbios_table_builder table = board_smbios_table(b);
    place_smbios(m, SMBIOS_ENTRY_POINT, board_smbios_entry_point(b), SMBIOS_TABLE, table.bytes());
    return gpu;
}

}  // namespace sim::boards
