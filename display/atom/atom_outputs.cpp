/*
 * Builds the lists of a board's connectors and encoders from its ATOM image. There are two routes:
 * one follows the display paths of the object table, the other goes through the bits of the older
 * supported-devices table and then joins outputs that share a connector id. Both allocate the
 * arrays first, look up DDC lines by i2c id, and pass each candidate connector through the board
 * quirks, which may alter or drop it before it is appended. Both also overwrite the result
 * structure at the start without freeing it, so release an earlier result with atom_outputs_free
 * before reusing it.
 */
#include "display/atom/atom_outputs.h"

#include "device/vazodu.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/heap.h"
#include "host/pci.h"

namespace {

// Connector object number to connector type; numbers past the table are
// unknown, like the gaps in it.
constexpr uint32_t OBJECT_CONNECTOR_TYPE[CONNECTOR_OBJECT_ID_MAX + 1] = {
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_DVII,    DRM_MODE_CONNECTOR_DVII,
    DRM_MODE_CONNECTOR_DVID,    DRM_MODE_CONNECTOR_DVID,    DRM_MODE_CONNECTOR_VGA,
    DRM_MODE_CONNECTOR_Composite, DRM_MODE_CONNECTOR_SVIDEO, DRM_MODE_CONNECTOR_Unknown,
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_9PinDIN, DRM_MODE_CONNECTOR_Unknown,
    DRM_MODE_CONNECTOR_HDMIA,   DRM_MODE_CONNECTOR_HDMIB,   DRM_MODE_CONNECTOR_LVDS,
    DRM_MODE_CONNECTOR_9PinDIN, DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_Unknown,
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_DisplayPort, DRM_MODE_CONNECTOR_eDP,
    DRM_MODE_CONNECTOR_Unknown,
};

// The table has CONNECTOR_OBJECT_ID_MAX + 1 entries, so the maximum itself is a valid index.
uint32_t connector_type_of_object(uint32_t number)
{
    return number <= CONNECTOR_OBJECT_ID_MAX ? OBJECT_CONNECTOR_TYPE[number] : DRM_MODE_CONNECTOR_Unknown;
}

// Supported-devices connector type codes.
constexpr uint32_t SUPPORTED_DEVICE_CONNECTOR_TYPE[16] = {
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_VGA,     DRM_MODE_CONNECTOR_DVII,
    DRM_MODE_CONNECTOR_DVID,    DRM_MODE_CONNECTOR_DVIA,    DRM_MODE_CONNECTOR_SVIDEO,
    DRM_MODE_CONNECTOR_Composite, DRM_MODE_CONNECTOR_LVDS,  DRM_MODE_CONNECTOR_Unknown,
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_HDMIA,   DRM_MODE_CONNECTOR_HDMIB,
    DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_Unknown, DRM_MODE_CONNECTOR_9PinDIN,
    DRM_MODE_CONNECTOR_DisplayPort,
};

// Connector type to the object number a supported-devices connector gets.
constexpr uint8_t CONNECTOR_TYPE_OBJECT[DRM_CONNECTOR_TYPE_COUNT] = {
    0, 5, 2, 4, 5, 6, 7, 14, 10, 10, 19, 12, 13, 7, 0, 0, 0,
};

// Record layouts (bytes from the record's start).
constexpr reg8 I2C_RECORD_ID{2};
constexpr reg8 I2C_RECORD_ADDRESS{3};
constexpr reg8 HPD_RECORD_PIN{2};
constexpr reg8 HPD_RECORD_PLUGGED{3};
constexpr reg8 MUX_RECORD_TYPE{2};
constexpr reg8 MUX_RECORD_CONTROL_PIN{3};
// One state byte per router destination starts here, so destination 2 has its state in byte 6 of
// the record.
constexpr uint32_t MUX_RECORD_STATES = 4;

// Supported-devices connector ids of the outputs without their own DDC.
constexpr uint32_t SD_TV1_CONNECTOR_ID = 50;
constexpr uint32_t SD_TV2_CONNECTOR_ID = 51;
// Also given to an LCD that shares its id with another output, to set the two apart.
constexpr uint32_t SD_LCD_CONNECTOR_ID = 53;
constexpr uint8_t SD_HPD_SOURCE_1 = 0x4;
constexpr uint8_t SD_HPD_SOURCE_2 = 0xA;

// The per-board corrections, as data. Each names a board (0 matches any
// field), a condition and an effect.
enum class quirk_if { type_on_devices, devices, type, no_ddc };
enum class quirk_do { set_type, drop, set_ddc_none_id, set_id, set_type_and_id, set_ddc };
// Fields that a row's condition or effect does not read are left 0. The new_id field serves as a
// connector id for the effects that set an id, and as an i2c id for set_ddc.
struct connector_quirk {
    uint16_t devices_of_board[3];   // PCI device ids; all 0: any board
    uint16_t sub_vendor, sub_device;
    quirk_if when;
    uint32_t type;          // of the condition
    uint16_t devices;       // of the condition (0: any)
    quirk_do effect;
    uint32_t new_type;
    uint32_t new_id;        // connector id or i2c id
};
constexpr uint16_t ANY = 0;
// Order matters: rows are applied top to bottom, every matching row takes effect, and a later row
// sees the type, id and DDC left by earlier ones. On the 0x9802 board a VGA connector becomes
// DVI-I with id 0x3103, after which the DVI-D row no longer concerns it.
constexpr connector_quirk CONNECTOR_QUIRKS[] = {
    {{0x791E}, 0x1043, 0x826D, quirk_if::type_on_devices, DRM_MODE_CONNECTOR_HDMIA, ATOM_DEVICE_DFP3_SUPPORT,
     quirk_do::set_type, DRM_MODE_CONNECTOR_DVID, 0},
    {{0x7941}, 0x1849, 0x7941, quirk_if::type_on_devices, DRM_MODE_CONNECTOR_HDMIA, ATOM_DEVICE_DFP3_SUPPORT,
     quirk_do::set_type, DRM_MODE_CONNECTOR_DVID, 0},
    {{0x796E}, 0x1462, 0x7302, quirk_if::devices, 0, ATOM_DEVICE_DFP2_SUPPORT | ATOM_DEVICE_DFP3_SUPPORT,
     quirk_do::drop, 0, 0},
    {{0x7941}, 0x147B, 0x2412, quirk_if::type, DRM_MODE_CONNECTOR_DVII, 0, quirk_do::drop, 0, 0},
    {{0x5653}, 0x1462, 0x0291, quirk_if::type, DRM_MODE_CONNECTOR_LVDS, 0, quirk_do::set_ddc_none_id, 0,
     SD_LCD_CONNECTOR_ID},
    {{0x7146}, 0x17AF, 0x2058, quirk_if::devices, 0, ATOM_DEVICE_DFP1_SUPPORT, quirk_do::drop, 0, 0},
    {{0x7142}, 0x1458, 0x2134, quirk_if::devices, 0, ATOM_DEVICE_DFP1_SUPPORT, quirk_do::drop, 0, 0},
    {{0x71C5}, 0x106B, 0x0080, quirk_if::devices, 0, ATOM_DEVICE_CRT1_SUPPORT | ATOM_DEVICE_DFP2_SUPPORT,
     quirk_do::drop, 0, 0},
    {{0x71C5}, 0x106B, 0x0080, quirk_if::devices, 0, ATOM_DEVICE_CRT2_SUPPORT, quirk_do::set_id, 0, 0x90},
    {{ANY}, ANY, ANY, quirk_if::type_on_devices, DRM_MODE_CONNECTOR_DVII, ATOM_DEVICE_TV1_SUPPORT,
     quirk_do::set_type_and_id, DRM_MODE_CONNECTOR_9PinDIN, 0x310F},
    {{0x9598}, 0x1043, 0x01DA, quirk_if::type, DRM_MODE_CONNECTOR_HDMIA, 0, quirk_do::set_type,
     DRM_MODE_CONNECTOR_DVII, 0},
    {{0x9598}, 0x1043, 0x01E4, quirk_if::type, DRM_MODE_CONNECTOR_HDMIA, 0, quirk_do::set_type,
     DRM_MODE_CONNECTOR_DVII, 0},
    {{0x95C5}, 0x1043, 0x01E2, quirk_if::type, DRM_MODE_CONNECTOR_HDMIA, 0, quirk_do::set_type,
     DRM_MODE_CONNECTOR_DVII, 0},
    {{ANY}, ANY, ANY, quirk_if::type_on_devices, DRM_MODE_CONNECTOR_HDMIA, ATOM_DEVICE_CRT_SUPPORT,
     quirk_do::set_type_and_id, DRM_MODE_CONNECTOR_VGA, 0},
    {{0x95C4, 0x9591}, 0x1025, 0x013C, quirk_if::type_on_devices, DRM_MODE_CONNECTOR_DVII, ATOM_DEVICE_DFP1_SUPPORT,
     quirk_do::drop, 0, 0},
    {{0x9498}, 0x1682, 0x2452, quirk_if::no_ddc, 0, 0, quirk_do::set_ddc, 0, 0x93},
    {{0x9802, 0x9805, 0x9806}, 0x1734, 0x11BD, quirk_if::type, DRM_MODE_CONNECTOR_VGA, 0, quirk_do::set_type_and_id,
     DRM_MODE_CONNECTOR_DVII, 0x3103},
    {{0x9802, 0x9805, 0x9806}, 0x1734, 0x11BD, quirk_if::type, DRM_MODE_CONNECTOR_DVID, 0, quirk_do::set_type,
     DRM_MODE_CONNECTOR_DVII, 0},
};

// A row whose first device id is ANY fits every board, and its subsystem ids are not compared.
// Other rows need both subsystem ids to agree and one of up to three device ids; without a PCI
// device they do not match.
bool quirk_board_matches(const connector_quirk& q, const pci_device* pdev)
{
    if (q.devices_of_board[0] == ANY)
        return true;
    if (!pdev || pdev->subsystem_vendor != q.sub_vendor || pdev->subsystem_device != q.sub_device)
        return false;
    // Unused places in the list are 0 and must be skipped, or they would match a device id of 0.
    for (uint16_t d : q.devices_of_board)
        if (d && d == pdev->device)
            return true;
    return false;
}

// The device mask is tested for type_on_devices and devices alone, and a mask of 0 would match
// nothing there. A row meant for a type on any device therefore uses quirk_if::type.
bool quirk_condition(const connector_quirk& q, uint16_t device_bit, uint32_t type, const atom_ddc& ddc)
{
    switch (q.when) {
    case quirk_if::type_on_devices:
        return type == q.type && (device_bit & q.devices);
    case quirk_if::devices:
        return device_bit & q.devices;
    case quirk_if::type:
        return type == q.type;
    case quirk_if::no_ddc:
        // TV and component outputs are exempt because the callers leave them without a DDC line as
        // a matter of course; otherwise this row would hand them one.
        return !ddc.valid && !(device_bit & ATOM_DEVICE_TV_CV_SUPPORT);
    }
    return false;
}

// Also stores the looked-up pin record through gpio, since the caller keeps it next to the HPD
// number derived from it.
int32_t hpd_of_gpio(vazodu_device* rdev, uint8_t pin_id, vazodu_gpio_record* gpio)
{
    *gpio = atom_gpio_pin_lookup(atom_context_of(rdev), pin_id);
    return atom_hpd_from_gpio(rdev->family, *gpio);
}

// Several paths may run through one encoder, so a known non-zero encoder_enum just gains device
// bits: devices 0x01 and then 0x08 leave one entry with 0x09, and the other fields stay those of
// the first. An encoder_enum of 0 is never merged. Once the array is full, further encoders are
// dropped.
void add_encoder(atom_outputs* o, uint32_t capacity, const atom_encoder_out& e)
{
    for (uint32_t i = 0; i < o->encoder_count; ++i)
        if (e.encoder_enum && o->encoders[i].encoder_enum == e.encoder_enum) {
            o->encoders[i].devices |= e.devices;
            return;
        }
    if (o->encoder_count < capacity)
        o->encoders[o->encoder_count++] = e;
}

// A router's i2c bus and muxes; the mux states are those of the path's
// connector among the router's destinations.
void read_router(vazodu_device* rdev, const atom_object_list& routers, uint32_t r, uint16_t connector_id,
                 atom_router* router)
{
    router->router_id = routers.id(r);
    // Negative when the connector is not among the destinations. The i2c record is still read in
    // that case, as it does not depend on the destination.
    const int dst = routers.destination_index(r, connector_id);
    atom_record_walk walk = routers.records(r);
    atom_object_record rec;
    while (walk.next(&rec)) {
        const byte_reader& b = rec.bytes;
        switch (rec.type) {
        case ATOM_I2C_RECORD_TYPE: {
            const uint8_t id = b.le(I2C_RECORD_ID), addr = b.le(I2C_RECORD_ADDRESS);
            if (b.ok()) {
                router->i2c = atom_ddc_by_id(rdev, id);
                // The shift drops bit 0, the read/write flag of an I2C address byte, leaving the
                // 7-bit address: 0xE0 becomes 0x70.
                router->i2c_addr = addr >> 1;
            }
            break;
        }
        case ATOM_ROUTER_DDC_PATH_SELECT_RECORD_TYPE:
        case ATOM_ROUTER_DATA_CLOCK_PATH_SELECT_RECORD_TYPE: {
            // Without the connector among its destinations (or its state in
            // the record) the router has no state to select: the mux stays
            // invalid.
            if (dst < 0)
                break;
            const uint8_t type = b.le(MUX_RECORD_TYPE), pin = b.le(MUX_RECORD_CONTROL_PIN);
            const uint8_t state = b.u8(MUX_RECORD_STATES + uint32_t(dst));
            // The reads above are tested together before anything is stored, so a truncated record
            // cannot leave a half-filled mux.
            if (!b.ok())
                break;
            if (rec.type == ATOM_ROUTER_DDC_PATH_SELECT_RECORD_TYPE) {
                router->ddc_valid = true;
                router->ddc_mux_type = type;
                router->ddc_mux_control_pin = pin;
                router->ddc_mux_state = state;
            } else {
                router->cd_valid = true;
                router->cd_mux_type = type;
                router->cd_mux_control_pin = pin;
                router->cd_mux_state = state;
            }
            break;
        }
        default:
            break;
        }
    }
}

// Fills in the DDC line and hot-plug pin from the records of the first connector object with this
// id. Where no such object or record exists, c keeps what the caller put there, so defaults must
// be set before the call.
void read_connector_records(vazodu_device* rdev, const atom_object_list& connectors, uint16_t connector_id,
                            atom_connector_out* c)
{
    for (uint32_t i = 0; i < connectors.count(); ++i) {
        if (connectors.id(i) != connector_id)
            continue;
        atom_record_walk walk = connectors.records(i);
        atom_object_record rec;
        while (walk.next(&rec)) {
            const byte_reader& b = rec.bytes;
            if (rec.type == ATOM_I2C_RECORD_TYPE) {
                const uint8_t id = b.le(I2C_RECORD_ID);
                // A record too short to hold its id leaves the DDC line as it was.
                if (b.ok())
                    c->ddc = atom_ddc_by_id(rdev, id);
            } else if (rec.type == ATOM_HPD_INT_RECORD_TYPE) {
                const uint8_t pin = b.le(HPD_RECORD_PIN), plugged = b.le(HPD_RECORD_PLUGGED);
                if (b.ok()) {
                    c->hpd.plugged_state = plugged;
                    c->hpd.hpd = hpd_of_gpio(rdev, pin, &c->hpd.gpio);
                }
            }
        }
        return;
    }
}

// Clears the result and allocates both arrays zeroed. A count of 0 still asks for one element, so
// that a null pointer means a failed allocation and not an empty list.
bool allocate(atom_outputs* o, uint32_t connectors, uint32_t encoders)
{
    *o = {};
    o->connectors = static_cast<atom_connector_out*>(kcalloc(connectors ? connectors : 1, sizeof(atom_connector_out)));
    o->encoders = static_cast<atom_encoder_out*>(kcalloc(encoders ? encoders : 1, sizeof(atom_encoder_out)));
    if (o->connectors && o->encoders)
        return true;
    // One of the two may have succeeded; this releases it and clears the pointers.
    atom_outputs_free(o);
    return false;
}

}  // namespace

// Also called with one or both arrays null, after a failed allocation. Clearing the structure
// resets the counts along with the pointers.
void atom_outputs_free(atom_outputs* o)
{
    kfree(o->connectors);
    kfree(o->encoders);
    *o = {};
}

// Linear search in which entries that cannot be read are passed over and the first match wins.
// Every read goes into out, so on false its contents must not be used.
bool atom_gpio_i2c_find(vazodu_device* rdev, uint8_t id, atom_gpio_i2c_entry* out)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    const uint32_t count = atom_gpio_i2c_count(ctx);
    for (uint32_t i = 0; i < count; ++i)
        if (atom_gpio_i2c_entry_read(ctx, rdev->family, i, out) && out->i2c_id == id)
            return true;
    return false;
}

// An entry without a clock mask register counts as no DDC line. The result carries just the id, so
// whoever needs the registers has to look the entry up again.
atom_ddc atom_ddc_by_id(vazodu_device* rdev, uint8_t id)
{
    atom_gpio_i2c_entry e;
    if (!atom_gpio_i2c_find(rdev, id, &e) || e.clk_mask_reg == 0)
        return {false, 0};
    return {true, id};
}

// Applies the matching rows to the caller's values in place and returns false when the connector
// is to be dropped. Earlier rows may already have changed the values by then, so they are
// meaningless after false.
bool vazodu_atom_connector_quirks(vazodu_device* rdev, uint16_t device_bit, uint32_t* connector_type, atom_ddc* ddc,
                                  uint32_t* connector_id, vazodu_hpd_record* /*hpd*/)
{
    for (const connector_quirk& q : CONNECTOR_QUIRKS) {
        if (!quirk_board_matches(q, rdev->pdev) || !quirk_condition(q, device_bit, *connector_type, *ddc))
            continue;
        switch (q.effect) {
        case quirk_do::drop:
            return false;
        case quirk_do::set_type:
            *connector_type = q.new_type;
            break;
        case quirk_do::set_ddc_none_id:
            *ddc = {false, 0};
            *connector_id = q.new_id;
            break;
        case quirk_do::set_id:
            *connector_id = q.new_id;
            break;
        case quirk_do::set_type_and_id:
            *connector_type = q.new_type;
            *connector_id = q.new_id;
            break;
        // The new line goes through the same look-up as any other: if the image lacks this i2c id,
        // the connector still has no valid DDC.
        case quirk_do::set_ddc:
            *ddc = atom_ddc_by_id(rdev, static_cast<uint8_t>(q.new_id));
            break;
        }
    }
    return true;
}

// False means no usable object table or no memory. True may still come with no connectors, when
// every path was skipped.
bool atom_outputs_from_object_table(vazodu_device* rdev, atom_outputs* out)
{
    *out = {};
    atom_interp_context* ctx = atom_context_of(rdev);
    atom_object_table t;
    if (!atom_object_table_read(ctx, &t))
        return false;
    // A path adds at most one connector, and encoders are merged by id, which is why these two
    // counts size the arrays.
    if (!allocate(out, t.path_count, t.encoders.count()))
        return false;
    // Has to follow allocate, which clears the whole structure.
    out->from_object_table = true;

    uint32_t index = 0;
    uint64_t cursor = 0;
    atom_display_path path;
    while (atom_object_table_next_path(t, &index, &cursor, &path)) {
        // Skips paths for devices that the table does not list as supported, and those whose tag
        // is exactly the component-video device.
        if (!(path.device_tag & t.device_support) || path.device_tag == ATOM_DEVICE_CV_SUPPORT)
            continue;
        atom_connector_out c = {};
        c.connector_object_id = atom_object_number(path.connector_id);
        // On integrated chips this connector number is a placeholder, and the slot configuration
        // tells what is really wired. A slot value of 0x00130F00 yields object number 0x13 and
        // lane info 0x0F00, and 0x13 then maps to DisplayPort. The replacement must precede the
        // type look-up below.
        if (vazodu_is_igp(rdev) && c.connector_object_id == CONNECTOR_OBJECT_ID_PCIE_CONNECTOR) {
            uint32_t slot = 0;
            if (!atom_igp_slot_config(ctx, atom_object_enum(path.connector_id), &slot))
                continue;
            c.connector_object_id = static_cast<uint8_t>(slot >> 16);
            c.igp_lane_info = static_cast<uint16_t>(slot);
        }
        c.connector_type = connector_type_of_object(c.connector_object_id);
        if (c.connector_type == DRM_MODE_CONNECTOR_Unknown)
            continue;

        for (uint32_t n = 0; n < path.object_count; ++n) {
            const uint16_t id = path.object(n);
            // An id read from beyond the object data is not used, and it ends the path's list,
            // since later ones would lie further out still.
            if (!path.objects.ok())
                break;
            if (atom_object_type(id) == GRAPH_OBJECT_TYPE_ENCODER) {
                // The id must appear in the table's own encoder list, where its capabilities are
                // kept; an id not found there adds nothing.
                for (uint32_t e = 0; e < t.encoders.count(); ++e)
                    if (t.encoders.id(e) == id)
                        add_encoder(out, t.encoders.count(),
                                    {id, path.device_tag, atom_encoder_caps(t.encoders, e), 0});
            } else if (atom_object_type(id) == GRAPH_OBJECT_TYPE_ROUTER) {
                for (uint32_t r = 0; r < t.routers.count(); ++r)
                    if (t.routers.id(r) == id)
                        read_router(rdev, t.routers, r, path.connector_id, &c.router);
            }
        }

        // Set before the records are read, because a connector may have no hot-plug record and TV
        // outputs skip the reading altogether.
        c.hpd.hpd = VAZODU_HPD_NONE;
        if (!(path.device_tag & ATOM_DEVICE_TV_CV_SUPPORT))
            read_connector_records(rdev, t.connectors, path.connector_id, &c);

        c.connector_id = path.connector_id;
        c.devices = path.device_tag;
        // Runs once type, id and DDC are filled in, as the quirks test and change them. The path's
        // encoders were added earlier, so they stay in the list even when the connector is dropped
        // here.
        if (!vazodu_atom_connector_quirks(rdev, path.device_tag, &c.connector_type, &c.ddc, &c.connector_id, &c.hpd))
            continue;
        out->connectors[out->connector_count++] = c;
    }
    return true;
}

// Works in three passes: fill one slot per supported device bit, join slots with the same
// connector id, then number and append what is left. Slots are indexed by device number, so
// valid[] marks the ones in use.
bool atom_outputs_from_supported_devices(vazodu_device* rdev, atom_outputs* out)
{
    *out = {};
    atom_supported_devices sd;
    if (!atom_supported_devices_read(atom_context_of(rdev), &sd))
        return false;
    if (!allocate(out, ATOM_MAX_SUPPORTED_DEVICE, ATOM_MAX_SUPPORTED_DEVICE))
        return false;

    atom_connector_out entry[ATOM_MAX_SUPPORTED_DEVICE] = {};
    bool valid[ATOM_MAX_SUPPORTED_DEVICE] = {};
    for (uint32_t i = 0; i < sd.entries; ++i) {
        if (!(sd.device_support & (1u << i)) || i == ATOM_DEVICE_CV_INDEX)
            continue;
        atom_connector_out& c = entry[i];
        c.connector_type = SUPPORTED_DEVICE_CONNECTOR_TYPE[sd.device[i].connector_type_code];
        if (c.connector_type == DRM_MODE_CONNECTOR_Unknown)
            continue;
        // The i2c id doubles as the connector id, so two outputs on one DDC line end up with equal
        // ids, which is what the joining pass looks for. TV outputs get fixed ids instead and no
        // DDC line.
        c.connector_id = sd.device[i].i2c_id;
        if (i == ATOM_DEVICE_TV1_INDEX)
            c.connector_id = SD_TV1_CONNECTOR_ID;
        else if (i == ATOM_DEVICE_TV2_INDEX)
            c.connector_id = SD_TV2_CONNECTOR_ID;
        else
            c.ddc = atom_ddc_by_id(rdev, sd.device[i].i2c_id);
        c.hpd.hpd = VAZODU_HPD_NONE;
        // If the table has hot-plug sources, they alone decide, and other source values mean no
        // hot-plug pin. Without them the first two DFP outputs are tied to pins 1 and 2.
        if (sd.has_hpd_sources) {
            if (sd.hpd_source[i] == SD_HPD_SOURCE_1)
                c.hpd.hpd = VAZODU_HPD_1;
            else if (sd.hpd_source[i] == SD_HPD_SOURCE_2)
                c.hpd.hpd = VAZODU_HPD_2;
        } else if (i == ATOM_DEVICE_DFP1_INDEX) {
            c.hpd.hpd = VAZODU_HPD_1;
        } else if (i == ATOM_DEVICE_DFP2_INDEX) {
            c.hpd.hpd = VAZODU_HPD_2;
        }
        // Overrides the type code for CRT outputs. A CRT that is the analog half of a DVI-I
        // connector turns into DVI-I in the joining pass.
        if (i == ATOM_DEVICE_CRT1_INDEX || i == ATOM_DEVICE_CRT2_INDEX)
            c.connector_type = DRM_MODE_CONNECTOR_VGA;
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (!vazodu_atom_connector_quirks(rdev, bit, &c.connector_type, &c.ddc, &c.connector_id, &c.hpd))
            continue;
        // Reached after all the skips, so an unsupported, unknown or dropped device takes no part
        // in the joining and adds no encoder.
        valid[i] = true;
        c.devices = bit;
        // The encoder_enum of 0 keeps add_encoder from merging, so each device has an encoder
        // entry of its own, and the joining of connectors below leaves these entries alone.
        add_encoder(out, ATOM_MAX_SUPPORTED_DEVICE, {0, bit, 0, sd.device[i].dac});
    }

    // Outputs sharing a connector id are one connector: an LCD loses the
    // shared DDC line, and a DFP and a CRT become one DVI-I.
    for (uint32_t a = 0; a < ATOM_MAX_SUPPORTED_DEVICE; ++a) {
        for (uint32_t b = 0; b < ATOM_MAX_SUPPORTED_DEVICE && valid[a]; ++b) {
            if (a == b || !valid[b] || entry[a].connector_id != entry[b].connector_id)
                continue;
            // If an LCD and a CRT both have id 0x90, the LCD moves to id 53 without DDC and the
            // CRT keeps 0x90 and the line. The same is done below when the LCD is the second of
            // the pair.
            if (entry[a].devices & ATOM_DEVICE_LCD_SUPPORT) {
                entry[a].connector_id = SD_LCD_CONNECTOR_ID;
                entry[a].ddc = {false, 0};
            } else if (entry[b].devices & ATOM_DEVICE_LCD_SUPPORT) {
                entry[b].connector_id = SD_LCD_CONNECTOR_ID;
                entry[b].ddc = {false, 0};
            } else if (((entry[a].devices & ATOM_DEVICE_DFP_SUPPORT) && (entry[b].devices & ATOM_DEVICE_CRT_SUPPORT)) ||
                       ((entry[a].devices & ATOM_DEVICE_CRT_SUPPORT) && (entry[b].devices & ATOM_DEVICE_DFP_SUPPORT))) {
                // The slot with the lower device number absorbs the other. It now has both DFP and
                // CRT bits, so a further DFP or CRT with the same id would join it too.
                entry[a].devices |= entry[b].devices;
                entry[a].connector_type = DRM_MODE_CONNECTOR_DVII;
                // Hot-plug detection comes from the digital half, whichever slot that was.
                if (entry[b].devices & ATOM_DEVICE_DFP_SUPPORT)
                    entry[a].hpd = entry[b].hpd;
                valid[b] = false;
            }
        }
    }

    // A negative value means that the link width is unknown, and integrated chips are not asked at
    // all.
    const int dual_link = vazodu_is_igp(rdev) ? -1 : atom_xtmds_dual_link(atom_context_of(rdev));
    for (uint32_t i = 0; i < ATOM_MAX_SUPPORTED_DEVICE; ++i) {
        if (!valid[i])
            continue;
        atom_connector_out c = entry[i];
        // Derived from the final type, after quirks and joining. DVI-I gives object 2 and DVI-D
        // gives 4.
        c.connector_object_id = CONNECTOR_TYPE_OBJECT[c.connector_type];
        const bool dvi = c.connector_type == DRM_MODE_CONNECTOR_DVII || c.connector_type == DRM_MODE_CONNECTOR_DVID;
        if (dvi && (c.devices & ATOM_DEVICE_DFP2_SUPPORT) && dual_link >= 0) {
            const bool i_type = c.connector_type == DRM_MODE_CONNECTOR_DVII;
            // Objects 2 and 4 are what the table above already gave, so in effect a dual_link of 0
            // is what changes the number: DVI-I becomes 1 and DVI-D becomes 3.
            c.connector_object_id = dual_link ? (i_type ? 2 : 4) : (i_type ? 1 : 3);
        }
        out->connectors[out->connector_count++] = c;
    }
    return true;
}
