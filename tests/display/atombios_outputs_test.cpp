// Encoders and connectors made from a board's BIOS outputs at mode-setting
// set-up, and the CRTC records' register blocks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "display/atombios_outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

namespace {

std::vector<vazodu_encoder*> encoders(drm_device* dev)
{
    std::vector<vazodu_encoder*> out;
    for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&dev->mode_config.encoder_list))
        out.push_back(to_vazodu_encoder(e));
    return out;
}

std::vector<vazodu_connector*> connectors(drm_device* dev)
{
    std::vector<vazodu_connector*> out;
    for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list))
        out.push_back(to_vazodu_connector(c));
    return out;
}

TEST(AtombiosOutputs, BoardsGetTheirEncodersConnectorsAndCrtcs)
{
    for (const char* name : {"r600", "cypress", "tahiti", "bonaire"}) {
        SCOPED_TRACE(name);
        test_family::board b(name);
        vazodu_device* rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        drm_device* dev = rdev->ddev;
        const sim::boards::board& info = *sim::boards::find_board(name);

        const auto cons = connectors(dev);
        ASSERT_EQ(cons.size(), info.outputs.size()) << b.log();
        const auto encs = encoders(dev);
        for (size_t i = 0; i < cons.size(); ++i) {
            const sim::boards::board_output& o = info.outputs[i];
            EXPECT_EQ(cons[i]->base.connector_type, o.connector_type) << o.name;
            // A DVI-I socket's two paths are one connector with both devices.
            EXPECT_EQ(cons[i]->devices, o.device_bit | o.dac_device_bit) << o.name;
            EXPECT_EQ(cons[i]->hpd.hpd, o.hpd_pin < 0 ? int(VAZODU_HPD_NONE) : int(o.hpd_pin)) << o.name;
            // Exactly one encoder drives each of the socket's devices: the
            // path's own, and a DVI-I socket's DAC its CRT.
            for (const auto [bit, id] : {std::pair{o.device_bit, o.encoder_id}, {o.dac_device_bit, o.dac_encoder_id}}) {
                if (!bit)
                    continue;
                int driving = 0;
                for (vazodu_encoder* e : encs)
                    if (e->devices & bit) {
                        ++driving;
                        EXPECT_EQ(e->encoder_enum, id) << o.name;
                    }
                EXPECT_EQ(driving, 1) << o.name;
            }
        }
        for (vazodu_encoder* e : encs) {
            EXPECT_EQ(e->base.possible_crtcs, rdev->num_crtc == 6 ? 0x3Fu : rdev->num_crtc == 4 ? 0xFu : 0x3u);
            EXPECT_NE(e->enc_priv, nullptr);
            EXPECT_EQ(e->is_lvds, (e->devices & 0x22) != 0);
        }

        // Adding a known encoder again only widens its devices.
        const size_t before = encs.size();
        vazodu_add_atom_encoder(dev, encs[0]->encoder_enum, 0x800, 0);
        EXPECT_EQ(encoders(dev).size(), before);
        EXPECT_TRUE(encs[0]->devices & 0x800);

        for (uint32_t i = 0; i < rdev->num_crtc; ++i) {
            static constexpr uint32_t DCE4[] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};
            const uint32_t want = rdev->family >= CHIP_CEDAR ? DCE4[i] : i == 1 ? 0x800 : 0;
            ASSERT_NE(rdev->mode_info.crtcs[i], nullptr);
            EXPECT_EQ(rdev->mode_info.crtcs[i]->crtc_offset, want) << "crtc " << i;
            // The boot's mode set gave the CRTCs it lit a PLL; the others have none.
            const vazodu_crtc* c = rdev->mode_info.crtcs[i];
            if (!c->enabled)
                EXPECT_EQ(c->pll_id, ATOM_PPLL_INVALID);
        }
    }
}

}  // namespace
