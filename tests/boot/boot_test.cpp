#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "device/asic.h"
#include "device/vazodu.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"

namespace {

using namespace sim::boards;
using runner::session;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string hex4(uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// A board whose family has no code in the build boots as far as the GPU
// bring-up and reports that it found no device.
TEST(Boot, EveryBoardBootsToTheDeviceCore)
{
    for (const board& b : catalogue()) {
        if (vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table_for(b.family, VAZODU_IS_PCIE))])
            continue;   // its family's boot test follows it further
        session s(b);
        EXPECT_EQ(s.load("-l /boot.log -m 1024x768"), 0u) << b.name;
        EXPECT_TRUE(contains(s.board_text(), "velmor v4.6.7 cmdline -l /boot.log -m 1024x768\n")) << b.name;
        const std::string log = s.log_text();
        EXPECT_EQ(log.rfind("\nLOG: velmor v4.6.7 build ", 0), 0u) << log;
        EXPECT_TRUE(contains(log, "PCI device 1002:" + hex4(b.device_id) + " bus:1 devfn:0\n")) << log;
        EXPECT_FALSE(contains(log, "1002:aa00")) << "the audio function is not the driver's";
        EXPECT_TRUE(contains(log, " present.\n<7>DMI: " + std::string(b.identity.sys_vendor) + " ")) << log;
        EXPECT_TRUE(ends_with(log, "Epic Fail :(\n")) << log;
        EXPECT_FALSE(s.display_registered()) << b.name;
    }
}

TEST(Boot, VelmorSim)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary;

    int status = 0;
    const std::string out = run_command(sim + " --board tahiti --cmdline '-m 800x600' --request 0 --request 63", &status);
    EXPECT_EQ(status, 1) << "DISPLAY is not registered without the device core";
    for (const char* part : {"velmor v4.6.7 cmdline -m 800x600\n", "\nLOG: velmor v4.6.7 build ",
                             "PCI device 1002:6798 bus:1 devfn:0\n", "<6>SMBIOS 3.0.0 present.\n",
                             "<7>DMI: Lindqvist Labs Render Node T/LL-TAHITI, BIOS Q7.00 01/09/2012\n",
                             "Epic Fail :(\n", "request 0: \"DISPLAY\" is not registered\n"})
        EXPECT_TRUE(contains(out, part)) << part << "\n" << out;
}

// Bad arguments are refused with a message and a non-zero status; --help
// prints the usage.
TEST(Boot, VelmorSimArguments)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary;

    struct argument_case {
        const char* args;
        int status;
        const char* says;
    };
    const argument_case cases[] = {
        {"--help", 0, "usage: velmor-sim"},
        {"--request ''", 2, "not a decimal request code"},
        {"--request +63", 2, "not a decimal request code"},
        {"--request 077", 2, "not a decimal request code"},
        {"--request -4294967233", 2, "not a decimal request code"},
        {"--request 4294967359", 2, "not a decimal request code"},
        {"--request 2", 2, "unsupported request code"},
        {"--request", 2, "--request needs a code"},
        {"--frobnicate", 2, "unknown option --frobnicate"},
        {"--option vazodu_nothing=1", 2, "--option needs NAME=VALUE"},
        {"--option vazodu_dpm", 2, "--option needs NAME=VALUE"},
        {"--option vazodu_dpm=1x", 2, "--option needs NAME=VALUE"},
        {"--option vazodu_dpm=2147483648", 2, "--option needs NAME=VALUE"},
        {"--option", 2, "--option needs NAME=VALUE"},
        // The word reaches the driver before it loads; its start-up checks it.
        {"--board rs780 --cmdline '-l /log.txt' --option vazodu_gart_size=48", 0, "gart size (48) must be a power of 2"},
        {"--parse-edid " VELMOR_SOURCE_DIR "/tests/data", 1, "parse-edid: cannot read"},
        {"--parse-edid /no/such/file", 1, "parse-edid: cannot read"},
    };
    for (const argument_case& c : cases) {
        int status = 0;
        const std::string out = run_command(sim + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }
}

}  // namespace
