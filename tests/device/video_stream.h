// A UVD or VCE submission as the submission core hands it to the engines'
// checkers, without a board: a device record with the engine's state, the
// user's IB words, the IB the checker patches, and one relocation per buffer
// with its size, its GPU address and bytes a message can be read from.
// Shared by the checkers' tests and their fuzz targets.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/cs.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "device/vce.h"
#include "device/vce_regs.h"

namespace video_test {

inline constexpr uint64_t PAGE = 4096;

struct buffer {
    uint64_t bytes;   // whole pages
    uint64_t gpu;
};

// A device record with nothing but what the checkers read: the family and
// the engines' session tables (empty), the UVD buffer at `vcpu_gpu`.
inline std::unique_ptr<vazodu_device> make_device(uint32_t family, uint64_t vcpu_gpu = 0x100000)
{
    auto rdev = std::make_unique<vazodu_device>();
    std::memset(static_cast<void*>(rdev.get()), 0, sizeof(vazodu_device));
    rdev->family = family;
    rdev->uvd.gpu_addr = vcpu_gpu;
    return rdev;
}

class stream {
public:
    stream(vazodu_device* rdev, std::vector<uint32_t> words, const std::vector<buffer>& buffers,
           drm_file* filp = reinterpret_cast<drm_file*>(0x1000), bool with_relocs = true)
        : user(std::move(words)), ib(user), rdev_(rdev), filp_(filp), bos_(new vazodu_bo[buffers.empty() ? 1 : buffers.size()]()),
          entries_(buffers.size()), memory_(buffers.size()), with_relocs_(with_relocs)
    {
        for (size_t i = 0; i < buffers.size(); ++i) {
            vazodu_bo& bo = bos_[i];
            bo.tbo.num_pages = static_cast<uint32_t>(buffers[i].bytes / PAGE);
            bo.tbo.resv = &bo.tbo.ttm_resv;
            memory_[i].assign(static_cast<size_t>(buffers[i].bytes), 0);
            bo.kptr = memory_[i].data();
            entries_[i].robj = &bo;
            entries_[i].gpu_offset = buffers[i].gpu;
        }
        reloc_words_.resize(buffers.size() * VAZODU_CS_RELOC_DW);
    }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // The bytes of buffer i, as a message is written into it.
    uint8_t* bytes(size_t i) { return memory_[i].data(); }
    void put_words(size_t i, uint64_t offset, const std::vector<uint32_t>& words)
    {
        std::memcpy(bytes(i) + offset, words.data(), words.size() * 4);
    }
    // A relocation chunk of `words` words instead of one entry per buffer.
    void set_reloc_words(uint32_t words) { reloc_words_.assign(words, 0); }

    int parse_uvd() { return parse(vazodu_uvd_cs_parse); }
    int parse_vce() { return parse(vazodu_vce_cs_parse); }

    std::vector<uint32_t> user;   // what the program wrote
    std::vector<uint32_t> ib;     // what the engine would run
    vazodu_cs_parser p{};

private:
    int parse(int (*checker)(vazodu_cs_parser*))
    {
        ib = user;
        p = vazodu_cs_parser{};
        p.rdev = rdev_;
        p.filp = filp_;
        p.family = rdev_->family;
        chunk_ib_ = {static_cast<uint32_t>(user.size()), user.data(), 0};
        chunk_relocs_ = {static_cast<uint32_t>(reloc_words_.size()), reloc_words_.data(), 0};
        p.chunk_ib = &chunk_ib_;
        p.chunk_relocs = with_relocs_ ? &chunk_relocs_ : nullptr;
        p.relocs = entries_.data();
        p.nrelocs = static_cast<uint32_t>(entries_.size());
        p.ib.ptr = ib.data();
        p.ib.length_dw = static_cast<uint32_t>(user.size());
        return checker(&p);
    }

    vazodu_device* rdev_;
    drm_file* filp_;
    std::unique_ptr<vazodu_bo[]> bos_;
    std::vector<vazodu_bo_list_entry> entries_;
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<uint32_t> reloc_words_;
    vazodu_cs_chunk chunk_ib_{};
    vazodu_cs_chunk chunk_relocs_{};
    bool with_relocs_;
};

// ---- UVD IBs ----

// A command on buffer `reloc` at `offset`: the address pair, then the command.
inline void uvd_command(std::vector<uint32_t>& ib, uint32_t cmd, uint32_t reloc, uint32_t offset = 0)
{
    using namespace uvd;
    ib.insert(ib.end(), {packet0(GPCOM_VCPU_DATA0), offset, packet0(GPCOM_VCPU_DATA1), reloc * VAZODU_CS_RELOC_DW,
                         packet0(GPCOM_VCPU_CMD), VCPU_CMD.make(cmd)});
}

// A decode: the message (buffer 0), then the DPB, target and feedback
// buffers (1 to 3).
inline std::vector<uint32_t> uvd_decode_ib()
{
    std::vector<uint32_t> ib;
    uvd_command(ib, uvd::CMD_MSG, 0);
    uvd_command(ib, uvd::CMD_DPB, 1);
    uvd_command(ib, uvd::CMD_TARGET, 2);
    uvd_command(ib, uvd::CMD_FEEDBACK, 3);
    return ib;
}

// Filler up to a multiple of 16 words.
inline std::vector<uint32_t> uvd_padded(std::vector<uint32_t> ib)
{
    while (ib.size() % 16 || ib.empty())
        ib.push_back(uvd::FILLER);
    return ib;
}

inline std::vector<uint32_t> uvd_create_msg(uint32_t handle, uint32_t stream = uvd::CODEC_H264, uint32_t width = 1920,
                                            uint32_t height = 1088)
{
    std::vector<uint32_t> m(uvd::DECODE_WORDS, 0);
    m[uvd::MSG_WORD_SIZE] = uvd::MSG_SIZE;
    m[uvd::MSG_WORD_TYPE] = uvd::MSG_CREATE;
    m[uvd::MSG_WORD_HANDLE] = handle;
    m[uvd::MSG_WORD_STREAM] = stream;
    m[uvd::CREATE_WORD_WIDTH] = width;
    m[uvd::CREATE_WORD_HEIGHT] = height;
    return m;
}

inline std::vector<uint32_t> uvd_decode_msg(uint32_t handle, uint32_t width, uint32_t height, uint32_t dpb_size,
                                            uint32_t pitch, uint32_t stream = uvd::CODEC_H264)
{
    std::vector<uint32_t> m(uvd::DECODE_WORDS, 0);
    m[uvd::MSG_WORD_SIZE] = uvd::MSG_SIZE;
    m[uvd::MSG_WORD_TYPE] = uvd::MSG_DECODE;
    m[uvd::MSG_WORD_HANDLE] = handle;
    m[uvd::MSG_WORD_STREAM] = stream;
    m[uvd::DECODE_WORD_WIDTH] = width;
    m[uvd::DECODE_WORD_HEIGHT] = height;
    m[uvd::DECODE_WORD_DPB_SIZE] = dpb_size;
    m[uvd::DECODE_WORD_PITCH] = pitch;
    return m;
}

inline std::vector<uint32_t> uvd_destroy_msg(uint32_t handle)
{
    std::vector<uint32_t> m(uvd::DECODE_WORDS, 0);
    m[uvd::MSG_WORD_SIZE] = uvd::MSG_SIZE;
    m[uvd::MSG_WORD_TYPE] = uvd::MSG_DESTROY;
    m[uvd::MSG_WORD_HANDLE] = handle;
    return m;
}

// ---- VCE IBs ----

inline void vce_session(std::vector<uint32_t>& ib, uint32_t handle)
{
    ib.insert(ib.end(), {0x0c, vce::IB_SESSION, handle});
}

// A create as the driver builds its own; operands 8 and 10 give the
// picture's size.
inline void vce_create(std::vector<uint32_t>& ib, uint32_t op8 = 0x100, uint32_t op10 = 0x0c)
{
    ib.insert(ib.end(), {0x30, vce::IB_CREATE, 0x0, 0x42, 0xa, 0x1, 0x80, 0x60, op8, 0x100, op10, 0x0});
}

// A buffer command (context, bitstream, feedback) on relocation `reloc`.
inline void vce_buffer(std::vector<uint32_t>& ib, uint32_t code, uint32_t reloc, uint32_t offset = 0,
                       uint32_t size = 0)
{
    ib.insert(ib.end(), {0x14, code, reloc * VAZODU_CS_RELOC_DW, offset, size});
}

// An encode reading its picture from relocations `luma` and `chroma`.
inline void vce_encode(std::vector<uint32_t>& ib, uint32_t luma, uint32_t chroma)
{
    std::vector<uint32_t> c(14, 0);
    c[0] = 14 * 4;
    c[1] = vce::IB_ENCODE;
    c[9] = luma * VAZODU_CS_RELOC_DW;
    c[10] = 0;
    c[11] = chroma * VAZODU_CS_RELOC_DW;
    c[12] = 0;
    ib.insert(ib.end(), c.begin(), c.end());
}

inline void vce_destroy(std::vector<uint32_t>& ib)
{
    ib.insert(ib.end(), {0x08, vce::IB_DESTROY});
}

}  // namespace video_test
