#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

TEST(Boot, VelmorSim)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;

    int status = 0;
    const std::string out = run_command(sim + " --board bonaire --cmdline '-m 800x600' --request 0 --request 63", &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* part : {"velmor v4.6.7 cmdline -m 800x600\n", "\nLOG: velmor v4.6.7 build ",
                             "PCI device 1002:6649 bus:1 devfn:0\n", "<6>SMBIOS 3.2.1 present.\n",
                             "<7>DMI: Marrow Devices Notebook B14/MD-BONAIRE, BIOS Q9.13 05/22/2014\n",
                             "request 0: result 0, version 0x01000200\n", "request 63: result 0, driver vazodu ",
                             "DISPLAY registered\n"})
        EXPECT_TRUE(contains(out, part)) << part << "\n" << out;
}

// Every outcome has its status, whatever the option: 0 success, 1 the driver
// or an action failed, 2 a usage error or an input file that cannot be read
// or is malformed; the message goes to stderr.
TEST(Boot, VelmorSimArguments)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;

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
        {"--option vazodu_nothing=1", 2, "--option vazodu_nothing=1: vazodu_nothing is none of the driver's option words"},
        {"--option nosuch", 2, "--option nosuch: nosuch is none of the driver's option words"},
        {"--option vazodu_dpm", 2, "--option needs NAME=VALUE"},
        {"--option vazodu_dpm=1x", 2, "--option needs NAME=VALUE"},
        {"--option vazodu_dpm=2147483648", 2, "--option needs NAME=VALUE"},
        {"--option", 2, "--option needs NAME=VALUE"},
        {"--parse-edid " VELMOR_SOURCE_DIR "/tests/data", 2, "parse-edid: cannot read"},
        {"--parse-edid /no/such/file", 2, "parse-edid: cannot read"},
    };
    for (const argument_case& c : cases) {
        int status = 0;
        const std::string out = run_command(sim + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }
}

// An action takes the whole command line: nothing beside it is dropped
// unseen, and a file it cannot read is bad input.
TEST(Boot, VelmorSimActionsStandAlone)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;

    struct action_case {
        const char* args;
        const char* says;
    };
    const action_case cases[] = {
        {"--parse-bios /no/such/file", "parse-bios: cannot read"},
        {"--parse-edid", "--parse-edid needs a file"},
        {"--parse-edid /no/such/file --bogus", "--bogus cannot follow it"},
        {"--list-boards --board r600", "--board cannot follow it"},
        {"--board r600 --list-boards", "--list-boards stands alone: it cannot follow --board"},
        {"--help --help", "--help cannot follow it"},
    };
    for (const action_case& c : cases) {
        int status = 0;
        const std::string out = run_command(sim + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, 2) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }
}

// After a good boot: 0 when every step worked, 1 when one the user asked for
// failed; failures speak on stderr, results on stdout.
TEST(Boot, VelmorSimStatusAfterTheBoot)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;

    struct status_case {
        const char* args;
        int status;
        const char* says;
    };
    const status_case cases[] = {
        // The word reaches the driver before it loads; its start-up checks it.
        {"--board rs780 --cmdline '-l /log.txt' --option vazodu_gart_size=48", 0, "gart size (48) must be a power of 2"},
        {"--board rs780 --cmdline -n --request 1", 1, "request 1: result -1, 0 modes"},
        {"--board rs780 --screenshot /no/such/dir/shot.png", 1, "cannot write /no/such/dir/shot.png"},
    };
    for (const status_case& c : cases) {
        int status = 0;
        const std::string out = run_command(sim + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }
    int status = 0;
    EXPECT_EQ(run_command(sim + " --parse-bios /no/such/file 2>/dev/null", &status), "");
    EXPECT_TRUE(contains(run_command(sim + " --frobnicate 2>&1 >/dev/null", &status), "unknown option --frobnicate"));
}

// Every failure and refusal is told on stderr, naming the value refused and
// what is accepted, while stdout shows what it always did.
TEST(Boot, VelmorSimRefusalsOnStderr)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;
    const std::string no_bios = ::testing::TempDir() + "velmor-sim-no-bios.bin";
    {
        FILE* f = std::fopen(no_bios.c_str(), "wb");
        ASSERT_TRUE(f);
        const std::string bytes(600, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    struct refusal_case {
        std::string args;
        int status;
        std::string err;   // on stderr
        const char* out;   // still on stdout ("" for nothing asked)
    };
    const refusal_case cases[] = {
        {"--board nosuch", 2, "velmor-sim: --board nosuch: no such board; --list-boards lists them\n", ""},
        {"--request 999", 2,
         "velmor-sim: --request 999: unsupported request code; the codes accepted: 0 service version, 1 mode list, "
         "20 PCI identity, 63 driver version\n",
         ""},
        // cypress's HDMI monitor offers no 75 Hz mode.
        {"--mode 1280x720@75", 1,
         "velmor-sim: --mode 1280x720@75: refused (request 2: result -1): the driver offers no 1280x720 mode at 75 Hz; "
         "it offers 1024x768@60 ",
         "request 2: result -1\n"},
        {"--cmdline -n --mode 800x600", 1, "the driver lists no modes either (request 1: result -1)", "request 2: result -1\n"},
        {"--cmdline -n --request 1", 1,
         "velmor-sim: request 1 (mode list): result -1: mode setting is off (-n): the driver refuses the mode-list and "
         "mode-set requests\n",
         "request 1: result -1, 0 modes\n"},
        {"--parse-bios " + no_bios, 2,
         "velmor-sim: parse-bios: " + no_bios + ": refused by the image checks: BIOS signature incorrect",
         "refused by the image checks (ROM signature"},
    };
    for (const refusal_case& c : cases) {
        int status = 0;
        std::string err;
        const std::string out = run_command(sim + " " + c.args, &status, &err);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out << err;
        EXPECT_TRUE(contains(err, c.err)) << c.args << "\n" << err;
        EXPECT_TRUE(contains(out, c.out)) << c.args << "\n" << out;
    }
}

// What the driver is given and does not use is named in one line, a mode
// the boot falls back from is told as information, and a boot's log is the
// same from run to run (the driver thread's line in one place).
TEST(Boot, VelmorSimLogNamesWhatItDoesNotUse)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const std::string sim = VELMOR_SOURCE_DIR "/cmake/run " + binary;

    struct log_case {
        const char* args;
        std::vector<const char*> says;
        std::vector<const char*> never;
    };
    const log_case cases[] = {
        {"--board r100 --cmdline '-z -l /log.txt -q'",
         {"Warning cmdline: unknown option -z ignored (the options are -b, -l, -m, -n)\n",
          "Warning cmdline: unknown option -q ignored"},
         {}},
        // Inside a word a '-' is no option.
        {"--board r100 --cmdline '-l /my-log.txt'", {}, {"unknown option"}},
        {"--board r420 --option vazodu_dpm=1",
         {"Info vazodu_dpm=1: this chip family has no dynamic power management; using profiles\n"},
         {}},
        {"--board r100", {"cmdline \n"}, {"(null)"}},
        // cypress's HDMI monitor offers no 75 Hz mode.
        {"--cmdline '-m 1280x720x75'",
         {"Info set_mode: falling back to ", "Info set_mode: asked 1280x720@75, lit "},
         {"DRM Error"}},
    };
    for (const log_case& c : cases) {
        int status = 0;
        const std::string out = run_command(sim + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << c.args << "\n" << out;
        for (const char* part : c.says)
            EXPECT_TRUE(contains(out, part)) << c.args << ": " << part << "\n" << out;
        for (const char* part : c.never)
            EXPECT_FALSE(contains(out, part)) << c.args << ": " << part << "\n" << out;
    }

    // The thread's line follows the start-up's last line before the thread
    // starts, in every run.
    for (const char* board : {"r100", "cypress", "tahiti"}) {
        std::string before;
        for (int run = 0; run < 3; ++run) {
            int status = 0;
            const std::string out = run_command(sim + " --board " + board, &status);
            const size_t at = out.find("\nvazodu_driver_thread\n");
            ASSERT_NE(at, std::string::npos) << out;
            const std::string line = out.substr(out.rfind('\n', at - 1) + 1, at - out.rfind('\n', at - 1) - 1);
            if (run == 0)
                before = line;
            EXPECT_EQ(line, before) << board << " run " << run << "\n" << out;
        }
    }
}

// --help names every option, the driver's command line and its option words
// with what their values mean.
TEST(Boot, VelmorSimHelp)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string help = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " -h", &status), help);
    for (const char* part :
         {"  --board NAME ", "  --cmdline TEXT ", "  --option NAME=VALUE ", "  --monitor OUTPUT=off ",
          "  --monitor OUTPUT=FILE ", "hex\n", "  --echo ", "  --request CODE ", "1 mode list",
          "  --mode WxH[@R] ", "  --cursor X,Y ", "  --submit FILE ", "  --screenshot FILE ",
          "  --list-boards ", "  --parse-edid FILE ", "  --parse-bios FILE ", "ATOM or legacy", "  --help, -h ",
          "  -l FILE ", "  -m WxH[xR] ", "  -n ", "  -b ", "Exit status: 0 success; 1 ", "; 2 a usage error"})
        EXPECT_TRUE(contains(help, part)) << part << "\n" << help;
    // Each line --submit prints is explained, and where -b's figures are.
    for (const char* part : {"\n  submit: nothing submitted: buffer N: STEP failed (R)\n",
                             "\n  fault: ENGINE read|write at ADDRESS (WHY)\n",
                             "\n  register: ENGINE write to REGISTER dropped\n",
                             "\n  model: packet OP not run at ADDRESS (ENGINE)\n", "It keeps no figures"})
        EXPECT_TRUE(contains(help, part)) << part << "\n" << help;
    // Every word --option takes is described.
    for (const char* word :
         {"vazodu_vram_limit", "vazodu_gart_size", "vazodu_agp_mode", "vazodu_vm_size", "vazodu_vm_block_size",
          "vazodu_test_mode", "vazodu_writeback_off", "vazodu_lockup_timeout", "vazodu_dpm", "vazodu_hard_reset",
          "vazodu_fastfb", "vazodu_hw_i2c", "vazodu_tv", "vazodu_audio", "vazodu_native_aux", "vazodu_runtime_pm",
          "vazodu_deep_color", "vazodu_disp_priority", "vazodu_mst", "vazodu_backlight", "vazodu_pflip_irq_mode",
          "edid_fixup", "dp_aux_i2c_transfer_size", "dp_aux_i2c_speed_khz"})
        EXPECT_TRUE(contains(help, std::string("\n  ") + word + " ")) << word;
    // So is every key of a --submit job, each at the start of its line.
    for (const char* key : {"ring", "flags", "buffers", "ib", "relocs", "reloc_tail"})
        EXPECT_TRUE(contains(help, std::string("\n  \"") + key + "\" ")) << key;
    for (const char* key : {"size", "domain", "alignment", "fill", "bytes", "va"})
        EXPECT_TRUE(contains(help, std::string("\n    \"") + key + "\" ")) << key;
    EXPECT_TRUE(contains(help, "\"handle\"")) << help;
}

}  // namespace
