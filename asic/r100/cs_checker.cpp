// The pre-R600 packet walk shared by the R100/R200 and R300 checkers: the
// type-0 walker over a safe-register bitmap, the vertical-line wait rewrite,
// pitch/offset and vertex-array relocations, the index buffer, the type-3
// packets, and r100_cs_parse with the R100 per-register check.
#include "asic/r100/cs_common.h"
#include "asic/r100/cs_draw.h"

#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_mode_object.h"

using namespace r100cs;

// Checks packets of a submitted command stream and patches buffer addresses into the IB in place.
// A handler is entered with p->idx just past its packet, because relocations and the later packets
// of a vline wait are read from there, and p->idx moves on as they are consumed. Bounds are taken
// on the offset the stream submitted, relative to its buffer, while the IB receives that offset
// plus the buffer's address. The r100_cs_track on p->track carries vertex arrays and blit surfaces
// from one packet to later ones, so it must be hung there before the pitch/offset and type-3
// handlers run. Zero lets the walk go on; a negative error ends it, and words already patched are
// not restored.
int r100_cs_forbidden(uint32_t reg, uint32_t idx)
{
    print_log("<3>Forbidden register 0x%04X in cs at %d\n", reg, static_cast<int>(idx));
    return -EINVAL;
}

int r100_cs_zpass_addr(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg)
{
    // The offset as submitted, read before r100_cs_relocate adds the buffer's address to the word;
    // the bound below is on this value.
    const uint32_t v = r600_cs_word(p, idx);
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_relocate(p, hdr, idx, reg, &reloc);
    if (r)
        return r;
    // Widened to 64 bits because 0xFFFFFFFC + 4 would wrap to 0 and pass. In a 4096-byte buffer
    // the last offset accepted is 4092.
    if (uint64_t(v) + 4 > vazodu_bo_size(reloc->robj)) {
        print_log("DRM Error Z-pass address 0x%08x past its buffer of %llu bytes\n", v,
                  static_cast<unsigned long long>(vazodu_bo_size(reloc->robj)));
        return -EINVAL;
    }
    return 0;
}

// Stops at the first non-zero result of check. A bitmap word covers 32 registers, or 128 bytes of
// register space, so a packet whose last register lies at n * 128 or beyond is refused before
// check sees any of it.
int r100_cs_parse_packet0(vazodu_cs_parser* p, vazodu_cs_packet* pkt, const uint32_t* auth, uint32_t n,
                          r100_packet0_check_t check)
{
    return r100_cs_packet0_walk(p, pkt, auth, n, check);
}

// With the vline header at h, the accepted words are: h + 1 its value, h + 2 the WAIT_UNTIL
// header, h + 3 its value, h + 4 the NOP header, h + 5 the CRTC id. The fixed indices used further
// down rest on this layout, which the tests before them establish.
int r100_cs_packet_parse_vline(vazodu_cs_parser* p, vazodu_cs_packet* vline)
{
    // The rewrite below patches the words of one fixed shape: a write of the
    // vline register alone, the WAIT_UNTIL right after it and the NOP
    // carrying the CRTC id. Any other shape would patch words the check
    // never looked at.
    if (vline->count != 0 || vline->idx + 2 != p->idx) {
        print_log("DRM Error vline wait had illegal vline segment\n");
        return -EINVAL;
    }
    vazodu_cs_packet wait;
    int r = vazodu_cs_packet_parse(p, &wait, p->idx);
    if (r)
        return r;
    if (wait.type != PACKET_TYPE0 || wait.count != 0 || wait.reg != WAIT_UNTIL.offset) {
        print_log("DRM Error vline wait had illegal wait until segment\n");
        return -EINVAL;
    }
    if (r600_cs_word(p, wait.idx + 1) != WAIT_CRTC_VLINE) {
        print_log("DRM Error vline wait had illegal wait until\n");
        return -EINVAL;
    }
    vazodu_cs_packet nop;
    r = vazodu_cs_packet_parse(p, &nop, p->idx + wait.count + 2);
    if (r)
        return r;
    if (nop.type != PACKET_TYPE3 || nop.opcode != PACKET3_NOP) {
        print_log("DRM Error vline wait missing its crtc id\n");
        return -EINVAL;
    }
    const uint32_t h = vline->idx;
    // Steps over both packets, so the walk does not meet them again: from h + 2, a NOP with a
    // count of 0 gives h + 2 + 2 + 2 = h + 6.
    p->idx += wait.count + 2 + nop.count + 2;
    uint32_t header = r600_cs_word(p, h);
    const uint32_t crtc_id = r600_cs_word(p, h + 5);
    // Without a DRM device there is nothing to look the id up in, and that is answered like an
    // unknown id, with -ENOENT.
    drm_mode_object* obj = p->rdev->ddev ? drm_mode_object_find(p->rdev->ddev, crtc_id, DRM_MODE_OBJECT_CRTC) : nullptr;
    if (!obj) {
        print_log("DRM Error cannot find crtc %d\n", static_cast<int>(crtc_id));
        return -ENOENT;
    }
    // Valid because the lookup asked for objects of the CRTC type only.
    drm_crtc* crtc = container_of(obj, drm_crtc, base);
    if (!crtc->enabled) {
        // A disabled CRTC scans no lines, so the wait might never end. Header and value both
        // become one-word fillers, which keeps the IB's length and the position of every later
        // packet.
        p->ib.ptr[h + 2] = PACKET2_FILLER;
        p->ib.ptr[h + 3] = PACKET2_FILLER;
        return 0;
    }
    // For this CRTC the write is moved to the second register of the pair by changing only the
    // header's register field. A register of neither pair is refused, since it has no known
    // counterpart.
    if (to_vazodu_crtc(crtc)->crtc_id == 1) {
        // The header's field counts registers in dwords, hence the shift to a byte offset here and
        // back again when it is set.
        const uint32_t reg = PACKET0_REG.get(header) << 2;
        if (reg == CRTC_GUI_TRIG_VLINE.offset) {
            header = PACKET0_REG.set(header, CRTC2_GUI_TRIG_VLINE.offset >> 2);
        } else if (reg == AVIVO_D1MODE_VLINE_START_END.offset) {
            header = PACKET0_REG.set(header, AVIVO_D2MODE_VLINE_START_END.offset >> 2);
        } else {
            print_log("DRM Error unknown crtc reloc\n");
            return -EINVAL;
        }
        p->ib.ptr[h] = header;
        // This is the WAIT_UNTIL value, already known to be exactly WAIT_CRTC_VLINE; it has to
        // change together with the header above so that both name the same CRTC.
        p->ib.ptr[h + 3] = r600_cs_word(p, h + 3) | (1u << 31);
    }
    return 0;
}

int r100_cs_vline(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    const int r = r100_cs_packet_parse_vline(p, pkt);
    if (r) {
        print_log("DRM Error No reloc for ib[%d]=0x%04X\n", static_cast<int>(idx), reg);
        vazodu_cs_dump_packet(p, pkt);
    }
    return r;
}

// The offset field counts units of 1024 bytes. A field of 4 means byte 4096, which is refused for
// a 4096-byte buffer and accepted for an 8192-byte one.
int r100_reloc_pitch_offset(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    vazodu_bo_list_entry* reloc;
    int r = r100_cs_reloc(p, pkt, idx, reg, &reloc);
    if (r)
        return r;
    const uint32_t v = r600_cs_word(p, idx);
    // The 2D engine starts at this offset: one outside the buffer names
    // someone else's memory.
    if (uint64_t(PITCH_OFFSET_OFFSET.get(v)) << 10 >= vazodu_bo_size(reloc->robj)) {
        print_log("DRM Error pitch offset 0x%x past its buffer\n", PITCH_OFFSET_OFFSET.get(v) << 10);
        return -EINVAL;
    }
    // The address is added in the same 1024-byte units: a field of 4 and a buffer at 0x100000 give
    // 4 + 0x400 = 0x404. Taking the field of the sum drops any carry into the bits above it.
    const uint32_t offset = PITCH_OFFSET_OFFSET.get(v + static_cast<uint32_t>(reloc->gpu_offset >> 10));
    uint32_t word;
    // With the flag, the stream's own bits around the offset stand. Without it, the tiling bits
    // come from the buffer's flags alone.
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS) {
        word = (v & ~PITCH_OFFSET_OFFSET.mask()) | offset;
    } else {
        uint32_t tile = 0;
        if (reloc->tiling_flags & VAZODU_TILING_MACRO)
            tile |= PITCH_OFFSET_MACRO;
        if (reloc->tiling_flags & VAZODU_TILING_MICRO) {
            if (reg == SRC_PITCH_OFFSET.offset) {
                print_log("DRM Error Cannot src blit from microtiled surface\n");
                vazodu_cs_dump_packet(p, pkt);
                return -EINVAL;
            }
            tile |= PITCH_OFFSET_MICRO;
        }
        // The mask keeps bits 22 to 29 of the submitted word, so tiling bits set by the stream do
        // not survive next to those in tile.
        word = (v & 0x3FC00000) | tile | offset;
    }
    // The IB takes the relocated word; the track entry below keeps the byte offset within the
    // buffer beside it.
    p->ib.ptr[idx] = word;
    // What the 2D engine's operations of this IB will reach through it.
    r100_cs_2d& blit = static_cast<r100_cs_track*>(p->track)->blit;
    (reg == SRC_PITCH_OFFSET.offset ? blit.src : blit.dst) = {reloc->robj, PITCH_OFFSET_OFFSET.get(v) << 10, word};
    return 0;
}

// Hands r back unchanged, so a caller can return the relocation reader's own error in one step.
[[gnu::cold]] int r100_cs_no_packet3_reloc(vazodu_cs_parser* p, vazodu_cs_packet* pkt, int r)
{
    print_log("DRM Error No reloc for packet3 %d\n", static_cast<int>(pkt->opcode));
    vazodu_cs_dump_packet(p, pkt);
    return r;
}

[[gnu::cold]] int r100_cs_packet3_cut_short(uint32_t opcode, uint32_t payload)
{
    print_log("DRM Error Packet3 opcode %x cut short (%d dwords)\n", opcode, static_cast<int>(payload));
    return -EINVAL;
}

[[gnu::cold]] int r100_cs_too_many_arrays(vazodu_cs_parser* p, vazodu_cs_packet* pkt)
{
    print_log("DRM Error Only 16 vertex buffers are allowed %d\n", static_cast<int>(pkt->opcode));
    vazodu_cs_dump_packet(p, pkt);
    return -EINVAL;
}

// For cnt of 3 the caller wants 1 + (3 * 3 + 1) / 2 = 6 dwords, that is, a packet count of at
// least 5.
[[gnu::cold]] int r100_cs_vbpntr_cut_short(uint32_t cnt, uint32_t payload)
{
    print_log("DRM Error 3D_LOAD_VBPNTR of %u arrays in %u dwords\n", cnt, payload);
    return -EINVAL;
}

namespace {

// Payload dwords a type-3 packet must carry for its handler to read and
// patch only its own words.
uint32_t packet3_min_payload(uint32_t opcode)
{
    // Each figure is the last payload dword the handler touches, plus one: this handler reads up
    // to idx + 3. A handler that starts reading further must raise its figure here.
    if (opcode == PACKET3_3D_RNDR_GEN_INDX_PRIM)
        return 4;
    if (opcode == PACKET3_INDX_BUFFER)
        return 3;
    if (opcode == PACKET3_3D_DRAW_VBUF || opcode == PACKET3_3D_DRAW_IMMD || opcode == PACKET3_3D_DRAW_INDX)
        return 2;
    // Enough for the _2 draws, whose control word comes first. The length of 3D_LOAD_VBPNTR
    // depends on its array count, so r100_cs_load_vbpntr tests it itself.
    return 1;
}

}  // namespace

int r100_cs_packet3_other(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300)
{
    r100_cs_track* track = static_cast<r100_cs_track*>(p->track);
    vazodu_device* rdev = p->rdev;
    const uint32_t idx = pkt->idx + 1;
    const uint32_t opcode = pkt->opcode;
    // Two opcodes depend on the family: 3D_RNDR_GEN_INDX_PRIM is taken only without r300,
    // 3D_CLEAR_CMASK only with it. An opcode that the ranges admit but no case handles still ends
    // in the default refusal.
    const bool known = opcode == PACKET3_NOP || (opcode >= PACKET3_3D_DRAW_VBUF && opcode <= PACKET3_3D_DRAW_INDX) ||
                       opcode == PACKET3_3D_LOAD_VBPNTR ||
                       (opcode >= PACKET3_3D_CLEAR_ZMASK && opcode <= PACKET3_3D_CLEAR_HIZ) ||
                       (opcode == PACKET3_3D_RNDR_GEN_INDX_PRIM && !r300) ||
                       (opcode == PACKET3_3D_CLEAR_CMASK && r300);
    if (!known) {
        print_log("DRM Error Packet3 opcode %x not supported\n", opcode);
        return -EINVAL;
    }
    // pkt->count is the number of payload dwords less one. A NOP is exempt because nothing in it
    // is read.
    if (opcode != PACKET3_NOP && uint32_t(pkt->count) + 1 < packet3_min_payload(opcode))
        return r100_cs_packet3_cut_short(opcode, uint32_t(pkt->count) + 1);
    switch (opcode) {
    case PACKET3_NOP:
        return 0;
    case PACKET3_3D_RNDR_GEN_INDX_PRIM: {
        vazodu_bo_list_entry* reloc;
        const int r = r600_cs_reloc(p, &reloc);
        if (r)
            return r100_cs_no_packet3_reloc(p, pkt, r);
        const uint32_t v = r600_cs_word(p, idx);
        p->ib.ptr[idx] = v + static_cast<uint32_t>(reloc->gpu_offset);
        track->num_arrays = 1;
        // The packet describes a single array, so its element size and its stride are both the
        // whole vertex.
        track->vtx_size = r100_get_vtx_size(r600_cs_word(p, idx + 2));
        // The vertex format's dwords, fewer than 64: both fit the array's fields.
        const uint8_t dwords = static_cast<uint8_t>(track->vtx_size);
        track->arrays[0] = {reloc->robj, v, dwords, dwords};
        // Set unconditionally, whereas r100_cs_load_vbpntr raises it only when an array or their
        // number changed.
        track->arrays_dirty = true;
        track->max_indx = r600_cs_word(p, idx + 1);
        track->vap_vf_cntl = r600_cs_word(p, idx + 3);
        track->immd_dwords = pkt->count - 1;
        return r100_cs_track_check(rdev, track);
    }
    case PACKET3_3D_DRAW_IMMD:
    case PACKET3_3D_DRAW_IMMD_2: {
        const bool second = opcode == PACKET3_3D_DRAW_IMMD_2;
        const uint32_t cntl = r600_cs_word(p, second ? idx : idx + 1);
        // The vertices travel in the packet itself, so a control word naming another source is
        // refused before the track changes.
        if (VF_PRIM_WALK.get(cntl) != PRIM_WALK_RING) {
            print_log("DRM Error PRIM_WALK must be 3 for IMMD draw\n");
            return -EINVAL;
        }
        // Only the first form without r300 carries a vertex format; otherwise the size already in
        // the track stands.
        if (!second && !r300)
            track->vtx_size = r100_get_vtx_size(r600_cs_word(p, idx));
        track->vap_vf_cntl = cntl;
        // Takes the control dwords off the payload: with a count of 13 there are 14 dwords,
        // leaving 12 of vertex data after two control dwords, or 13 after the single one of the _2
        // form.
        track->immd_dwords = second ? pkt->count : pkt->count - 1;
        return r100_cs_track_check(rdev, track);
    }
    case PACKET3_3D_DRAW_VBUF:
    case PACKET3_3D_DRAW_INDX:
        // Here the control word is the second payload dword; in the _2 forms it is the first.
        track->vap_vf_cntl = r600_cs_word(p, idx + 1);
        return r100_cs_track_check(rdev, track);
    case PACKET3_3D_DRAW_VBUF_2:
    case PACKET3_3D_DRAW_INDX_2:
        track->vap_vf_cntl = r600_cs_word(p, idx);
        return r100_cs_track_check(rdev, track);
    case PACKET3_3D_LOAD_VBPNTR: {
        // A local copy is enough, because the callee also stores the advanced position in p->idx.
        uint32_t at = p->idx;
        return r100_cs_load_vbpntr(p, static_cast<r100_cs_track*>(p->track), pkt, idx, at);
    }
    case PACKET3_INDX_BUFFER: {
        // The fetched dwords are written to the registers the first dword
        // names: only the vertex index port, as clients use it, is a place
        // the stream may send its buffer's contents to.
        if (const uint32_t dest = r600_cs_word(p, idx); dest != INDX_BUFFER_TO_INDEX_PORT) {
            print_log("DRM Error INDX_BUFFER destination 0x%08x is not the vertex index port\n", dest);
            return -EINVAL;
        }
        vazodu_bo_list_entry* reloc;
        const int r = r600_cs_reloc(p, &reloc);
        if (r)
            return r100_cs_no_packet3_reloc(p, pkt, r);
        const uint32_t v = r600_cs_word(p, idx + 1);
        p->ib.ptr[idx + 1] = v + static_cast<uint32_t>(reloc->gpu_offset);
        // Gets the submitted offset v, not the patched word, since the bound is the buffer's size.
        return r100_cs_track_check_pkt3_indx_buffer(p, pkt, reloc->robj, v);
    }
    case PACKET3_3D_CLEAR_ZMASK:
    case PACKET3_3D_CLEAR_HIZ:
        // The first test matters when nobody holds the feature: a parser without a file would
        // otherwise match a null owner.
        return p->filp && p->filp == rdev->hyperz_filp ? 0 : -EINVAL;
    case PACKET3_3D_CLEAR_CMASK:
        return p->filp && p->filp == rdev->cmask_filp ? 0 : -EINVAL;
    default:
        return -EINVAL;
    }
}

// Needs p->walk_words set, as r100_cs_walk does before its loop, because the relocation reader
// takes its words from there.
int r100_packet3_load_vbpntr(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx)
{
    uint32_t at = p->idx;
    return r100_cs_load_vbpntr(p, static_cast<r100_cs_track*>(p->track), pkt, idx, at);
}

int r100_cs_track_check_pkt3_indx_buffer(vazodu_cs_parser* p, vazodu_cs_packet* pkt, vazodu_bo* robj,
                                         uint32_t offset)
{
    // The third payload dword counts the index dwords the engine fetches
    // from the relocated address.
    const uint32_t v = r600_cs_word(p, pkt->idx + 3);
    // In 32 bits a count of 0x40000000 times 4 would wrap to 0. An offset of 0x100 with 0x400
    // dwords needs 0x1100 bytes, so a 4096-byte buffer is refused.
    const uint64_t need = uint64_t(offset) + uint64_t(v) * 4;
    if (need > vazodu_bo_size(robj)) {
        print_log("DRM Error [drm] Buffer too small for PACKET3 INDX_BUFFER (need %llu have %llu) !\n",
                  static_cast<unsigned long long>(need), static_cast<unsigned long long>(vazodu_bo_size(robj)));
        return -EINVAL;
    }
    return 0;
}

int r100_cs_packet3(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300)
{
    // The advanced copy can be dropped: packets that consume relocations update p->idx too, and
    // the draws handled inline read none.
    uint32_t at = p->idx;
    return r100_cs_packet3_at(p, static_cast<r100_cs_track*>(p->track), pkt, r300, at);
}
