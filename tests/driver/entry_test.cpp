/*
 * Loads the driver on a simulated machine and checks where each start ends and what text it leaves
 * on the board or in the log file. Every session removes the r100 table, so even a start that gets
 * through the log, desktop depth and bus scan ends without a device. Other tests end it earlier:
 * service name taken, log not opened, depth refused, enumeration failed. load returns 0 in all of
 * these, so the board text and the driver's globals tell the outcomes apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/asic.h"
#include "driver/driver_thread.h"
#include "driver/entry.h"
#include "tools/runner/session.h"

namespace {

using runner::session;

const sim::boards::board& any_board()
{
    // Has to be the board whose table tableless_session removes, or the load would not run into
    // the missing table.
    return *sim::boards::find_board("r100");
}

// The driver's entry and exit paths on the r100 board as if the build had no
// table for its family: the load ends without a device. (A new machine puts
// the driver's tables back, so each session takes it away again.)
class tableless_session : public session {
public:
    explicit tableless_session(const sim::boards::board& b, const sim::machine_config& config = {})
        : session(b, config)
    {
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table::r100)] = nullptr;
    }
};

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap for a string shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Entry, WithoutCommandLineLogsToTheBoardAndEndsWithoutDevice)
{
    tableless_session s(any_board());
    // A null command line is echoed as an empty one, and without -l the log text follows on the
    // board.
    EXPECT_EQ(s.load(nullptr), 0u);
    const std::string board = s.board_text();
    EXPECT_TRUE(starts_with(board, "velmor v4.6.7 cmdline \n\nLOG: velmor v4.6.7 build ")) << board;
    EXPECT_NE(board.find("PCI device 1002:5144 bus:1 devfn:0\n"), std::string::npos) << board;
    EXPECT_TRUE(ends_with(board, "Epic Fail :(\n")) << board;
    EXPECT_EQ(driver_state, 0u);
    EXPECT_EQ(thread_exited, 1u) << "the driver thread has ended before the failure is reported";
    EXPECT_EQ(modeset_enabled, 0xFFFFFFFFu);
    EXPECT_FALSE(s.display_registered());
}

TEST(Entry, LogFileTakesEverythingButTheBoardMessages)
{
    tableless_session s(any_board());
    EXPECT_EQ(s.load("-l /log.txt -m 1024x768"), 0u);
    EXPECT_TRUE(starts_with(s.board_text(), "velmor v4.6.7 cmdline -l /log.txt -m 1024x768\n")) << s.board_text();
    EXPECT_EQ(s.board_text().find("LOG:"), std::string::npos) << s.board_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(starts_with(log, "\nLOG: velmor v4.6.7 build ")) << log;
    EXPECT_NE(log.find("PCI device 1002:5144"), std::string::npos) << log;
    EXPECT_NE(log.find("<6>Legacy DMI 2.1 present.\n"), std::string::npos) << log;
    EXPECT_TRUE(ends_with(log, "Epic Fail :(\n")) << log;
    EXPECT_STREQ(log_path, "/log.txt");
    EXPECT_EQ(boot_mode.width, 1024u);
    EXPECT_EQ(boot_mode.height, 768u);
    EXPECT_EQ(boot_mode.bpp, 32u);
    EXPECT_EQ(boot_mode.refresh, 60u);
}

TEST(Entry, LogThatCannotBeOpenedStopsTheLoad)
{
    // With the slash this is LOG_PATH_SIZE + 1 characters, two more than fit beside the
    // terminator.
    const std::string too_long = "/" + std::string(LOG_PATH_SIZE, 'a');
    struct {
        std::string cmdline;
        std::string shown;
    } cases[] = {
        {"-l /../outside.txt", "/../outside.txt"},   // the file service refuses it
        {"-l " + too_long + " -n", too_long.substr(0, LOG_PATH_SIZE - 1)},
    };
    for (const auto& c : cases) {
        tableless_session s(any_board());
        EXPECT_EQ(s.load(c.cmdline.c_str()), 0u);
        // Comparing the whole text shows that the load stopped before the LOG line. The banner
        // echoes the full command line, while the error shows the path as cut to the buffer.
        EXPECT_EQ(s.board_text(), "velmor v4.6.7 cmdline " + c.cmdline + "\nCan't open " + c.shown + "\nExit\n");
        EXPECT_TRUE(std::filesystem::is_empty(s.m().fs_root())) << c.cmdline;
    }
}

TEST(Entry, DesktopDepthIsCheckedOnlyWithModeSetting)
{
    sim::machine_config config;
    config.display_bpp = 24;
    {
        tableless_session s(any_board(), config);
        EXPECT_EQ(s.load(""), 0u);
        const std::string board = s.board_text();
        EXPECT_TRUE(starts_with(board, "velmor v4.6.7 cmdline \n\nLOG: velmor v4.6.7 build ")) << board;
        EXPECT_TRUE(ends_with(board, "\nvelmor v4.6.7: 24 bpp desktop, only 16 and 32 can be scanned out\n")) << board;
        // No PCI line means the depth was refused before the bus scan reported a device.
        EXPECT_EQ(board.find("PCI device"), std::string::npos) << board;
    }
    {
        tableless_session s(any_board(), config);
        // With -n the same 24 bpp desktop passes, and the load runs on to the missing table.
        EXPECT_EQ(s.load("-n"), 0u);
        EXPECT_TRUE(ends_with(s.board_text(), "Epic Fail :(\n")) << s.board_text();
        EXPECT_EQ(modeset_enabled, 0u);
    }
}

int CORE_API other_display_service(service_request*)
{
    return 0;
}

TEST(Entry, SecondLoadAndOtherActions)
{
    tableless_session s(any_board());
    ASSERT_NE(RegService("DISPLAY", other_display_service), 0u);
    EXPECT_EQ(s.load("-n"), 0u);
    EXPECT_EQ(s.board_text(), "") << "an existing DISPLAY service means the driver is loaded";

    // Set by hand, so the 0 expected below has to come from driver_entry, called directly with
    // action 2.
    driver_state = 1;
    EXPECT_EQ(driver_entry(2, "-n"), 0u);
    EXPECT_EQ(driver_state, 0u);
    EXPECT_EQ(s.board_text(), "");
}

TEST(Entry, BusThatCannotBeScanned)
{
    tableless_session s(any_board());
    s.m().set_pci_unavailable(true);
    EXPECT_EQ(s.load(""), 0u);
    // A failed scan ends with its own message, not the one for a missing device.
    EXPECT_TRUE(ends_with(s.board_text(), "Device enumeration failed\n")) << s.board_text();
}

}  // namespace
