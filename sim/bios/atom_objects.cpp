/*
 * Serialises descriptions of display hardware into byte tables with fixed field offsets. The
 * object table is built in two passes: the display paths and three object lists go in first, then
 * link tables and record lists are appended and their offsets patched into the list entries. The
 * record helpers supply just a type and payload; size bytes and end markers are added during the
 * second pass. The other table functions are independent of this and share no state.
 */
#include "sim/bios/atom_objects.h"

namespace sim::bios {

namespace {

constexpr size_t OBJECT_HEADER_SIZE = 16;
constexpr size_t LIST_ENTRIES = 4;
constexpr size_t OBJECT_SIZE = 8;
constexpr uint8_t RECORD_END = 0xFF;

// Writes an object list at the end of `t` and returns its offset; the
// objects' source/destination tables and record lists go after all lists,
// so their offsets are patched in by `place_object_data`.
size_t put_list(table_bytes& t, const std::vector<graph_object>& objects)
{
    const size_t at = t.size();
    t.u8(at, static_cast<uint8_t>(objects.size()));
    // Reserving the whole list moves the table's end past it, so later appends cannot land inside
    // the entries. Two objects take 4 + 2 * 8 = 20 bytes.
    t.reserve(at + LIST_ENTRIES + objects.size() * OBJECT_SIZE);
    for (size_t i = 0; i < objects.size(); ++i)
        t.u16(at + LIST_ENTRIES + i * OBJECT_SIZE, objects[i].id);
    return at;
}

// `list` must be the offset put_list returned for these same `objects`, because entries are
// matched to objects by position alone.
void place_object_data(table_bytes& t, size_t list, const std::vector<graph_object>& objects)
{
    for (size_t i = 0; i < objects.size(); ++i) {
        const graph_object& o = objects[i];
        const size_t entry = list + LIST_ENTRIES + i * OBJECT_SIZE;
        if (!o.sources.empty() || !o.destinations.empty()) {
            // The current end is where the next append lands, so the offset must be stored before
            // the counts and ids are added.
            t.u16(entry + 2, static_cast<uint16_t>(t.size()));
            t.add8(static_cast<uint8_t>(o.sources.size()));
            for (uint16_t s : o.sources)
                t.add16(s);
            t.add8(static_cast<uint8_t>(o.destinations.size()));
            for (uint16_t d : o.destinations)
                t.add16(d);
        }
        t.u16(entry + 4, static_cast<uint16_t>(t.size()));
        for (const object_record& r : o.records) {
            // The size byte counts the type byte and itself: an i2c record with two data bytes
            // gets size 4.
            t.add8(r.type).add8(static_cast<uint8_t>(2 + r.data.size()));
            t.bytes(t.size(), r.data);
        }
        // An object without records still gets this end marker, so its record offset leads to an
        // empty list.
        t.add8(RECORD_END).add8(0);
    }
}

}  // namespace

object_record i2c_record(uint8_t i2c_id, uint8_t address8)
{
    return {1, {i2c_id, address8}};
}

object_record hpd_record(uint8_t gpio_pin_id, uint8_t plugged_state)
{
    return {2, {gpio_pin_id, plugged_state}};
}

object_record encoder_caps_record(uint16_t caps)
{
    return {20, {static_cast<uint8_t>(caps), static_cast<uint8_t>(caps >> 8)}};
}

object_record mux_record(uint8_t type, uint8_t mux_type, uint8_t control_pin, const std::vector<uint8_t>& states)
{
    object_record r{type, {mux_type, control_pin}};
    r.data.insert(r.data.end(), states.begin(), states.end());
    return r;
}

table_bytes object_header_table(uint8_t crev, const object_info& info)
{
    table_bytes t(1, crev, OBJECT_HEADER_SIZE);
    t.u16(4, info.device_support);

    const size_t paths = t.size();
    t.u16(14, static_cast<uint16_t>(paths));
    t.u8(paths, static_cast<uint8_t>(info.paths.size())).reserve(paths + LIST_ENTRIES);
    for (const display_path& p : info.paths) {
        // The path size covers its four 16-bit fields plus the object ids, so a path through two
        // objects is 12 bytes long.
        t.add16(p.device_tag).add16(static_cast<uint16_t>(8 + 2 * p.objects.size())).add16(p.connector).add16(p.gpu);
        for (uint16_t o : p.objects)
            t.add16(o);
    }

    const size_t connectors = put_list(t, info.connectors);
    const size_t encoders = put_list(t, info.encoders);
    const size_t routers = put_list(t, info.routers);
    t.u16(6, static_cast<uint16_t>(connectors)).u16(8, static_cast<uint16_t>(routers));
    t.u16(10, static_cast<uint16_t>(encoders));
    place_object_data(t, connectors, info.connectors);
    place_object_data(t, encoders, info.encoders);
    place_object_data(t, routers, info.routers);
    return t;
}

table_bytes gpio_i2c_table(const std::vector<gpio_i2c_line>& lines)
{
    table_bytes t(1, 1);
    // An entry is 27 bytes: eight registers, nine single bytes and two zero bytes. The order
    // inside the braces is the stored layout.
    for (const gpio_i2c_line& l : lines) {
        for (uint16_t r : {l.clk_mask_reg, l.clk_en_reg, l.clk_y_reg, l.clk_a_reg, l.data_mask_reg, l.data_en_reg,
                           l.data_y_reg, l.data_a_reg})
            t.add16(r);
        for (uint8_t b : {l.i2c_id, l.clk_mask_shift, l.clk_en_shift, l.clk_y_shift, l.clk_a_shift, l.data_mask_shift,
                          l.data_en_shift, l.data_y_shift, l.data_a_shift})
            t.add8(b);
        t.add16(0);
    }
    return t;
}

table_bytes gpio_pin_table(const std::vector<gpio_pin>& pins)
{
    table_bytes t(2, 1);
    for (const gpio_pin& p : pins)
        t.add16(p.reg).add8(p.shift).add8(p.id);
    return t;
}

table_bytes supported_devices_table(uint8_t frev, uint8_t crev, const std::vector<supported_device>& devices)
{
    const size_t entries = frev >= 2 ? 16 : 10;
    table_bytes t(frev, crev, 6 + 2 * entries);
    if (frev >= 2 && crev >= 2)
        t.reserve(38 + 16);
    uint16_t mask = 0;
    for (const supported_device& d : devices) {
        mask |= static_cast<uint16_t>(1u << d.index);
        // Slots are addressed by device index, not by position in `devices`. Index 3 with
        // connector code 3 and dac 1 puts 0x31 in byte 12, its i2c id in byte 13 and sets mask bit
        // 0x8. A repeated index overwrites the earlier slot.
        t.u8(6 + 2 * d.index, static_cast<uint8_t>(d.connector_type_code << 4 | (d.dac & 0xF)));
        t.u8(7 + 2 * d.index, d.i2c_id);
        if (frev >= 2 && crev >= 2)
            t.u8(38 + d.index, d.hpd_source);
    }
    t.u16(4, mask);
    return t;
}

table_bytes xtmds_table(bool dual_link)
{
    table_bytes t(1, 1, 12);
    t.u8(8, dual_link ? 0x2 : 0);
    return t;
}

}  // namespace sim::bios
