// A legacy board's model and a device record holding a legacy BIOS image (the
// board's own, or one a test built), for the readers of display/combios.
#pragma once

#include <cstring>
#include <vector>

#include "host/lib/heap.h"
#include "sim/bios/combios_tables.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "tests/display/output_objects.h"

namespace model_test {

class combios_fixture : public output_objects {
protected:
    // The board's model, its image as the device's BIOS and an empty mode
    // configuration.
    void boot_legacy(const char* board_name, uint32_t flags = 0)
    {
        const sim::boards::board& b = *sim::boards::find_board(board_name);
        boot(board_name, b.family, flags);
        ddev.driver = &driver;
        drm_mode_config_init(&ddev);
        pdev.device = b.device_id;
        pdev.subsystem_vendor = b.subsystem_vendor;
        pdev.subsystem_device = b.subsystem_device;
        set_image(sim::bios::board_combios(b));
    }

    // The image becomes the device's BIOS, as the fetch leaves it.
    void set_image(const std::vector<uint8_t>& image)
    {
        free_image();
        rdev->bios = static_cast<uint8_t*>(kmalloc(image.size()));
        ASSERT_NE(rdev->bios, nullptr);
        std::memcpy(rdev->bios, image.data(), image.size());
        rdev->bios_size = static_cast<uint32_t>(image.size());
        rdev->bios_header_start = static_cast<uint16_t>(image[0x48] | image[0x49] << 8);
        rdev->is_atom_bios = false;
    }

    void TearDown() override
    {
        free_image();
        output_objects::TearDown();
    }

private:
    void free_image()
    {
        if (rdev && rdev->bios) {
            kfree(rdev->bios);
            rdev->bios = nullptr;
        }
    }
};

}  // namespace model_test
