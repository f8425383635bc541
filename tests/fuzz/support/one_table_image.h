// An ATOM image holding one data table made of the fuzz input (after its
// 4-byte common header), parsed into a context whose card reads zeros and
// drops writes: what the data-table readers' targets run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/atom/atom.h"
#include "host/lib/heap.h"
#include "sim/bios/atom_builder.h"

namespace fuzz {

class one_table_image {
public:
    one_table_image(uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body, size_t size)
    {
        sim::bios::table_bytes table(frev, crev, HEADER + size);
        table.bytes(HEADER, std::vector<uint8_t>(body, body + size));
        image_ = sim::bios::atom_rom().data_table(index, table).build();
        card_.reg_read = card_.ioreg_read = card_.pll_read = card_.mc_read = [](atom_card_callbacks*, uint32_t) {
            return 0u;
        };
        card_.reg_write = card_.ioreg_write = card_.pll_write = card_.mc_write = [](atom_card_callbacks*, uint32_t,
                                                                                     uint32_t) {};
        ctx_ = atom_parse(&card_, image_.data(), uint32_t(image_.size()));
        if (ctx_) {
            MutexInit(&ctx_->mutex);
            MutexInit(&ctx_->scratch_mutex);
        }
    }
    ~one_table_image()
    {
        if (ctx_)
            atom_destroy(ctx_);
    }
    one_table_image(const one_table_image&) = delete;
    one_table_image& operator=(const one_table_image&) = delete;

    // NULL when the image did not parse.
    atom_interp_context* context() const { return ctx_; }
    // The largest body a table can hold.
    static constexpr size_t MAX_BODY = 0xFFFF - 4;

private:
    static constexpr size_t HEADER = 4;
    std::vector<uint8_t> image_;
    atom_card_callbacks card_{};
    atom_interp_context* ctx_ = nullptr;
};

}  // namespace fuzz
