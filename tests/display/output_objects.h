// Display objects on a model_fixture for tests of display code that needs
// no BIOS: digital encoders with an audio block, connectors with an EDID,
// and the EDID of a monitor with audio.
#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "host/lib/heap.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/model_fixture.h"

namespace model_test {

// A monitor with basic audio, one LPCM descriptor and a speaker allocation.
inline std::vector<uint8_t> audio_edid()
{
    std::vector<uint8_t> e = sim::make_test_edid(1);
    uint8_t* x = e.data() + 128;
    x[1] = 3;
    x[3] = 0x40;   // basic audio
    const uint8_t blocks[] = {0x23, 0x09, 0x07, 0x07, 0x83, 0x01, 0x00, 0x00};
    std::copy(std::begin(blocks), std::end(blocks), x + 4);
    x[2] = uint8_t(4 + sizeof blocks);
    sim::fix_edid_checksums(e);
    return e;
}

class output_objects : public model_fixture {
protected:
    // The board's model and an empty mode configuration.
    void boot_outputs(const char* board_name, uint32_t family)
    {
        boot(board_name, family);
        ddev.driver = &driver;
        drm_mode_config_init(&ddev);
    }

    vazodu_encoder* digital_encoder(uint32_t devices, vazodu_afmt_block* afmt)
    {
        auto* e = kzalloc_record<vazodu_encoder>();
        auto* d = kzalloc_record<vazodu_encoder_dig>();
        d->dig_encoder = 0;
        d->afmt = afmt;
        e->encoder_id = ENCODER_OBJECT_ID_INTERNAL_UNIPHY;
        e->devices = e->active_device = devices;
        e->enc_priv = d;
        EXPECT_EQ(drm_encoder_init(&ddev, &e->base, &encoder_ops, DRM_MODE_ENCODER_TMDS, nullptr), 0);
        return e;
    }

    vazodu_connector* connector(uint32_t devices, const std::vector<uint8_t>& edid, int type)
    {
        auto* c = kzalloc_record<vazodu_connector>();
        EXPECT_EQ(drm_connector_init(&ddev, &c->base, &connector_ops, type), 0);
        c->devices = devices;
        edid_bytes.push_back(edid);
        c->edid = edid_view(edid_bytes.back().data(), edid_bytes.back().size());
        return c;
    }

    drm_driver driver{.features = DRIVER_MODESET};
    drm_encoder_ops encoder_ops{};
    drm_connector_ops connector_ops{};
    std::vector<std::vector<uint8_t>> edid_bytes;
};

}  // namespace model_test
