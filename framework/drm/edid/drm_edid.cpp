// Reading an EDID block by block over DDC, validating each block, repairing a
// slightly damaged base header, dropping bad extensions, and the DisplayID
// tile layout.
#include "framework/drm/edid/drm_edid.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/i2c/i2c_core.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/memory.h"

// Fetches a monitor's EDID and turns it into connector state. drm_get_edid probes with a one-byte
// read, lets drm_do_get_edid assemble the base block and its valid extensions in one heap buffer,
// then has drm_get_displayid derive the tile fields. Blocks are judged by drm_edid_block_valid,
// which may rewrite the base header in place and uses the shared edid_fixup threshold. The
// connector carries state between calls: error counters, one of which silences repeated logging,
// and a reference to its tile group.
constexpr uint8_t edid_header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
// Minimum number of matching header bytes for a repair. Values outside 0 to 8 are reset to the
// default at the next validation.
int32_t edid_fixup = 6;

namespace {

constexpr int32_t EDID_FIXUP_DEFAULT = 6;
constexpr int DDC_ATTEMPTS = 5;
// Multiplies with DDC_ATTEMPTS: a block that arrives but stays invalid is read 4 times, each read
// taking up to 5 transfers.
constexpr int EDID_BLOCK_ATTEMPTS = 4;

constexpr uint8_t DATA_BLOCK_TILED_DISPLAY = 0x12;
constexpr size_t DISPLAYID_HEADER_LEN = 5;   // tag byte of the extension and the 4-byte section header

// Sums modulo 256. Blocks and DisplayID sections carry a checksum byte that brings this to 0, so a
// non-zero result is the remainder that gets logged.
uint8_t block_sum(const uint8_t* p, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = uint8_t(sum + p[i]);
    return sum;
}

bool block_is_zero(const uint8_t* p)
{
    for (size_t i = 0; i < EDID_LENGTH; i++)
        if (p[i])
            return false;
    return true;
}

void dump_block(const uint8_t* block)
{
    if (block_is_zero(block)) {
        print_log("<3>EDID block is all zeroes\n");
        return;
    }
    print_log("<3>Raw EDID:\n");
    for (size_t row = 0; row < EDID_LENGTH; row += 16) {
        // A row needs 2 characters for the first byte and 3 for each of the other 15, 47 in all,
        // plus the terminator.
        char line[16 * 3 + 1];
        size_t at = 0;
        for (size_t i = 0; i < 16; i++)
            at += size_t(ksnprintf(line + at, sizeof(line) - at, i ? " %02x" : "%02x", block[row + i]));
        print_log("<3> \t%s\n", line);
    }
}

}  // namespace

int drm_edid_header_score(const uint8_t* block)
{
    int score = 0;
    for (size_t i = 0; i < sizeof(edid_header); i++)
        if (block[i] == edid_header[i])
            score++;
    return score;
}

// Judges one 128-byte block and may modify it. Only index 0 gets the header check, so only there
// can corrupt be set to false; for other blocks it is written only on a bad checksum. Pass null
// when the flag is not wanted.
bool drm_edid_block_valid(uint8_t* block, int index, bool print, bool* corrupt)
{
    if (edid_fixup > 8 || edid_fixup < 0)
        edid_fixup = EDID_FIXUP_DEFAULT;

    bool valid = true;
    if (index == 0) {
        int score = drm_edid_header_score(block);
        if (score == 8) {
            if (corrupt)
                *corrupt = false;
        } else if (score >= edid_fixup) {
            // Only the header is rewritten: the checksum below still judges
            // the rest of the block as it arrived.
            if (corrupt)
                *corrupt = true;
            memcpy(block, edid_header, sizeof(edid_header));
        } else {
            if (corrupt)
                *corrupt = true;
            valid = false;
        }
    }

    if (valid) {
        uint8_t csum = block_sum(block, EDID_LENGTH);
        if (csum) {
            if (print)
                print_log("DRM Error EDID checksum is invalid, remainder is %d\n", csum);
            if (corrupt)
                *corrupt = true;
            // Some sinks get the CEA block's checksum wrong; its contents are
            // still worth having.
            if (block[0] != CEA_EXT)
                valid = false;
        }
    }

    // A base block that got this far starts with 0x00, since its header matched or was rewritten,
    // so its version is always checked.
    if (valid && block[0] == 0x00) {
        const auto* base = reinterpret_cast<const edid*>(block);
        if (base->version != 1) {
            print_log("DRM Error EDID has major version %d, instead of 1\n", base->version);
            valid = false;
        }
    }

    if (!valid && print)
        dump_block(block);
    return valid;
}

// The buffer must hold the base block plus as many blocks as its extension count says. A damaged
// base header may be repaired in the caller's copy, and one invalid block fails the whole EDID.
bool drm_edid_is_valid(edid* e)
{
    if (!e)
        return false;
    auto* raw = reinterpret_cast<uint8_t*>(e);
    for (int i = 0; i <= e->extensions; i++)
        if (!drm_edid_block_valid(raw + size_t(i) * EDID_LENGTH, i, true, nullptr))
            return false;
    return true;
}

int drm_do_probe_ddc_edid(void* data, uint8_t* buffer, unsigned int block, size_t length)
{
    auto* adapter = static_cast<i2c_adapter*>(data);
    // A segment covers 256 bytes, or two blocks. Block 3 therefore gives segment 1 and start
    // offset 128, while block 2 gives segment 1 and offset 0.
    uint8_t start = uint8_t((block * EDID_LENGTH) % 256);
    uint8_t segment = uint8_t(block / 2);
    // The message length is a 16-bit field, so a larger value would be truncated by the cast
    // below.
    if (length > 0xffff)
        return -1;

    for (int attempt = 0; attempt < DDC_ATTEMPTS; attempt++) {
        i2c_msg msgs[3] = {
            {DDC_SEGMENT_ADDR, 0, 1, &segment},
            {DDC_ADDR, 0, 1, &start},
            {DDC_ADDR, I2C_M_RD, uint16_t(length), buffer},
        };
        // Blocks 0 and 1 live in segment 0, which needs no segment write.
        int skip = segment ? 0 : 1;
        int xfers = 3 - skip;
        int ret = i2c_transfer(adapter, &msgs[skip], xfers);
        // -ENXIO ends the retries at once. Other errors, and transfers that completed only some of
        // the messages, are tried again.
        if (ret == -ENXIO)
            break;
        if (ret == xfers)
            return 0;
    }
    return -1;
}

bool drm_probe_ddc(i2c_adapter* adapter)
{
    uint8_t out;
    return drm_do_probe_ddc_edid(adapter, &out, 0, 1) == 0;
}

// Returns a heap buffer the caller must free, or null. A failed read gives up immediately, while a
// block that reads but does not validate is retried. The reader is a callback returning 0 on
// success, so the assembly does not depend on DDC.
edid* drm_do_get_edid(drm_connector* connector, drm_edid_block_reader read_block, void* context)
{
    // Only a connector without earlier bad blocks logs details, which keeps repeated probing of a
    // faulty display from flooding the log.
    bool print = connector->bad_edid_counter == 0;
    auto* block = static_cast<uint8_t*>(kzalloc(EDID_LENGTH));
    if (!block)
        return nullptr;

    int attempt;
    for (attempt = 0; attempt < EDID_BLOCK_ATTEMPTS; attempt++) {
        if (read_block(context, block, 0, EDID_LENGTH)) {
            kfree(block);
            return nullptr;
        }
        if (drm_edid_block_valid(block, 0, print, &connector->edid_corrupt))
            break;
        if (attempt == 0 && block_is_zero(block)) {
            connector->null_edid_counter++;
            // Jumps to the exhausted count so that the shared failure path below runs without
            // three more reads of an all-zero block.
            attempt = EDID_BLOCK_ATTEMPTS;
            break;
        }
    }
    if (attempt == EDID_BLOCK_ATTEMPTS) {
        if (print)
            print_log("Warning %s %s: EDID block %d invalid.\n", "drm_do_get_edid", connector->name, 0);
        connector->bad_edid_counter++;
        kfree(block);
        return nullptr;
    }

    int announced = block[0x7e];
    if (announced == 0)
        return reinterpret_cast<edid*>(block);

    // Sized for the announced count, at most 256 blocks. On failure the old block is still
    // allocated and has to be freed here.
    auto* grown = static_cast<uint8_t*>(krealloc(block, size_t(announced + 1) * EDID_LENGTH));
    if (!grown) {
        kfree(block);
        return nullptr;
    }
    block = grown;

    int valid_extensions = 0;
    for (int j = 1; j <= announced; j++) {
        // The slot follows the number of valid extensions, not j, so a rejected block is
        // overwritten by the next one. If block 1 fails and block 2 is good, block 2 lands
        // directly behind the base.
        uint8_t* slot = block + size_t(valid_extensions + 1) * EDID_LENGTH;
        for (attempt = 0; attempt < EDID_BLOCK_ATTEMPTS; attempt++) {
            if (read_block(context, slot, unsigned(j), EDID_LENGTH)) {
                kfree(block);
                return nullptr;
            }
            if (drm_edid_block_valid(slot, j, print, nullptr)) {
                valid_extensions++;
                break;
            }
        }
        if (attempt == EDID_BLOCK_ATTEMPTS) {
            if (print)
                print_log("Warning %s %s: Ignoring invalid EDID block %d.\n", "drm_do_get_edid", connector->name, j);
            connector->bad_edid_counter++;
        }
    }

    if (valid_extensions != announced) {
        // Keep the base checksum true after dropping blocks from the count.
        block[0x7f] = uint8_t(block[0x7f] + announced - valid_extensions);
        // With 3 announced and 2 kept, this byte drops by 1 and the checksum byte has risen by 1,
        // leaving the sum modulo 256 unchanged.
        block[0x7e] = uint8_t(valid_extensions);
        auto* shrunk = static_cast<uint8_t*>(krealloc(block, size_t(valid_extensions + 1) * EDID_LENGTH));
        if (!shrunk) {
            kfree(block);
            return nullptr;
        }
        block = shrunk;
    }
    return reinterpret_cast<edid*>(block);
}

// Returns the first extension with this tag, as a pointer into e that lives no longer than e does.
const uint8_t* drm_find_edid_extension(const edid* e, uint8_t tag)
{
    if (!e)
        return nullptr;
    const uint8_t* raw = edid_bytes(e);
    for (int i = 1; i <= e->extensions; i++) {
        const uint8_t* ext = raw + size_t(i) * EDID_LENGTH;
        if (ext[0] == tag)
            return ext;
    }
    return nullptr;
}

namespace {

void drop_tile_group(drm_connector* connector)
{
    if (connector->tile_group) {
        drm_mode_put_tile_group(connector->dev, connector->tile_group);
        connector->tile_group = nullptr;
    }
}

}  // namespace

// Rebuilds the connector's tile state from the DisplayID extension. Exits that find no usable tile
// block leave has_tile false and drop the group held from an earlier display.
void drm_get_displayid(drm_connector* connector, const edid* e)
{
    connector->has_tile = false;
    const uint8_t* ext = drm_find_edid_extension(e, DISPLAYID_EXT);
    if (!ext) {
        drop_tile_group(connector);
        return;
    }
    size_t payload = ext[2];
    // Keeps the checksum range, which starts at byte 1, inside the extension: a payload of 122
    // ends at byte 127, and 123 would run past it.
    if (payload + DISPLAYID_HEADER_LEN > EDID_LENGTH - 1) {
        drop_tile_group(connector);
        return;
    }
    // The length covers the 4-byte section header, the payload and the section's closing checksum
    // byte.
    uint8_t csum = block_sum(ext + 1, payload + DISPLAYID_HEADER_LEN);
    if (csum) {
        print_log("DRM Error DisplayID checksum invalid, remainder is %d\n", csum);
        drop_tile_group(connector);
        return;
    }
    const uint8_t* db = ext + DISPLAYID_HEADER_LEN;
    if (db[0] != DATA_BLOCK_TILED_DISPLAY) {
        print_log("unknown displayid tag %d\n", db[0]);
        drop_tile_group(connector);
        return;
    }

    // The tile block spans bytes 8..28 of the extension: inside the checked
    // 128 bytes whatever the payload length says.
    uint8_t caps = ext[8];
    // Counts and positions are 6-bit values: the low 4 bits come from topo0 or topo1, the upper 2
    // from topo2. Counts are stored less one, so topo0 = 0x10 with topo2 = 0 means 2 tiles across
    // and 1 down.
    uint8_t topo0 = ext[9], topo1 = ext[10], topo2 = ext[11];
    int num_v_tile = (topo0 & 0xf) | (topo2 & 0x30);
    int num_h_tile = (topo0 >> 4) | ((topo2 >> 2) & 0x30);
    int tile_v_loc = (topo1 & 0xf) | ((topo2 & 0x3) << 4);
    int tile_h_loc = (topo1 >> 4) | (((topo2 >> 2) & 0x3) << 4);
    connector->has_tile = true;
    connector->tile_is_single_monitor = (caps & 0x80) != 0;
    connector->num_h_tile = num_h_tile + 1;
    connector->num_v_tile = num_v_tile + 1;
    connector->tile_h_loc = tile_h_loc;
    connector->tile_v_loc = tile_v_loc;
    // Little-endian and stored less one: bytes 0x7f, 0x07 give 1919, so a width of 1920.
    connector->tile_h_size = (ext[12] | ext[13] << 8) + 1;
    connector->tile_v_size = (ext[14] | ext[15] << 8) + 1;

    uint8_t topology[8];
    memcpy(topology, ext + 21, sizeof(topology));
    drm_device* dev = connector->dev;
    // Tiles of one display carry the same 8 topology bytes and so find the same group; the first
    // one creates it.
    drm_tile_group* group = drm_mode_get_tile_group(dev, topology);
    if (!group)
        group = drm_mode_create_tile_group(dev, topology);
    if (!group) {
        drop_tile_group(connector);
        return;
    }
    if (connector->tile_group != group) {
        drop_tile_group(connector);
        connector->tile_group = group;
    } else {
        // The connector already holds a reference to this group, so the one just obtained is given
        // back to keep the count at one per connector.
        drm_mode_put_tile_group(dev, group);
    }
}

// The one-byte probe avoids the full read when nothing answers. On failure the tile fields keep
// their previous values, as only a successful read updates them.
edid* drm_get_edid(drm_connector* connector, i2c_adapter* adapter)
{
    if (!drm_probe_ddc(adapter))
        return nullptr;
    edid* e = drm_do_get_edid(connector, drm_do_probe_ddc_edid, adapter);
    if (e)
        drm_get_displayid(connector, e);
    return e;
}

edid* drm_get_edid_wrapper(drm_connector* connector, i2c_adapter* adapter)
{
    return drm_get_edid(connector, adapter);
}

edid* drm_edid_duplicate(const edid* e)
{
    if (!e)
        return nullptr;
    return static_cast<edid*>(dup_memory(e, edid_size(e)));
}

// Yields the half-open range of the data blocks. An end byte of 0 is taken as 127, the offset of
// the checksum, and 4 means an empty range. On -ERANGE the outputs have already been written and
// must not be used.
int cea_db_offsets(const uint8_t* cea, int* start, int* end)
{
    *start = 4;
    *end = cea[2];
    if (*end == 0)
        *end = 127;
    if (*end < 4 || *end > 127)
        return -ERANGE;
    return 0;
}

bool cea_db_is_hdmi_vsdb(const uint8_t* db)
{
    // The length test comes first so that the identifier bytes compared below belong to this data
    // block. They are stored low byte first, forming 0x000c03.
    if (cea_db_tag(db) != VENDOR_BLOCK || cea_db_payload_len(db) < 5)
        return false;
    return db[1] == 0x03 && db[2] == 0x0c && db[3] == 0x00;
}
