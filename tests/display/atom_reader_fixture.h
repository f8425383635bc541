// A device record whose ATOM context is parsed from an image built with the
// simulated machine's assembler, for the data-table readers' tests.
#pragma once

#include <memory>

#include "device/vazodu.h"
#include "host/lib/heap.h"
#include "sim/bios/atom_builder.h"
#include "tests/display/atom_fixture.h"

namespace atom_test {

class atom_reader_fixture : public atom_fixture {
protected:
    void SetUp() override
    {
        atom_fixture::SetUp();
        rdev = std::make_unique<vazodu_device>();
    }
    void TearDown() override
    {
        kfree(rdev->mode_info.bios_hardcoded_edid);
        atom_fixture::TearDown();
    }

    // Parses the image into the device's context.
    void use(const sim::bios::atom_rom& rom, uint32_t family = CHIP_CYPRESS, uint32_t flags = 0)
    {
        image built;
        built.b = rom.build();
        ASSERT_NE(parse(built, family), nullptr);
        rdev->family = family;
        rdev->flags = flags | family;
        rdev->mode_info.atom_context = ctx;
    }
    // An image of one data table.
    void use(uint8_t index, const sim::bios::table_bytes& t, uint32_t family = CHIP_CYPRESS, uint32_t flags = 0)
    {
        use(sim::bios::atom_rom().data_table(index, t), family, flags);
    }

    std::unique_ptr<vazodu_device> rdev;
};

}  // namespace atom_test
