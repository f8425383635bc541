// An ATOM image holding one data table made of the fuzz input (after its
// 4-byte common header), parsed into a context whose card reads zeros and
// drops writes: what the data-table readers' targets run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "display/atom/atom.h"
#include "host/lib/heap.h"
#include "sim/bios/atom_builder.h"

namespace fuzz {

// A built image parsed into a context on the zero-reading card.
class parsed_image {
public:
    explicit parsed_image(std::vector<uint8_t> image) : image_(std::move(image))
    {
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
    ~parsed_image()
    {
        if (ctx_)
            atom_destroy(ctx_);
    }
    parsed_image(const parsed_image&) = delete;
    parsed_image& operator=(const parsed_image&) = delete;

    // NULL when the image did not parse.
    atom_interp_context* context() const { return ctx_; }

    // The fuzz input as a data table: its common header, then the input.
    static sim::bios::table_bytes table_of(uint8_t frev, uint8_t crev, const uint8_t* body, size_t size)
    {
        sim::bios::table_bytes table(frev, crev, HEADER + size);
        table.bytes(HEADER, std::vector<uint8_t>(body, body + size));
        return table;
    }

private:
    static constexpr size_t HEADER = 4;
    std::vector<uint8_t> image_;
    atom_card_callbacks card_{};
    atom_interp_context* ctx_ = nullptr;
};

class one_table_image : public parsed_image {
public:
    one_table_image(uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body, size_t size)
        : parsed_image(sim::bios::atom_rom().data_table(index, table_of(frev, crev, body, size)).build())
    {
    }
    // The largest body a table can hold.
    static constexpr size_t MAX_BODY = 0xFFFF - 4;
};

}  // namespace fuzz
