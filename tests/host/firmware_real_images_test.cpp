// The firmware generator with a folder of real images: an image found there by
// its file name is embedded instead of the generated one, and only at the
// table's size.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t R600_ME_SIZE = 21504;   // as images.list gives it

std::vector<uint8_t> read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class RealFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/velmor-fw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "real");
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the generator; returns its exit status and keeps what it printed.
    int generate()
    {
        const std::string command = "perl " VELMOR_SOURCE_DIR "/firmware/generate.pl " VELMOR_SOURCE_DIR
                                    "/firmware/images.list "
                                    + (root / "out").string() + " " + (root / "real").string() + " 2>&1";
        output.clear();
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return -1;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            output.append(buf, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path root;
    std::string output;
};

TEST_F(RealFirmware, AnImageOfTheTableSizeReplacesTheGeneratedOne)
{
    const std::vector<uint8_t> real(R600_ME_SIZE, 0xA5);
    write_file(root / "real" / "R600_me.bin", real);
    write_file(root / "real" / "NOT_IN_THE_TABLE.bin", std::vector<uint8_t>(64, 1));

    ASSERT_EQ(generate(), 0) << output;
    EXPECT_NE(output.find("firmware: 1 of 174 images taken from"), std::string::npos) << output;
    EXPECT_EQ(read_file(root / "out" / "vazodu" / "R600_me.bin"), real);
    const std::vector<uint8_t> pfp = read_file(root / "out" / "vazodu" / "R600_pfp.bin");
    ASSERT_EQ(pfp.size(), 2304u);
    EXPECT_NE(pfp, std::vector<uint8_t>(2304, 0xA5)) << "images not in the folder stay generated";
}

TEST_F(RealFirmware, AnImageOfAnotherSizeStopsTheBuild)
{
    write_file(root / "real" / "R600_me.bin", std::vector<uint8_t>(R600_ME_SIZE - 4, 0xA5));

    EXPECT_NE(generate(), 0);
    EXPECT_NE(output.find("R600_me.bin: 21500 bytes, the table wants 21504"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(root / "out" / "builtin_firmware_table.inc")) << "no table from a refused folder";
}

// A chip's real legacy images without its real new-format set would leave
// the made-up set in front of them: refused.
TEST_F(RealFirmware, APartialChipWithoutItsNewFormatSetStopsTheBuild)
{
    write_file(root / "real" / "BONAIRE_mc.bin", std::vector<uint8_t>(31464, 0xA5));

    EXPECT_NE(generate(), 0);
    EXPECT_NE(output.find("BONAIRE's microcode is real but not its whole new-format set"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(root / "out" / "builtin_firmware_table.inc"));
}

}  // namespace
