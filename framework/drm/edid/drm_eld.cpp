// The CEA data-block walk is the one of the mode code; every block is read
// only within the payload length its header gives and the range byte 2 allows.
#include "framework/drm/edid/drm_eld.h"

#include <algorithm>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/memory.h"

namespace {

// Turns the CEA-861 extension of an EDID into what audio and HDMI code asks for: ELD bytes and
// latency values stored in a connector, newly allocated descriptor arrays, and yes-or-no answers.
// The readers find the extension, get its data-block range from cea_db_offsets and pass a lambda
// to for_each_cea_db; captured flags and counters in the lambda keep the first match or a running
// total. drm_edid_to_eld has to run before drm_av_sync_delay and drm_select_eld can give a useful
// answer, because they read the connector fields it fills.
constexpr uint8_t ELD_VERSION_2 = 0x10;
// The count is stored in the upper four bits of its ELD byte, so 15 is the largest that fits.
constexpr int ELD_MAX_SADS = 15;
constexpr int ELD_MAX_NAME = 13;
constexpr int ELD_BASELINE_FIXED = 16;
constexpr int SAD_SIZE = 3;
constexpr int LATENCY_UNSUPPORTED = 255;
constexpr int LATENCY_MAX_MS = 500;

// The CEA extension and its data-block range, or -ENOENT without one,
// -ENOTSUPP below revision 3, -EPROTO for a malformed range.
int cea_blocks(const edid* e, const uint8_t** cea, int* start, int* end)
{
    *cea = e ? drm_find_cea_extension(e) : nullptr;
    if (!*cea)
        return -ENOENT;
    if (cea_revision(*cea) < 3)
        return -ENOTSUPP;
    if (cea_db_offsets(*cea, start, end))
        return -EPROTO;
    return 0;
}

// Copies the first monitor name (at most 13 characters); returns its length.
int monitor_name(const edid* e, uint8_t* out)
{
    // -1 means no name descriptor yet. Once one is found, even an empty one, len is at least 0 and
    // later name descriptors are ignored. No terminator is written, so the returned length is the
    // sole record of where the name ends.
    int len = -1;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (len >= 0 || !edid_is_descriptor(d, EDID_DETAIL_MONITOR_NAME))
            return;
        len = 0;
        while (len < ELD_MAX_NAME && d[5 + len] != 0x0a) {
            out[len] = d[5 + len];
            len++;
        }
    });
    return len < 0 ? 0 : len;
}

// Raw values count in steps of 2 ms from 1: 21 gives 40 ms, 251 gives 500 ms and higher ones are
// capped there. 0 gives 0; the caller filters out 255 first.
int latency_ms(int raw) { return raw ? std::min(2 * (raw - 1), LATENCY_MAX_MS) : 0; }

}  // namespace

// Rebuilds the ELD from scratch. Without an EDID or a CEA extension it stays all zero, and the
// zero version byte is what makes drm_select_eld pass the connector over.
void drm_edid_to_eld(drm_connector* connector, const edid* e)
{
    uint8_t* eld = connector->eld;
    memset(eld, 0, MAX_ELD_BYTES);
    if (!e)
        return;
    const uint8_t* cea = drm_find_cea_extension(e);
    if (!cea)
        return;

    // The name goes in first because the descriptors start right behind it, at offset 20 +
    // name_len. At most 13, the length also fits in the low five bits beside the CEA revision:
    // revision 3 with 5 characters gives 0x65.
    int name_len = monitor_name(e, eld + DRM_ELD_CEA_SAD);
    eld[DRM_ELD_CEA_EDID_VER_MNL] = uint8_t(cea[1] << 5 | name_len);
    eld[DRM_ELD_VER] = ELD_VERSION_2;
    eld[DRM_ELD_MANUFACTURER_NAME0] = e->mfg_id[0];
    eld[DRM_ELD_MANUFACTURER_NAME0 + 1] = e->mfg_id[1];
    eld[DRM_ELD_PRODUCT_CODE0] = e->prod_code[0];
    eld[DRM_ELD_PRODUCT_CODE0 + 1] = e->prod_code[1];

    int sad_count = 0;
    int start, end;
    // Without a readable block range the header fields above still stand, and the ELD reports no
    // descriptors.
    if (cea_revision(cea) >= 3 && !cea_db_offsets(cea, &start, &end)) {
        for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
            int n = cea_db_payload_len(db);
            switch (cea_db_tag(db)) {
            case AUDIO_BLOCK: {
                // Several audio blocks add up until 15 descriptors are stored. The division drops
                // an incomplete trailing one: a payload of 7 bytes gives 2.
                int sads = std::min(n / SAD_SIZE, ELD_MAX_SADS - sad_count);
                memcpy(eld + DRM_ELD_CEA_SAD + name_len + SAD_SIZE * sad_count, db + 1, size_t(sads * SAD_SIZE));
                sad_count += sads;
                break;
            }
            case SPEAKER_BLOCK:
                if (n >= 1)
                    eld[DRM_ELD_SPEAKER] = db[1];
                break;
            case VENDOR_BLOCK:
                if (!cea_db_is_hdmi_vsdb(db))
                    break;
                // db[0] is the block header, so payload byte n is db[n] and a field may be read
                // only if the payload is at least that long. Shorter blocks leave the later
                // connector fields as they were.
                if (n >= 6) {
                    eld[DRM_ELD_SAD_COUNT_CONN_TYPE] |= uint8_t((db[6] >> 7) << 1);
                    connector->dvi_dual = (db[6] & 1) != 0;
                }
                // The sink states its limit in units of 5 MHz, so 45 becomes 225.
                if (n >= 7)
                    connector->max_tmds_clock = db[7] * 5;
                if (n >= 8) {
                    connector->latency_present[0] = (db[8] & 0x80) != 0;
                    connector->latency_present[1] = (db[8] & 0x40) != 0;
                }
                if (n >= 9)
                    connector->video_latency[0] = db[9];
                if (n >= 10)
                    connector->audio_latency[0] = db[10];
                if (n >= 11)
                    connector->video_latency[1] = db[11];
                if (n >= 12)
                    connector->audio_latency[1] = db[12];
                break;
            }
        });
    }
    // ORed in, since the vendor block may already have set bit 1 of this byte.
    eld[DRM_ELD_SAD_COUNT_CONN_TYPE] |= uint8_t(sad_count << 4);
    // The length is in 4-byte units, rounded up: 5 name characters and 2 descriptors make 16 + 5 +
    // 6 = 27 bytes, stored as 7.
    eld[DRM_ELD_BASELINE_ELD_LEN] = uint8_t((ELD_BASELINE_FIXED + name_len + SAD_SIZE * sad_count + 3) / 4);
}

// Reads the first audio block only, even if it is too short for one descriptor. *sads is written
// only when the result is positive.
int drm_edid_to_sad(const edid* e, cea_sad** sads)
{
    const uint8_t* cea;
    int start, end;
    if (int err = cea_blocks(e, &cea, &start, &end))
        return err;
    int count = 0;
    bool found = false;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
        if (found || cea_db_tag(db) != AUDIO_BLOCK)
            return;
        found = true;
        count = cea_db_payload_len(db) / SAD_SIZE;
        if (!count)
            return;
        auto* out = static_cast<cea_sad*>(kcalloc(size_t(count), sizeof(cea_sad)));
        if (!out) {
            count = -ENOMEM;
            return;
        }
        for (int i = 0; i < count; i++) {
            const uint8_t* sad = db + 1 + SAD_SIZE * i;
            // A first byte of 0x09 splits into format 1 and channels 1, meaning two channels.
            out[i].format = uint8_t((sad[0] & 0x78) >> 3);
            out[i].channels = sad[0] & 0x7;
            out[i].freq = sad[1] & 0x7f;
            out[i].byte2 = sad[2];
        }
        *sads = out;
    });
    return count;
}

// Returns 3 with a copy of the payload that the caller must free, 0 if no speaker block has
// exactly 3 bytes, or a negative error.
int drm_edid_to_speaker_allocation(const edid* e, uint8_t** sadb)
{
    const uint8_t* cea;
    int start, end;
    if (int err = cea_blocks(e, &cea, &start, &end))
        return err;
    // Doubles as the stop flag: both 3 and -ENOMEM are nonzero, so later blocks are skipped and
    // neither a second copy nor a lost error can result.
    int count = 0;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
        if (count || cea_db_tag(db) != SPEAKER_BLOCK || cea_db_payload_len(db) != 3)
            return;
        auto* copy = static_cast<uint8_t*>(dup_memory(db + 1, 3));
        if (!copy) {
            count = -ENOMEM;
            return;
        }
        *sadb = copy;
        count = 3;
    });
    return count;
}

bool drm_detect_hdmi_monitor(const edid* e)
{
    const uint8_t* cea = e ? drm_find_cea_extension(e) : nullptr;
    int start, end;
    if (!cea || cea_db_offsets(cea, &start, &end))
        return false;
    bool hdmi = false;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) { hdmi = hdmi || cea_db_is_hdmi_vsdb(db); });
    return hdmi;
}

bool drm_detect_monitor_audio(const edid* e)
{
    const uint8_t* cea = e ? drm_find_cea_extension(e) : nullptr;
    if (!cea)
        return false;
    // The basic audio bit settles the answer before the data blocks are looked at, so a sink with
    // an unreadable block range can still report audio.
    if (cea[3] & EDID_BASIC_AUDIO)
        return true;
    int start, end;
    if (cea_db_offsets(cea, &start, &end))
        return false;
    bool audio = false;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) { audio = audio || cea_db_tag(db) == AUDIO_BLOCK; });
    return audio;
}

bool drm_rgb_quant_range_selectable(const edid* e)
{
    constexpr uint8_t EDID_CEA_VCDB_QS = 1 << 6;
    const uint8_t* cea = e ? drm_find_cea_extension(e) : nullptr;
    int start, end;
    if (!cea || cea_db_offsets(cea, &start, &end))
        return false;
    // -1 means undecided; the first matching block sets 0 or 1 and later ones can't change it.
    // Undecided counts as not selectable.
    int result = -1;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
        if (result < 0 && cea_db_tag(db) == EXT_VIDEO_DATA_BLOCK && cea_db_payload_len(db) == 2)
            result = (db[2] & EDID_CEA_VCDB_QS) != 0;
    });
    return result > 0;
}

// How many milliseconds video lags behind audio, or 0 if either latency is unknown or audio is the
// slower one. Raw video 21 and audio 11 give 40 - 20 = 20.
int drm_av_sync_delay(drm_connector* connector, const drm_display_mode* mode)
{
    if (!connector->latency_present[0])
        return 0;
    // Slot 1 holds the interlaced latencies; an interlaced mode falls back to slot 0 if the sink
    // gave none.
    int i = (mode->flags & DRM_MODE_FLAG_INTERLACE) && connector->latency_present[1] ? 1 : 0;
    int a = connector->audio_latency[i];
    int v = connector->video_latency[i];
    if (a == LATENCY_UNSUPPORTED || v == LATENCY_UNSUPPORTED)
        return 0;
    return std::max(latency_ms(v) - latency_ms(a), 0);
}

// Returns the first connector in the device's list that is bound to this encoder and has a filled
// ELD, or null.
drm_connector* drm_select_eld(drm_encoder* encoder)
{
    drm_device* dev = encoder->dev;
    for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list))
        if (c->encoder == encoder && c->eld[0])
            return c;
    return nullptr;
}
