// Malformed legacy BIOS images: every reader stays inside the image. Each
// spoiled image sits in a buffer exactly as long as itself, so a read past
// its end is caught (by the address sanitizer in the sim-asan build).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "host/lib/heap.h"
#include "sim/bios/combios_tables.h"
#include "tests/display/combios_fixture.h"

namespace {

using namespace combios;
using namespace sim::bios;

class CombiosMutation : public model_test::combios_fixture {
protected:
    // Every reader that takes nothing but the image, on `bytes`.
    void read_all(const std::vector<uint8_t>& bytes)
    {
        set_image(bytes);
        for (uint8_t id = 0; id <= LAST_TABLE; ++id) {
            const uint16_t at = vazodu_combios_get_table_offset(rdev.get(), id);
            ASSERT_TRUE(at == 0 || at < bytes.size()) << "id " << int(id) << " at " << at;
        }
        vazodu_combios_get_clock_info(rdev.get());
        vazodu_combios_get_tv_std(rdev.get());
        vazodu_combios_check_dvi_link(rdev.get(), true);
        vazodu_combios_monid_i2c_record(rdev.get());
        vazodu_combios_sideport_present(rdev.get());
        vazodu_encoder enc{};
        enc.base.dev = &ddev;
        vazodu_encoder_tmds_int tmds{};
        vazodu_combios_get_tmds_info(&enc, &tmds);
        if (vazodu_combios_read_hardcoded_edid(rdev.get())) {
            kfree(rdev->mode_info.bios_hardcoded_edid);
            rdev->mode_info.bios_hardcoded_edid = nullptr;
        }
        vazodu_combios_get_power_modes(rdev.get());
        vazodu_pm_free_power_states(rdev.get());
    }
};

TEST_F(CombiosMutation, BoardImagesCutShortOrPointingAnywhere)
{
    for (const char* board : {"r100", "rv350m"}) {
        SCOPED_TRACE(board);
        boot_legacy(board, std::strcmp(board, "rv350m") == 0 ? VAZODU_IS_MOBILITY : 0);
        const combios_image img = board_combios_rom(*sim::boards::find_board(board)).build();
        // Cut inside each table, a byte into it and just before its end.
        for (uint8_t id = 0; id <= LAST_TABLE; ++id) {
            const size_t at = img.at[id];
            if (!at)
                continue;
            for (const size_t keep : {at + 1, at + 3, at + 9}) {
                std::vector<uint8_t> cut(img.bytes.begin(), img.bytes.begin() + std::min(keep, img.bytes.size()));
                read_all(cut);
            }
        }
        // Each header word at the image's last bytes.
        for (uint8_t id = 0; id < HEADER_TABLE_COUNT; ++id) {
            for (const size_t back : {1, 2, 5}) {
                std::vector<uint8_t> bytes = img.bytes;
                store_le16(&bytes[img.header + HEADER_SLOT[id]], static_cast<uint16_t>(bytes.size() - back));
                read_all(bytes);
            }
        }
        // Bytes of the tables flipped at random (a fixed seed).
        std::mt19937 random(0xC0B1);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = img.bytes;
            for (int flips = 0; flips < 6; ++flips) {
                const size_t at = img.header + random() % (bytes.size() - img.header);
                bytes[at] = static_cast<uint8_t>(random());
            }
            read_all(bytes);
        }
        TearDown();
    }
}

}  // namespace
