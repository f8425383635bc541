// The concurrency soak: user processes issue "DISPLAY" requests (GEM open,
// flink and close, service and driver version, PCI identity, mode list and
// mode set) while a driver task plugs and unplugs a DisplayPort monitor,
// reading its EDID over AUX each time and creating GEM objects as a device
// would, and a timer floods the work queue every tick. Work takes no virtual
// time, so the monitor and the users pause a tick now and then: the flood and
// the driver thread's passes then run among them. The amount of work is
// fixed; a watchdog fails the test when nothing moves for a long time (a
// deadlock). At the end every handle, object and heap block is accounted for.
// One machine for the whole soak.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "framework/dp/dp_channel_test.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/drm_drv.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/gem/gem_counting_driver.h"
#include "driver/dispatch.h"
#include "driver/driver_thread.h"
#include "host/eventually.h"
#include "host/lib/heap.h"
#include "host/lib/id_map.h"
#include "host/lib/list.h"
#include "host/pci.h"
#include "host/workqueue.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"
#include "sim/monitor/dp_sink.h"

namespace {

constexpr int USERS = 4;
constexpr int REQUESTS_PER_USER = 6000;
constexpr int PLUG_CYCLES = 400;
constexpr int FLOOD_ITEMS = 8;
constexpr int REQUESTS_PER_TICK = 50;
constexpr uint32_t MAX_HANDLE = 32;
constexpr auto WATCHDOG_LIMIT = std::chrono::seconds(60);

std::atomic<uint64_t> progress;
std::atomic<bool> monitor_done;
std::atomic<int> flood_runs;
std::atomic<bool> flooding;

// ---- the monitor: plugged, read, unplugged ----

void monitor_task()
{
    for (int cycle = 0; cycle < PLUG_CYCLES; ++cycle) {
        sim::dp_sink_config config;
        config.edid = sim::make_test_edid(static_cast<uint8_t>(cycle % 2));
        auto sink = std::make_unique<sim::dp_sink>(config);
        test::sink_channel ch;
        test::attach_channel(ch, *sink, "DP-soak");
        drm_connector connector{};
        connector.dev = display_drm_device;
        list_init(&connector.head);
        list_init(&connector.modes);
        list_init(&connector.probed_modes);
        drm_edid_free(drm_get_edid(&connector, &ch.aux.ddc));
        drm_dp_link link;
        drm_dp_link_probe(&ch.aux, &link);

        // A buffer object for the users, as the device would make on request.
        test::gem_create_with_handle(display_drm_device, display_drm_file, 4096);
        ++progress;
        Delay(1);
    }
    monitor_done = true;
    host_syscall(SYSCALL_EXIT, 0, 0, 0);
}

// ---- the flood: a timer queues every item each tick ----

struct flood {
    kernel_timer timer;
    work_item items[FLOOD_ITEMS];
};
flood the_flood;

void flood_work(work_item*) { ++flood_runs; }

void flood_tick(uintptr_t)
{
    for (work_item& item : the_flood.items)
        queue_work_item(driver_workqueue, &item);
    if (flooding)
        rearm_timer(&the_flood.timer, GetTimerTicks() + 1);
}

// ---- the users ----

int user_process(sim::machine& m, unsigned seed)
{
    std::mt19937 random(seed);
    auto* record = static_cast<service_request*>(UserAlloc(sizeof(service_request)));
    auto* block = static_cast<uint8_t*>(UserAlloc(64));
    if (!record || !block)
        return -1;
    constexpr uint32_t codes[] = {DISPLAY_REQ_GET_VERSION, DISPLAY_REQ_LIST_MODES, DISPLAY_REQ_SET_MODE,
                                  DISPLAY_REQ_PCI_INFO,    DISPLAY_REQ_GEM_CLOSE,  DISPLAY_REQ_GEM_FLINK,
                                  DISPLAY_REQ_GEM_OPEN,    DISPLAY_REQ_DRM_VERSION};
    for (int i = 0; i < REQUESTS_PER_USER; ++i) {
        const uint32_t code = codes[random() % std::size(codes)];
        std::memset(block, 0, 64);
        const uint32_t handle_or_name = 1 + random() % MAX_HANDLE;
        std::memcpy(block, &handle_or_name, 4);
        service_request r{0, code, block, 0, nullptr, 0};
        switch (code) {
        case DISPLAY_REQ_GET_VERSION:
        case DISPLAY_REQ_LIST_MODES:
            r = {0, code, nullptr, 0, block, 4};
            break;
        case DISPLAY_REQ_SET_MODE:
            r.input_size = 16;
            break;
        case DISPLAY_REQ_PCI_INFO:
            r.input_size = 24;
            break;
        case DISPLAY_REQ_DRM_VERSION:
            r.input_size = 28;
            break;
        case DISPLAY_REQ_GEM_OPEN:
            r.input_size = 16;
            break;
        default:
            r.input_size = 8;
            break;
        }
        *record = r;
        handle_display_request(record);
        ++progress;
        if (i % REQUESTS_PER_TICK == REQUESTS_PER_TICK - 1)
            Delay(1);
    }
    UserFree(block);
    UserFree(record);
    return 0;
}

TEST(Soak, UsersMonitorsAndAFloodedWorkQueue)
{
    sim::machine m;
    pci_device pdev{};
    pdev.vendor = 0x1002;
    pdev.device = 0x6798;
    drm_static_device.pdev = &pdev;
    ASSERT_EQ(drm_fill_in_dev(&drm_static_device, nullptr, &test::gem_counting_driver), 0);
    drm_file_init(&drm_static_file);
    display_drm_device = &drm_static_device;
    display_drm_file = &drm_static_file;
    ASSERT_NE(RegService("DISPLAY", handle_display_request), 0u);
    driver_workqueue = create_work_queue("vazodu");
    ASSERT_NE(driver_workqueue, nullptr);
    const uint32_t blocks_before = kheap_in_use().blocks;

    // A deadlock shows as no progress at all; a slow machine still moves.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        uint64_t seen = progress;
        auto last_move = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (progress != seen) {
                seen = progress;
                last_move = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_move > WATCHDOG_LIMIT) {
                std::fprintf(stderr, "soak: no progress for %lld s after %llu steps: deadlock\n",
                             static_cast<long long>(WATCHDOG_LIMIT.count()), static_cast<unsigned long long>(seen));
                std::abort();
            }
        }
    });

    driver_state = 1;
    ASSERT_NE(CreateThread(vazodu_driver_thread, 0, 0), 0u);
    for (work_item& item : the_flood.items)
        init_work_item(&item, flood_work);
    init_kernel_timer(&the_flood.timer, flood_tick, 0);
    flooding = true;
    rearm_timer(&the_flood.timer, GetTimerTicks() + 1);
    ASSERT_NE(CreateThread(monitor_task, 0, 0), 0u);

    std::vector<uint32_t> users;
    for (int u = 0; u < USERS; ++u)
        users.push_back(m.spawn([&m, u] { EXPECT_EQ(user_process(m, 1000 + u), 0); }));
    for (uint32_t t : users)
        m.join(t);
    EXPECT_TRUE(eventually([] { return monitor_done.load(); }, std::chrono::minutes(10)));

    flooding = false;
    {
        irq_guard irqs;
        stop_timer(&the_flood.timer);
    }
    for (work_item& item : the_flood.items)
        cancel_work_item_sync(&item);
    driver_state = 0;
    EXPECT_TRUE(eventually([] { return thread_exited == 1; }, std::chrono::minutes(10)));
    finished = true;
    watchdog.join();
    EXPECT_GT(flood_runs.load(), 0);

    // Every handle closed, every object gone with its last handle and name,
    // every heap block the soak took given back.
    for (uint32_t handle = 1; handle <= MAX_HANDLE + PLUG_CYCLES; ++handle)
        drm_gem_handle_delete(&drm_static_file, handle);
    EXPECT_EQ(test::gem_live_objects.load(), 0);
    const auto entries = [](const id_map* map) {
        int n = 0;
        id_map_for_each(map, [](uint32_t, void*, void* count) { return ++*static_cast<int*>(count), 0; }, &n);
        return n;
    };
    EXPECT_EQ(entries(&drm_static_file.object_table), 0) << "handles";
    EXPECT_EQ(entries(&drm_static_device.object_name_table), 0) << "flink names";
    id_map_destroy(&drm_static_file.object_table);
    id_map_destroy(&drm_static_device.object_name_table);
    EXPECT_LE(kheap_in_use().blocks, blocks_before);
    display_drm_device = nullptr;
    display_drm_file = nullptr;
}

}  // namespace
