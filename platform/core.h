// The host kernel's exports ("core.dll") and the records it shares with the
// driver. On the real host these are imported from core.dll; in the simulated
// machine sim/host implements them. Every export takes its arguments on the
// stack and removes them itself (CORE_API).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
#define CORE_API __attribute__((stdcall))
#else
#define CORE_API   // one calling convention at 64 bits
#endif

#if defined(_WIN32)
#define CORE_IMPORT __declspec(dllimport)
#else
#define CORE_IMPORT
#endif

// The real host's data model: 32-bit pointers. Byte layouts that a peer on
// that host reads are asserted wherever the build has the model (the PE image
// always, the sim built for i386). A sim built at the machine's own width
// shares these records only with itself: there pointers stay pointers and the
// compiler lays the records out.
inline constexpr bool layout32 = sizeof(void*) == 4;

// Doubly linked list link used by every list of the host and the driver; an
// empty head or an unlinked entry points at itself.
struct list_links {
    list_links* next;
    list_links* prev;
};
static_assert(!layout32 || sizeof(list_links) == 8);

// A task (thread) record. The driver's own sleeping locks drive the
// sleeping/runnable protocol directly: a task marked sleeping is not run by
// ChangeTask until somebody marks it runnable again.
enum : uint32_t {
    HOST_TASK_RUNNABLE = 0,
    HOST_TASK_SLEEPING = 1,
};
struct host_task {
    volatile uint32_t state;   // HOST_TASK_RUNNABLE or HOST_TASK_SLEEPING
    uint32_t pid;
    uint32_t reserved[2];
};
static_assert(sizeof(host_task) == 16);

// The host's mutex: a wait list of host_mutex_waiter records and a count
// (1 free, 0 held, -1 held with waiters). Waiters append their record with
// interrupts disabled; the unlocker sets the count to 1 and marks the first
// waiter's task runnable.
struct host_mutex {
    list_links wait_list;
    volatile int32_t count;
};
static_assert(!layout32 || sizeof(host_mutex) == 12);
static_assert(!layout32 || offsetof(host_mutex, count) == 8);

struct host_mutex_waiter {
    list_links links;
    host_task* task;
};
static_assert(!layout32 || sizeof(host_mutex_waiter) == 12);

// Read/write semaphore: count > 0 readers, -1 a writer, 0 free.
struct host_rwsem {
    list_links wait_list;
    volatile int32_t count;
};
static_assert(!layout32 || sizeof(host_rwsem) == 12);

// Event record passed to RaiseEvent: six words.
struct host_event_record {
    uint32_t code;   // 0xffffffff for a plain wake-up
    uint32_t data[5];
};
static_assert(sizeof(host_event_record) == 24);

enum : uint32_t {
    HOST_EVENT_MANUAL_DESTROY = 0x80000000u,   // CreateEvent flag used by waiters
};

// One "DISPLAY" (or other service) request: six words.
struct service_request {
    uint32_t handle;
    uint32_t code;
    void* input;
    uint32_t input_size;
    void* output;
    uint32_t output_size;
};
static_assert(!layout32 || sizeof(service_request) == 24);

// File-service request block: 25 bytes, packed.
struct __attribute__((packed)) fs_request {
    uint32_t subfunction;   // 2 create, 3 write, 4 set size, 5 get information
    uint32_t offset_low;    // write offset, or the new size
    uint32_t offset_high;
    uint32_t count;
    void* buffer;
    uint8_t zero;
    const char* path;       // NUL-terminated
};
static_assert(!layout32 || sizeof(fs_request) == 25);
static_assert(!layout32 || offsetof(fs_request, path) == 21);

enum : uint32_t {
    FS_CREATE = 2,
    FS_WRITE = 3,
    FS_SET_SIZE = 4,
    FS_GET_INFO = 5,
};
inline constexpr size_t FS_INFO_SIZE = 40;

// The host's cursor object.
struct host_cursor {
    uint32_t header[5];          // the host object's own header
    uint32_t* image;             // 0x14: 32 x 32 ARGB
    int32_t hot_x;               // 0x18
    int32_t hot_y;               // 0x1C
    list_links list;             // 0x20
    void* driver_bo;             // 0x28: the driver's buffer holding the GPU copy
    uint32_t reserved;
};
static_assert(!layout32 || offsetof(host_cursor, image) == 0x14);
static_assert(!layout32 || offsetof(host_cursor, hot_x) == 0x18);
static_assert(!layout32 || offsetof(host_cursor, list) == 0x20);
static_assert(!layout32 || offsetof(host_cursor, driver_bo) == 0x28);

// The six cursor hooks of the host display record. The select, move and xy
// hooks remove their own arguments.
struct host_display_hooks {
    int (*cursor_setup)(host_cursor* cursor);
    host_cursor* (CORE_API* cursor_select)(host_cursor* cursor);
    void* cursor_spare;
    void (CORE_API* cursor_move)(host_cursor* cursor, int x, int y);
    void (CORE_API* cursor_xy)(int x, int y);
    void (*cursor_noarg)();
};
static_assert(!layout32 || sizeof(host_display_hooks) == 24);

// The host's display record returned by GetDisplay.
struct host_display {
    uint32_t header[2];
    uint32_t width;              // 0x08
    uint32_t height;             // 0x0C
    uint32_t bpp;                // 0x10
    uint32_t refresh;            // 0x14
    uint32_t host_private[8];    // 0x18
    uint32_t mode_count;         // 0x38: written by the driver
    void* drm_device;            // 0x3C
    void* connector;             // 0x40
    void* crtc;                  // 0x44
    list_links cursors;          // 0x48
    host_cursor* current_cursor; // 0x50
    host_display_hooks hooks;    // 0x54..0x6B
};
static_assert(offsetof(host_display, width) == 0x08);
static_assert(offsetof(host_display, refresh) == 0x14);
static_assert(offsetof(host_display, mode_count) == 0x38);
static_assert(!layout32 || offsetof(host_display, drm_device) == 0x3C);
static_assert(!layout32 || offsetof(host_display, crtc) == 0x44);
static_assert(!layout32 || offsetof(host_display, cursors) == 0x48);
static_assert(!layout32 || offsetof(host_display, current_cursor) == 0x50);
static_assert(!layout32 || offsetof(host_display, hooks) == 0x54);
static_assert(!layout32 || sizeof(host_display) == 0x6C);

using host_timer_fn = void(CORE_API*)(void* data);
using host_irq_fn = uint32_t(CORE_API*)(void* data);
using host_service_fn = int(CORE_API*)(service_request* request);
using host_thread_fn = void (*)();

// MapIoMem / MapPage page flags.
enum : uint32_t {
    PG_PRESENT = 0x001,
    PG_WRITE = 0x002,
    PG_USER = 0x004,
    PG_WRITE_THROUGH = 0x008,
    PG_NOCACHE = 0x010,
    PG_GLOBAL = 0x100,
    PG_UNCACHED = 0x11B,   // map_io_uncached
    PG_CACHED = 0x103,     // map_io_cached
};

extern "C" {
// memory
CORE_IMPORT void* CORE_API KernelAlloc(uint32_t size);
CORE_IMPORT int CORE_API KernelFree(void* p);
CORE_IMPORT uint32_t CORE_API AllocPage();
CORE_IMPORT void CORE_API FreePage(uint32_t phys);
CORE_IMPORT void* CORE_API AllocKernelSpace(uint32_t size);
CORE_IMPORT void CORE_API FreeKernelSpace(void* p);
CORE_IMPORT void CORE_API MapPage(void* linear, uint32_t phys, uint32_t flags);
CORE_IMPORT uint32_t CORE_API GetPgAddr(const void* linear);
CORE_IMPORT void* CORE_API MapIoMem(uint32_t phys, uint32_t size, uint32_t flags);
CORE_IMPORT void* CORE_API UserAlloc(uint32_t size);
CORE_IMPORT int CORE_API UserFree(void* p);

// PCI configuration space
CORE_IMPORT uint32_t CORE_API PciApi(uint32_t function);
CORE_IMPORT uint8_t CORE_API PciRead8(uint32_t bus, uint32_t devfn, uint32_t reg);
CORE_IMPORT uint16_t CORE_API PciRead16(uint32_t bus, uint32_t devfn, uint32_t reg);
CORE_IMPORT uint32_t CORE_API PciRead32(uint32_t bus, uint32_t devfn, uint32_t reg);
CORE_IMPORT uint32_t CORE_API PciWrite16(uint32_t bus, uint32_t devfn, uint32_t reg, uint16_t value);
CORE_IMPORT uint32_t CORE_API PciWrite32(uint32_t bus, uint32_t devfn, uint32_t reg, uint32_t value);

// synchronisation
CORE_IMPORT void CORE_API MutexInit(host_mutex* m);
CORE_IMPORT void CORE_API MutexLock(host_mutex* m);
CORE_IMPORT void CORE_API MutexUnlock(host_mutex* m);
CORE_IMPORT void CORE_API InitRwsem(host_rwsem* s);
CORE_IMPORT void CORE_API DownRead(host_rwsem* s);
CORE_IMPORT void CORE_API DownWrite(host_rwsem* s);
CORE_IMPORT void CORE_API UpRead(host_rwsem* s);
CORE_IMPORT void CORE_API UpWrite(host_rwsem* s);
// Returns the event handle (0 on failure) and stores its id.
CORE_IMPORT uint32_t CORE_API CreateEvent(const host_event_record* data, uint32_t flags, uint32_t* id);
CORE_IMPORT void CORE_API RaiseEvent(uint32_t handle, uint32_t id, uint32_t flags, const host_event_record* record);
// Waits at most timeout ticks; non-zero when the event was raised.
CORE_IMPORT uint32_t CORE_API WaitEventTimeout(uint32_t handle, uint32_t id, uint32_t timeout_ticks);
CORE_IMPORT void CORE_API DestroyEvent(uint32_t handle, uint32_t id);
CORE_IMPORT void CORE_API DestroyObject(void* object);

// time
CORE_IMPORT uint32_t CORE_API GetTimerTicks();
CORE_IMPORT uint64_t CORE_API GetClockNs();
CORE_IMPORT uint64_t CORE_API GetCpuFreq();
CORE_IMPORT void CORE_API Delay(uint32_t ticks);
// One-shot when interval is 0. Returns the timer handle, 0 on failure.
CORE_IMPORT uint32_t CORE_API TimerHS(uint32_t delay_ticks, uint32_t interval_ticks, host_timer_fn fn, void* data);
CORE_IMPORT void CORE_API CancelTimerHS(uint32_t handle);

// tasks
CORE_IMPORT uint32_t CORE_API CreateThread(host_thread_fn entry, uint32_t flags, uint32_t stack_size);
CORE_IMPORT void CORE_API ChangeTask();
CORE_IMPORT host_task* CORE_API GetCurrSlot();
CORE_IMPORT uint32_t CORE_API GetPid();

// interrupts: returns non-zero on success
CORE_IMPORT uint32_t CORE_API AttachIntHandler(uint32_t irq, host_irq_fn handler, void* data);

// services
CORE_IMPORT uint32_t CORE_API RegService(const char* name, host_service_fn handler);
CORE_IMPORT uint32_t CORE_API GetService(const char* name);

// display
CORE_IMPORT host_display* CORE_API GetDisplay();
CORE_IMPORT void CORE_API SetScreen(uint32_t width, uint32_t height, uint32_t pitch);

// files: returns the status (0 success); a write stores the bytes written
CORE_IMPORT int CORE_API FS_Service(fs_request* request, uint32_t* written);

// debug board
CORE_IMPORT void CORE_API SysMsgBoardStr(const char* text);
}

// The host's system-call gate (int 0x40 on the real host): the arguments are
// registers, as wide as a pointer.
extern "C" uint32_t host_syscall(uint32_t number, uintptr_t ebx, uintptr_t ecx, uintptr_t edx);

enum : uint32_t {
    SYSCALL_EXIT = 0xFFFFFFFFu,        // ends the calling thread
    SYSCALL_KEYBOARD = 66,             // subfunctions: 1 set mode, 4 hot key
};
