// The host's services: named services called by user processes, the file
// service and its sandbox, the board, the system-call gate, machine threads
// and the machine's life cycle.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/cpu_info.h"
#include "host/lib/list.h"
#include "platform/core.h"
#include "sim_fixture.h"

namespace {

using sim_services = sim_test;

struct seen_request {
    uint32_t pid;
    bool block_in_user_range;
    bool input_in_user_range;
    uint32_t code;
};
seen_request last;

int CORE_API echo_service(service_request* r)
{
    last = {GetPid(), user_range_ok(reinterpret_cast<uintptr_t>(r), sizeof *r),
            user_range_ok(reinterpret_cast<uintptr_t>(r->input), r->input_size), r->code};
    if (r->output_size < r->input_size)
        return -22;
    auto* in = static_cast<const uint8_t*>(r->input);
    auto* out = static_cast<uint8_t*>(r->output);
    for (uint32_t i = 0; i < r->input_size; ++i)
        out[i] = static_cast<uint8_t>(in[i] + 1);
    return 7;
}

TEST_F(sim_services, UserProcessesCallServicesWithUserBuffers)
{
    const uint32_t h = RegService("DISPLAY", echo_service);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GetService("DISPLAY"), h);
    EXPECT_EQ(RegService("DISPLAY", echo_service), 0u);   // one service per name
    EXPECT_EQ(GetService("NONE"), 0u);

    const uint8_t in[3] = {1, 2, 3};
    uint8_t out[3] = {};
    EXPECT_EQ(m->call_service("DISPLAY", 5, in, out), 7);
    EXPECT_EQ(out[2], 4);
    EXPECT_TRUE(last.block_in_user_range);
    EXPECT_TRUE(last.input_in_user_range);
    EXPECT_EQ(last.code, 5u);
    EXPECT_NE(last.pid, GetPid());
    EXPECT_EQ(m->call_service("NONE", service_request{}), -1);
}

int fs(uint32_t fn, const char* path, uint64_t offset, const void* buf, uint32_t count, uint32_t* written = nullptr)
{
    fs_request r{};
    r.subfunction = fn;
    r.offset_low = static_cast<uint32_t>(offset);
    r.offset_high = static_cast<uint32_t>(offset >> 32);
    r.count = count;
    r.buffer = const_cast<void*>(buf);
    r.path = path;
    return FS_Service(&r, written);
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(sim_services, FileServiceWorksInsideItsSandbox)
{
    uint32_t written = 0;
    EXPECT_EQ(fs(FS_CREATE, "/log.txt", 0, "hello", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(fs(FS_WRITE, "/log.txt", 5, " world", 6, &written), 0);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(slurp(m->fs_path("/log.txt")), "hello world");
    EXPECT_EQ(fs(FS_SET_SIZE, "/log.txt", 4, nullptr, 0), 0);
    uint8_t info[FS_INFO_SIZE];
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(fs(FS_GET_INFO, "/log.txt", 0, info, 0), 0);
    uint64_t size;
    std::memcpy(&size, info + 32, 8);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(slurp(m->fs_path("/log.txt")), "hell");

    // Missing files and unknown functions.
    EXPECT_EQ(fs(FS_WRITE, "/none.txt", 0, "x", 1), 5);
    EXPECT_EQ(fs(FS_CREATE, "/no/dir/log.txt", 0, "x", 1), 5);   // directories are not made
    EXPECT_EQ(fs(FS_GET_INFO, "/none.txt", 0, info, 0), 5);
    EXPECT_EQ(fs(99, "/log.txt", 0, nullptr, 0), 2);

    // Paths that would leave the sandbox are refused and create nothing.
    for (const char* bad : {"/../escape.txt", "/a/../../escape.txt", "..", "", "/"}) {
        EXPECT_EQ(fs(FS_CREATE, bad, 0, "x", 1), 10) << bad;
        EXPECT_EQ(m->fs_path(bad), "") << bad;
    }
    struct stat st;
    EXPECT_NE(stat((m->fs_root() + "/../escape.txt").c_str(), &st), 0);
}

TEST_F(sim_services, BoardDisplayAndSystemCalls)
{
    SysMsgBoardStr("one ");
    SysMsgBoardStr("two\n");
    EXPECT_EQ(m->board(), "one two\n");

    host_display* d = GetDisplay();
    ASSERT_EQ(d, &m->display());
    EXPECT_EQ(d->width, 1024u);
    EXPECT_EQ(d->bpp, 32u);
    host_cursor* c = m->create_cursor(3, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(d->cursors.prev, &c->list);
    SetScreen(799, 599, 3200);
    EXPECT_EQ(m->screen().width, 799u);
    EXPECT_EQ(m->screen().calls, 1u);
    KernelFree(c->image);
    DestroyObject(c);
    EXPECT_EQ(m->destroyed_objects(), 1u);

    EXPECT_EQ(host_syscall(SYSCALL_KEYBOARD, 1, 1, 0), 0u);
    EXPECT_EQ(host_syscall(SYSCALL_KEYBOARD, 4, 0x46, 0x330), 0u);
    const auto calls = m->syscalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ecx, 0x46u);
    EXPECT_EQ(calls[1].edx, 0x330u);
}

// The host's own cursor is there from power-on: first in the list and
// current, a white 12 x 12 square at the top left of a transparent image.
TEST_F(sim_services, BootCursor)
{
    host_display* d = GetDisplay();
    ASSERT_FALSE(list_empty(&d->cursors));
    host_cursor* boot = container_of(d->cursors.next, host_cursor, list);
    EXPECT_EQ(d->current_cursor, boot);
    EXPECT_EQ(boot->hot_x, 1);
    EXPECT_EQ(boot->hot_y, 1);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(boot->image[y * 32 + x], x < 12 && y < 12 ? 0xFFFFFFFFu : 0u) << x << "," << y;
}

std::atomic<int> after_exit{0};
std::atomic<int> loops{0};

void exiting_thread()
{
    host_syscall(SYSCALL_EXIT, 0, 0, 0);
    ++after_exit;   // never reached
}

void endless_thread()
{
    for (;;) {
        ++loops;
        Delay(1);
    }
}

// The exit system call ends a machine thread; a thread that never stops is
// ended by the machine's teardown; each machine starts the driver afresh.
TEST(sim_machine, ThreadsEndAndMachinesComeAndGo)
{
    for (int round = 0; round < 3; ++round) {
        sim::machine m;
        EXPECT_EQ(sim::machine::current(), &m);
        EXPECT_EQ(cache_line_size, 0u) << "driver globals start at their load-time values";
        cache_line_size = 123;
        EXPECT_NE(CreateThread(exiting_thread, 1, 0), 0u);
        EXPECT_NE(CreateThread(endless_thread, 1, 0), 0u);
        const int before = loops;
        while (loops == before)
            Delay(1);
        // A user process ended by the exit call reports -1.
        EXPECT_EQ(m.run_as_user([] {
            host_syscall(SYSCALL_EXIT, 0, 0, 0);
            return 0;
        }), -1);
    }
    EXPECT_EQ(sim::machine::current(), nullptr);
    EXPECT_EQ(after_exit, 0);
}

}  // namespace
