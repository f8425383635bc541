// Packing follows the CEA-861 byte layout; every pack clears the whole output
// first so that reserved bits are 0, and refuses a short buffer before
// touching it.
#include "framework/drm/edid/drm_infoframe.h"

#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"

#include <algorithm>

namespace {

// Builds HDMI infoframes in two stages: an init or from_mode function fills a plain record, then a
// pack function turns the record into bytes in the caller's buffer. The packers share begin_pack
// for size checks, clearing and the first header bytes, write their payload, and finish with
// hdmi_infoframe_checksum, which must come last because it sums what was written before.
// hdmi_infoframe_pack picks the packer from the record's type. Nothing is kept between calls. The
// AVI, SPD and audio packers take the payload length from the record, while the vendor packer
// works out its own.
constexpr uint8_t HDMI_VENDOR_INFOFRAME_VERSION = 1;

// Stereo layouts of the mode flags that only the vendor frame names.
constexpr uint32_t DRM_MODE_FLAG_3D_FIELD_ALTERNATIVE = 2u << 14;
// The layouts are numbers in a bit field, not separate flags: 3 << 14 contains the bit of 2 << 14.
// Compare them for equality after masking with DRM_MODE_FLAG_3D_MASK, never with a single-bit
// test.
constexpr uint32_t DRM_MODE_FLAG_3D_LINE_ALTERNATIVE = 3u << 14;
constexpr uint32_t DRM_MODE_FLAG_3D_SIDE_BY_SIDE_FULL = 4u << 14;
constexpr uint32_t DRM_MODE_FLAG_3D_L_DEPTH = 5u << 14;
constexpr uint32_t DRM_MODE_FLAG_3D_L_DEPTH_GFX_GFX_DEPTH = 6u << 14;
constexpr uint8_t HDMI_VENDOR_FORMAT_EXTENDED_VIC = 0x20;
constexpr uint8_t HDMI_VENDOR_FORMAT_3D = 0x40;

uint8_t infoframe_sum(const uint8_t* bytes, size_t size)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < size; i++)
        sum = uint8_t(sum + bytes[i]);
    return sum;
}

// Checks the room for a frame of the given payload length, clears it and
// writes the header; the packed size or an error. The caller fills the payload
// and then the checksum.
ptrdiff_t begin_pack(void* buffer, size_t size, hdmi_infoframe_type type, uint8_t version, uint8_t length,
                     uint8_t min_length)
{
    // The length excludes the header, so an AVI frame of 13 payload bytes needs 17 bytes of
    // buffer.
    size_t packed = HDMI_INFOFRAME_HEADER_SIZE + length;
    if (size < packed)
        return -ENOSPC;
    // The packers write payload bytes at fixed offsets up to min_length. A shorter length in the
    // record would let them write beyond the area that was checked and cleared. A longer one is
    // accepted and leaves zeros at the end.
    if (length < min_length)
        return -EINVAL;
    auto* p = static_cast<uint8_t*>(buffer);
    memset(p, 0, packed);
    p[0] = uint8_t(type);
    p[1] = version;
    p[2] = length;
    return ptrdiff_t(packed);
}

}  // namespace

void hdmi_infoframe_checksum(uint8_t* buffer, size_t size)
{
    // The old checksum must not count towards the new sum, so the byte is zeroed first. If the
    // rest sums to 145, the byte becomes 111; if it sums to 0, 256 wraps to 0 in the cast.
    buffer[3] = 0;
    buffer[3] = uint8_t(256 - infoframe_sum(buffer, size));
}

// Clearing the record gives every field its zero value, such as RGB and no video code, so a caller
// sets just what differs.
int hdmi_avi_infoframe_init(hdmi_avi_infoframe* frame)
{
    memset(frame, 0, sizeof(*frame));
    frame->type = HDMI_INFOFRAME_TYPE_AVI;
    frame->version = 2;
    frame->length = HDMI_AVI_INFOFRAME_SIZE;
    return 0;
}

// Names longer than their fields are cut, so a vendor of 10 characters keeps 8, and shorter ones
// are padded with zeros. A null name leaves its field zero.
int hdmi_spd_infoframe_init(hdmi_spd_infoframe* frame, const char* vendor, const char* product)
{
    memset(frame, 0, sizeof(*frame));
    frame->type = HDMI_INFOFRAME_TYPE_SPD;
    frame->version = 1;
    frame->length = HDMI_SPD_INFOFRAME_SIZE;
    // Fixed-width fields, not strings: no terminator is kept.
    if (vendor)
        memcpy(frame->vendor, vendor, std::min(strlen(vendor), sizeof(frame->vendor)));
    if (product)
        memcpy(frame->product, product, std::min(strlen(product), sizeof(frame->product)));
    return 0;
}

int hdmi_audio_infoframe_init(hdmi_audio_infoframe* frame)
{
    memset(frame, 0, sizeof(*frame));
    frame->type = HDMI_INFOFRAME_TYPE_AUDIO;
    frame->version = 1;
    frame->length = HDMI_AUDIO_INFOFRAME_SIZE;
    return 0;
}

// The length stays 0 because the packer derives it from the content. Until the caller sets vic or
// s3d_struct, packing this record fails with -EINVAL.
int hdmi_vendor_infoframe_init(hdmi_vendor_infoframe* frame)
{
    memset(frame, 0, sizeof(*frame));
    frame->type = HDMI_INFOFRAME_TYPE_VENDOR;
    frame->version = HDMI_VENDOR_INFOFRAME_VERSION;
    frame->oui = HDMI_IEEE_OUI;
    // Needed after the memset, because 0 is a real structure, frame packing.
    frame->s3d_struct = HDMI_3D_STRUCTURE_INVALID;
    return 0;
}

ptrdiff_t hdmi_avi_infoframe_pack(const hdmi_avi_infoframe* frame, void* buffer, size_t size)
{
    ptrdiff_t packed =
        begin_pack(buffer, size, frame->type, frame->version, frame->length, HDMI_AVI_INFOFRAME_SIZE);
    if (packed < 0)
        return packed;
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t* pl = p + HDMI_INFOFRAME_HEADER_SIZE;

    // The masks keep an oversized enum value from spilling into neighbouring fields. For a record
    // from drm_hdmi_avi_infoframe_from_mode this byte ends up as 0x12: underscan 2 plus the active
    // aspect bit.
    pl[0] = uint8_t((frame->colorspace & 0x3) << 5 | (frame->scan_mode & 0x3));
    if (frame->active_aspect & 0xf)
        pl[0] |= 1 << 4;
    // These two bits tell the sink which bar pairs below hold data; one nonzero bar is enough to
    // mark its pair.
    if (frame->top_bar || frame->bottom_bar)
        pl[0] |= 1 << 3;
    if (frame->left_bar || frame->right_bar)
        pl[0] |= 1 << 2;
    pl[1] = uint8_t((frame->colorimetry & 0x3) << 6 | (frame->picture_aspect & 0x3) << 4 |
                    (frame->active_aspect & 0xf));
    pl[2] = uint8_t((frame->itc ? 1 << 7 : 0) | (frame->extended_colorimetry & 0x7) << 4 |
                    (frame->quantization_range & 0x3) << 2 | (frame->nups & 0x3));
    pl[3] = frame->video_code & 0x7f;
    pl[4] = uint8_t((frame->ycc_quantization_range & 0x3) << 6 | (frame->content_type & 0x3) << 4 |
                    (frame->pixel_repeat & 0xf));
    const uint16_t bars[] = {frame->top_bar, frame->bottom_bar, frame->left_bar, frame->right_bar};
    // Bars go out low byte first: 0x1234 is stored as 0x34, 0x12. The four pairs fill payload
    // bytes 5 to 12, the end of the 13-byte payload.
    for (size_t i = 0; i < 4; i++) {
        pl[5 + 2 * i] = uint8_t(bars[i]);
        pl[6 + 2 * i] = uint8_t(bars[i] >> 8);
    }
    hdmi_infoframe_checksum(p, size_t(packed));
    return packed;
}

ptrdiff_t hdmi_spd_infoframe_pack(const hdmi_spd_infoframe* frame, void* buffer, size_t size)
{
    ptrdiff_t packed =
        begin_pack(buffer, size, frame->type, frame->version, frame->length, HDMI_SPD_INFOFRAME_SIZE);
    if (packed < 0)
        return packed;
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t* pl = p + HDMI_INFOFRAME_HEADER_SIZE;
    // The fields are copied at full width, 8 and 16 bytes, which puts the device type at offset
    // 24.
    memcpy(pl, frame->vendor, sizeof(frame->vendor));
    memcpy(pl + 8, frame->product, sizeof(frame->product));
    pl[24] = uint8_t(frame->sdi);
    hdmi_infoframe_checksum(p, size_t(packed));
    return packed;
}

ptrdiff_t hdmi_audio_infoframe_pack(const hdmi_audio_infoframe* frame, void* buffer, size_t size)
{
    ptrdiff_t packed =
        begin_pack(buffer, size, frame->type, frame->version, frame->length, HDMI_AUDIO_INFOFRAME_SIZE);
    if (packed < 0)
        return packed;
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t* pl = p + HDMI_INFOFRAME_HEADER_SIZE;
    // The frame carries the channel count less one, so 2 becomes 1 and 8 becomes 7. Counts of 0
    // and 1 both give 0, which leaves the count to the stream itself.
    uint8_t channels = frame->channels >= 2 ? uint8_t(frame->channels - 1) : 0;
    pl[0] = uint8_t((frame->coding_type & 0xf) << 4 | (channels & 0x7));
    pl[1] = uint8_t((frame->sample_frequency & 0x7) << 2 | (frame->sample_size & 0x3));
    pl[2] = uint8_t(frame->coding_type_ext & 0x1f);
    pl[3] = frame->channel_allocation;
    pl[4] = uint8_t((frame->level_shift_value & 0xf) << 3 | (frame->downmix_inhibit ? 1 << 7 : 0));
    hdmi_infoframe_checksum(p, size_t(packed));
    return packed;
}

ptrdiff_t hdmi_vendor_infoframe_pack(const hdmi_vendor_infoframe* frame, void* buffer, size_t size)
{
    bool has_vic = frame->vic != 0;
    bool has_3d = frame->s3d_struct != HDMI_3D_STRUCTURE_INVALID;
    if (has_vic == has_3d)
        return -EINVAL;
    // Structures numbered 8 and up carry an extra data byte, which makes the payload 6 bytes
    // instead of 5 and the packed frame 10 instead of 9.
    bool ext = has_3d && frame->s3d_struct >= HDMI_3D_STRUCTURE_SIDE_BY_SIDE_HALF;
    uint8_t length = ext ? 6 : 5;
    // The computed length is passed as its own minimum, so the one error possible here is -ENOSPC;
    // the length in the record is ignored.
    ptrdiff_t packed = begin_pack(buffer, size, frame->type, frame->version, length, length);
    if (packed < 0)
        return packed;
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t* pl = p + HDMI_INFOFRAME_HEADER_SIZE;
    // The identifier goes out low byte first, as 0x03, 0x0C, 0x00.
    pl[0] = uint8_t(HDMI_IEEE_OUI);
    pl[1] = uint8_t(HDMI_IEEE_OUI >> 8);
    pl[2] = uint8_t(HDMI_IEEE_OUI >> 16);
    if (has_vic) {
        pl[3] = HDMI_VENDOR_FORMAT_EXTENDED_VIC;
        pl[4] = frame->vic;
    } else {
        pl[3] = HDMI_VENDOR_FORMAT_3D;
        // The structure sits in the upper half of the byte: side-by-side half, 8, gives 0x80.
        pl[4] = uint8_t((uint32_t(frame->s3d_struct) & 0xf) << 4);
        if (ext)
            pl[5] = uint8_t((frame->s3d_ext_data & 0xf) << 4);
    }
    hdmi_infoframe_checksum(p, size_t(packed));
    return packed;
}

ptrdiff_t hdmi_infoframe_pack(const hdmi_infoframe* frame, void* buffer, size_t size)
{
    // Reading the type through any works for whichever member was filled, since the records begin
    // with the same three fields.
    switch (frame->any.type) {
    case HDMI_INFOFRAME_TYPE_VENDOR:
        // The vendor packer writes the HDMI identifier without looking at the record's, so a
        // record for another vendor has to be refused here.
        if (frame->vendor.oui != HDMI_IEEE_OUI)
            return -EINVAL;
        return hdmi_vendor_infoframe_pack(&frame->vendor, buffer, size);
    case HDMI_INFOFRAME_TYPE_AVI:
        return hdmi_avi_infoframe_pack(&frame->avi, buffer, size);
    case HDMI_INFOFRAME_TYPE_SPD:
        return hdmi_spd_infoframe_pack(&frame->spd, buffer, size);
    case HDMI_INFOFRAME_TYPE_AUDIO:
        return hdmi_audio_infoframe_pack(&frame->audio, buffer, size);
    }
    return -EINVAL;
}

// Fills a whole AVI record from the mode, overwriting earlier contents; fields set by the caller
// must be set after this call.
int drm_hdmi_avi_infoframe_from_mode(hdmi_avi_infoframe* frame, const drm_display_mode* mode)
{
    if (!frame || !mode)
        return -EINVAL;
    hdmi_avi_infoframe_init(frame);
    // The value counts extra repeats, so 1 means that each pixel is sent twice.
    if (mode->flags & DRM_MODE_FLAG_DBLCLK)
        frame->pixel_repeat = 1;
    frame->video_code = drm_match_cea_mode(mode);
    // An explicit 4:3 or 16:9 in the mode wins over the aspect belonging to the video code. With
    // neither, the field keeps the zero set by init.
    if (mode->picture_aspect_ratio == HDMI_PICTURE_ASPECT_4_3 ||
        mode->picture_aspect_ratio == HDMI_PICTURE_ASPECT_16_9)
        frame->picture_aspect = hdmi_picture_aspect(mode->picture_aspect_ratio);
    else if (frame->video_code)
        frame->picture_aspect = drm_get_cea_aspect_ratio(frame->video_code);
    frame->active_aspect = HDMI_ACTIVE_ASPECT_PICTURE;
    frame->scan_mode = HDMI_SCAN_MODE_UNDERSCAN;
    return 0;
}

namespace {

struct stereo_to_s3d {
    uint32_t layout;
    hdmi_3d_structure s3d;
};

// A table rather than arithmetic, because the structure numbers jump from 6 to 8 at side-by-side
// half.
constexpr stereo_to_s3d stereo_layouts[] = {
    {DRM_MODE_FLAG_3D_FRAME_PACKING, HDMI_3D_STRUCTURE_FRAME_PACKING},
    {DRM_MODE_FLAG_3D_FIELD_ALTERNATIVE, HDMI_3D_STRUCTURE_FIELD_ALTERNATIVE},
    {DRM_MODE_FLAG_3D_LINE_ALTERNATIVE, HDMI_3D_STRUCTURE_LINE_ALTERNATIVE},
    {DRM_MODE_FLAG_3D_SIDE_BY_SIDE_FULL, HDMI_3D_STRUCTURE_SIDE_BY_SIDE_FULL},
    {DRM_MODE_FLAG_3D_L_DEPTH, HDMI_3D_STRUCTURE_L_DEPTH},
    {DRM_MODE_FLAG_3D_L_DEPTH_GFX_GFX_DEPTH, HDMI_3D_STRUCTURE_L_DEPTH_GFX_GFX_DEPTH},
    {DRM_MODE_FLAG_3D_TOP_AND_BOTTOM, HDMI_3D_STRUCTURE_TOP_AND_BOTTOM},
    {DRM_MODE_FLAG_3D_SIDE_BY_SIDE_HALF, HDMI_3D_STRUCTURE_SIDE_BY_SIDE_HALF},
};

}  // namespace

int drm_hdmi_vendor_infoframe_from_mode(hdmi_vendor_infoframe* frame, const drm_display_mode* mode)
{
    if (!frame || !mode)
        return -EINVAL;
    uint8_t vic = drm_match_hdmi_mode(mode);
    uint32_t stereo = mode->flags & DRM_MODE_FLAG_3D_MASK;
    // The frame can name either an HDMI video code or a stereo layout. A plain mode with neither
    // also ends here, so -EINVAL can simply mean that no vendor frame applies; the record is then
    // left untouched.
    if ((vic != 0) == (stereo != 0))
        return -EINVAL;
    hdmi_vendor_infoframe_init(frame);
    if (vic) {
        frame->vic = vic;
        return 0;
    }
    frame->s3d_struct = hdmi_3d_structure(255);
    for (const auto& l : stereo_layouts)
        if (l.layout == stereo)
            frame->s3d_struct = l.s3d;
    return 0;
}
