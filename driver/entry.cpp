#include "driver/entry.h"

#include "device/benchmark.h"
#include "device/vazodu.h"
#include "device/vazodu_driver_init.h"
#include "display/atom/bios_scratch.h"
#include "display/crtc_hooks.h"
#include "display/vazodu_mode.h"
#include "driver/cmdline.h"
#include "driver/dispatch.h"
#include "driver/driver_thread.h"
#include "driver/takeover.h"
#include "framework/drm/core/drm_device.h"
#include "host/cpu_info.h"
#include "host/log.h"
#include "host/page_window.h"
#include "host/pci.h"
#include "host/smbios.h"
#include "host/workqueue.h"
#include "platform/core.h"

uint32_t modeset_enabled = 0xFFFFFFFFu;
uint32_t benchmark_requested;
char log_path[LOG_PATH_SIZE];
video_mode boot_mode;

namespace {

constexpr uint32_t LOAD_ACTION = 1;
constexpr uint32_t THREAD_FLAGS = 1;
constexpr uint32_t THREAD_ANNOUNCE_TICKS = 100;
constexpr const char* SERVICE_NAME = "DISPLAY";

// Ends the driver thread after a failed bring-up and waits until it has left.
void stop_driver_thread(bool started)
{
    driver_state = 0;
    // A thread that never started never reports its end.
    if (!started)
        return;
    while (!thread_exited)
        Delay(1);
    Delay(2);
}

}  // namespace

extern "C" uint32_t CORE_API driver_entry(uint32_t action, const char* cmdline)
{
    if (action != LOAD_ACTION) {
        driver_state = 0;
        return 0;
    }
    if (GetService(SERVICE_NAME))
        return 0;

    print_board("%s cmdline %s\n", DRIVER_BANNER, cmdline ? cmdline : "");
    bool log_path_fits = true;
    if (cmdline && *cmdline)
        log_path_fits = parse_cmdline(cmdline, &boot_mode, log_path, &modeset_enabled) == 0;

    if (log_path[0] && (!log_path_fits || !open_log(log_path))) {
        print_board("Can't open %s\nExit\n", log_path);
        return 0;
    }
    print_log("\nLOG: %s build %s %s\n", DRIVER_BANNER, __DATE__, __TIME__);
    report_unknown_options(cmdline);

    if (modeset_enabled) {
        const int bpp = static_cast<int>(get_desktop_bpp());
        if (bpp != 16 && bpp != 32) {
            print_board("%s: %d bpp desktop, only 16 and 32 can be scanned out\n", DRIVER_BANNER, bpp);
            return 0;
        }
    }

    detect_cpu();
    if (pci_enumerate() != 0) {
        print_log("Device enumeration failed\n");
        return 0;
    }
    if (init_page_window() != 0) {
        print_log("kmap initialization failed\n");
        return 0;
    }
    scan_smbios();

    driver_workqueue = create_work_queue("vazodu");
    if (!driver_workqueue) {
        print_log("workqueue allocation failed\n");
        return 0;
    }
    driver_state = 1;
    thread_announced = 0;
    const bool thread_started = CreateThread(vazodu_driver_thread, THREAD_FLAGS, 0) != 0;
    // The thread's line comes here, not wherever its first run falls among
    // the bring-up's lines: two logs of one board then differ in nothing.
    for (uint32_t waited = 0; thread_started && !__atomic_load_n(&thread_announced, __ATOMIC_ACQUIRE) &&
                              waited < THREAD_ANNOUNCE_TICKS;
         ++waited)
        Delay(1);

    vazodu_benchmark_test = benchmark_requested;
    // The display code's parts of the device: mode setting ("-n" keeps the
    // device headless), the CRTCs' scan-out position and the BIOS scratch
    // registers a reset keeps.
    vazodu_display.modeset_init = modeset_enabled ? vazodu_modeset_init : nullptr;
    vazodu_display.takeover = vazodu_display_takeover;
    vazodu_kms_driver.get_scanout_position = vazodu_get_crtc_scanoutpos;
    vazodu_display.crtc_base = vazodu_crtc_base;
    vazodu_display.crtc_enabled = vazodu_crtc_enabled;
    vazodu_display.save_bios_scratch = vazodu_atom_save_bios_scratch;
    vazodu_display.restore_bios_scratch = vazodu_atom_restore_bios_scratch;
    if (vazodu_driver_init() != 0) {
        stop_driver_thread(thread_started);
        print_log("Epic Fail :(\n");
        return 0;
    }
    driver_state = 2;
    if (display_drm_file)
        id_map_init(&display_drm_file->object_table);
    vazodu_print_current_clocks();

    const uint32_t handle = RegService(SERVICE_NAME, handle_display_request);
    if (handle)
        print_log("DISPLAY service installed\n");
    return handle;
}
