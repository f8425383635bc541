// The encoder side of ATOM boards that needs no BIOS table: which DIG block
// an encoder takes on each display generation, and the encoder mode of an
// encoder that serves no connector.
#include <gtest/gtest.h>

#include <string>

#include "display/atombios_dig.h"
#include "display/atombios_encoder.h"
#include "display/vazodu_mode.h"
#include "host/lib/heap.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "tests/display/model_fixture.h"

namespace {

// Gives each test a device with an encoder list that it fills by hand. Call start() first, since
// add() registers its encoders with the device that start() prepared.
class AtomEncoders : public model_test::model_fixture {
protected:
    // The board is cypress whatever the family, so a case varies only the family and flags. The
    // driver pointer is set before any DRM call because the DRM core reads the driver's feature
    // bits through it.
    void start(uint32_t family, uint32_t flags = 0)
    {
        boot("cypress", family, flags);
        ddev.driver = &driver;
        drm_mode_config_init(&ddev);
    }

    vazodu_encoder* add(uint32_t id, bool linkb = false, int dig_encoder = -1)
    {
        auto* e = kzalloc_record<vazodu_encoder>();
        auto* d = kzalloc_record<vazodu_encoder_dig>();
        d->linkb = linkb;
        // The record comes zeroed, and 0 is a real block number, so an encoder that holds no block
        // must say -1 explicitly.
        d->dig_encoder = dig_encoder;
        e->encoder_id = id;
        e->enc_priv = d;
        EXPECT_EQ(drm_encoder_init(&ddev, &e->base, &funcs, DRM_MODE_ENCODER_TMDS, nullptr), 0);
        return e;
    }

    drm_driver driver{.features = DRIVER_MODESET};
    drm_encoder_ops funcs{};
};

TEST_F(AtomEncoders, DigBlockPerGeneration)
{
    struct dig_case {
        const char* name;
        uint32_t family, flags;
        uint32_t id;
        bool linkb;
        int crtc;
        int block;
        bool marked;
    };
    // Where transmitter and link decide, the block is 2 * transmitter + link: UNIPHY1 link B gives
    // 2 * 1 + 1 = 3, UNIPHY3 link A gives 6. The CYPRESS UNIPHY2 case sits on CRTC 1 and still
    // expects 4, and PALM sits on CRTC 0, so its 1 comes from the link.
    constexpr dig_case cases[] = {
        {"DCE6 UNIPHY link A", CHIP_TAHITI, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY, false, 0, 0, true},
        {"DCE6 UNIPHY1 link B", CHIP_TAHITI, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, true, 0, 3, true},
        {"DCE6 UNIPHY3", CHIP_BONAIRE, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY3, false, 0, 6, true},
        {"DCE4 UNIPHY2 link A", CHIP_CYPRESS, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY2, false, 1, 4, true},
        {"PALM link B", CHIP_PALM, VAZODU_IS_IGP, ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, true, 0, 1, true},
        {"SUMO takes the CRTC", CHIP_SUMO, VAZODU_IS_IGP, ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, true, 1, 1, true},
        {"DCE3.2 takes the CRTC", CHIP_RV730, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY, false, 1, 1, true},
        {"AVIVO LVTMA", CHIP_RV620, 0, ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA, false, 0, 1, false},
        {"AVIVO UNIPHY", CHIP_RV620, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY, false, 0, 0, false},
        {"DCE4 has no UNIPHY3", CHIP_CYPRESS, 0, ENCODER_OBJECT_ID_INTERNAL_UNIPHY3, false, 0, 0, false},
    };
    for (const dig_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask below is compared whole, so a bit left over from an earlier case would fail
        // this one.
        start(c.family, c.flags);
        vazodu_crtc crtc{};
        crtc.crtc_id = c.crtc;
        vazodu_encoder* e = add(c.id, c.linkb);
        e->base.crtc = &crtc.base;
        EXPECT_EQ(atombios_pick_dig_encoder(&e->base, -1), c.block);
        // Block 3 must leave exactly 1 << 3 = 8. An unmarked case leaves 0, which tells the
        // fallback to block 0 for a missing UNIPHY3 from a real choice of block 0.
        EXPECT_EQ(rdev->mode_info.dig_in_use, c.marked ? 1u << c.block : 0u);
    }
}

TEST_F(AtomEncoders, DigBlockConflicts)
{
    // AVIVO: a second digital encoder goes to block 1 when block 0 is held.
    start(CHIP_RV620);
    // Only this encoder's dig_encoder records the hold, as nothing sets dig_in_use here; the pick
    // has to find it among the device's encoders.
    add(ENCODER_OBJECT_ID_INTERNAL_UNIPHY, false, 0);
    vazodu_encoder* second = add(ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1);
    EXPECT_EQ(atombios_pick_dig_encoder(&second->base, -1), 1);

    // DCE4: the same block twice stands, with a message; release clears it.
    start(CHIP_CYPRESS);
    vazodu_crtc crtc{};
    vazodu_encoder* a = add(ENCODER_OBJECT_ID_INTERNAL_UNIPHY);
    a->base.crtc = &crtc.base;
    EXPECT_EQ(atombios_pick_dig_encoder(&a->base, -1), 0);
    EXPECT_EQ(atombios_pick_dig_encoder(&a->base, -1), 0);
    EXPECT_NE(m->board().find("chosen encoder in use 0"), std::string::npos);
    atombios_release_dig_encoder(rdev.get(), 0);
    // An encoder without a block has -1, which must not be used as a shift count, so this release
    // has to leave the mask alone.
    atombios_release_dig_encoder(rdev.get(), -1);
    EXPECT_EQ(rdev->mode_info.dig_in_use, 0u);
}

// These encoders have no connector to consult, so the mode can follow only from encoder_id.
TEST_F(AtomEncoders, EncoderWithoutConnectorHasAModeOfItsKind)
{
    start(CHIP_CYPRESS);
    EXPECT_EQ(atombios_get_encoder_mode(&add(ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1)->base), ATOM_ENCODER_MODE_CRT);
    EXPECT_EQ(atombios_get_encoder_mode(&add(ENCODER_OBJECT_ID_INTERNAL_DAC2)->base), ATOM_ENCODER_MODE_CRT);
    EXPECT_EQ(atombios_get_encoder_mode(&add(ENCODER_OBJECT_ID_INTERNAL_UNIPHY)->base), ATOM_ENCODER_MODE_DVI);
    EXPECT_EQ(atombios_get_encoder_mode(&add(ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1)->base), ATOM_ENCODER_MODE_DVO);
}

}  // namespace
