/*
 * Tests where printed lines end up and in what shape. print_log writes to the log file after
 * open_log has succeeded and to the machine's board output otherwise, while print_board goes to
 * the board even with a file open. The tests read the file back through file_text and compare it
 * and the board text in full, so a lost, doubled or misdirected line shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/eventually.h"
#include "host/log.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

namespace {

class Log : public ::testing::Test {
protected:
    std::string file_text(const char* path)
    {
        std::ifstream in(m.fs_path(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    sim::machine m;
};

TEST_F(Log, WithoutLogFileLinesGoToTheBoard)
{
    // The level prefix counts as text: 3 + 5 + 1 + 2 + 1 = 12 characters with the newline.
    EXPECT_EQ(print_log("<6>%s %d\n", "hello", 42), 12);
    EXPECT_EQ(print_log("%s", ""), 0);
    EXPECT_EQ(print_log(nullptr), 0);
    {
        irq_guard irqs;
        print_log("irqs off\n");   // without a log file nothing is dropped
    }
    EXPECT_EQ(m.board(), "<6>hello 42\nirqs off\n");
}

TEST_F(Log, OpeningTruncatesAndLinesAreAppended)
{
    {
        std::ofstream old(m.fs_path("/velmor.log"));
        old << "a log of an earlier load\n";
    }
    ASSERT_EQ(open_log("/velmor.log"), 1);
    EXPECT_EQ(file_text("/velmor.log"), "");
    print_log("one\n");
    print_log("two %d\n", 2);
    print_board("board only\n");
    EXPECT_EQ(file_text("/velmor.log"), "one\ntwo 2\n");
    EXPECT_EQ(m.board(), "board only\n");
}

TEST_F(Log, CreatesAMissingFileOrFallsBackToTheBoard)
{
    ASSERT_EQ(open_log("/new.log"), 1);
    print_log("x\n");
    EXPECT_EQ(file_text("/new.log"), "x\n");
    // /new.log is still open at this point. A failed open must also end logging to it, since the
    // lines below are expected on the board.
    for (const char* unusable : {"/no/such/dir/x.log", "/../escape.log"}) {
        EXPECT_EQ(open_log(unusable), 0) << unusable;
        print_log("to the board\n");
    }
    EXPECT_EQ(m.board(), "to the board\nto the board\n");
}

TEST_F(Log, LongLinesAreCutAndInterruptsOffLinesDropped)
{
    ASSERT_EQ(open_log("/velmor.log"), 1);
    const std::string long_line(1500, 'x');
    // A cut line keeps its newline: the next line starts a line of its own.
    EXPECT_EQ(print_log("%s\n", long_line.c_str()), 1023);
    {
        irq_guard irqs;
        print_log("lost\n");
    }
    print_log("after\n");
    // There is no newline to keep here, but the cut line gets one all the same: 1022 characters
    // plus a newline.
    EXPECT_EQ(print_log("%s", std::string(1024, 'y').c_str()), 1023) << "one character too many";
    print_log("last\n");
    EXPECT_EQ(file_text("/velmor.log"),
              long_line.substr(0, 1022) + "\nafter\n" + std::string(1022, 'y') + "\nlast\n");
    EXPECT_EQ(m.board(), "");
    print_board("%s\n", long_line.c_str());
    print_board("board\n");
    EXPECT_EQ(m.board(), long_line.substr(0, 1022) + "\nboard\n");
}

// Two tasks printing at once: every line arrives whole, none overwrites another.
constexpr int LINES = 100;
std::atomic<int> writers_done;

// The tag is a template parameter so that each writer is a function without arguments that
// CreateThread can start.
template <char Tag>
void writer()
{
    for (int i = 0; i < LINES; ++i)
        print_log("%c line %03d of a concurrent writer\n", Tag, i);
    ++writers_done;
}

TEST_F(Log, ConcurrentLinesStayWhole)
{
    ASSERT_EQ(open_log("/velmor.log"), 1);
    writers_done = 0;
    ASSERT_NE(CreateThread(writer<'A'>, 0, 0), 0u);
    ASSERT_NE(CreateThread(writer<'B'>, 0, 0), 0u);
    ASSERT_TRUE(eventually([] { return writers_done == 2; }));

    std::istringstream text(file_text("/velmor.log"));
    // Torn lines would add entries and overwritten ones would be absent, so 200 distinct lines,
    // with all 200 expected ones found, mean that none was damaged.
    std::set<std::string> lines;
    std::string line;
    while (std::getline(text, line))
        lines.insert(line);
    EXPECT_EQ(lines.size(), 2u * LINES);
    for (char tag : {'A', 'B'})
        for (int i = 0; i < LINES; ++i) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%c line %03d of a concurrent writer", tag, i);
            EXPECT_TRUE(lines.count(expected)) << expected;
        }
}

}  // namespace
