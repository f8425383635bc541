// The DRM device, driver and client records: one device and one client serve
// the whole system. Every framework layer hangs off these.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_mode_config.h"
#include "host/lib/id_map.h"
#include "host/time.h"
#include "platform/core.h"

struct drm_device;
struct drm_file;
struct drm_gem_object;
struct drm_display_mode;
struct drm_vblank;
struct drm_mmap_offset_manager;
struct pci_device;
struct pci_device_id;

// Feature bits of drm_driver::features that the framework tests.
enum : uint32_t {
    DRIVER_HAVE_IRQ = 0x40,
    DRIVER_GEM = 0x1000,
    DRIVER_MODESET = 0x2000,
    DRIVER_ATOMIC = 0x10000,
};

// Status bits of get_scanout_position.
enum : uint32_t {
    DRM_SCANOUTPOS_VALID = 0x1,
    DRM_SCANOUTPOS_IN_VBLANK = 0x2,
    DRM_SCANOUTPOS_ACCURATE = 0x4,
};

// The driver's hooks, in this order, then its feature word.
struct drm_driver {
    int (*load)(drm_device* dev, uint32_t driver_data);
    int (*open)(drm_device* dev, drm_file* file);   // > 0 counts as success
    uint32_t (*get_vblank_counter)(drm_device* dev, int pipe);
    int (*enable_vblank)(drm_device* dev, int pipe);   // non-zero: failed
    void (*disable_vblank)(drm_device* dev, int pipe);
    void* unused_slot;
    uint32_t (*get_scanout_position)(drm_device* dev, int pipe, uint32_t flags, int* vpos, int* hpos,
                                     uint64_t* start_ns, uint64_t* end_ns, const drm_display_mode* mode);
    int (*get_vblank_timestamp)(drm_device* dev, int pipe, int* max_error_ns, sec_usec* time,
                                uint32_t flags);   // > 0: precise
    uint32_t (*irq_handler)(int irq, drm_device* dev);
    void (*irq_preinstall)(drm_device* dev);
    int (*irq_postinstall)(drm_device* dev);
    void (*irq_uninstall)(drm_device* dev);
    void (*gem_free_object)(drm_gem_object* obj);
    int (*gem_open_object)(drm_gem_object* obj, drm_file* file);
    void (*gem_close_object)(drm_gem_object* obj, drm_file* file);
    uint32_t features;
};
static_assert(sizeof(drm_driver) == 16 * 4);

struct drm_device {
    drm_driver* driver;
    void* dev_private;            // the driver's device record, set by its load hook
    host_mutex device_mutex;      // held around the last-reference free of a GEM object
    list_links filelist;
    list_links ctxlist;
    host_mutex ctx_mutex;
    bool irq_enabled;
    int32_t irq;
    bool vblank_disable_allowed;
    bool vblank_disable_immediate;
    drm_vblank* vblank;           // num_crtcs records
    uint32_t max_vblank_count;    // wrap mask of the hardware frame counter, 0: none
    list_links vblank_event_list;
    pci_device* pdev;
    uint32_t num_crtcs;
    drm_mode_config mode_config;
    host_mutex object_name_lock;  // guards GEM handle counts, names and object_name_table
    id_map object_name_table;     // global GEM name -> object
    drm_mmap_offset_manager* mmap_offset_manager;
};

struct drm_file {
    id_map object_table;          // GEM handle -> object
    void* driver_priv;            // set by the driver's open hook
    // Requests of several processes share this one client, so the handle
    // table has a lock of its own (taken after object_name_lock).
    host_mutex table_lock;
};

// The one device and the one client record.
extern drm_device drm_static_device;
extern drm_file drm_static_file;
// Set by the driver's load hook once the GPU is up.
extern drm_device* display_drm_device;
// Set by drm_register_pci_device; every GEM and driver request gets it.
extern drm_file* display_drm_file;

// Prepares the client record's lock and empties its handle table.
void drm_file_init(drm_file* file);

// ---- start-up and registration ----
int drm_core_init();
int drm_fill_in_dev(drm_device* dev, const pci_device_id* id_entry, drm_driver* driver);
int drm_register_pci_device(pci_device* pdev, const pci_device_id* id_entry, drm_driver* driver);

// ---- global items shared by the buffer-object layer ----
enum : uint32_t {
    DRM_GLOBAL_TTM_MEM = 0,
    DRM_GLOBAL_TTM_BO = 1,
    DRM_GLOBAL_NUM = 3,
};

struct drm_global_ref {
    uint32_t global_type;
    uint32_t size;
    void* object;
    int (*init)(drm_global_ref* ref);
    void (*release)(drm_global_ref* ref);
};

void drm_global_init();
void drm_global_release();
int drm_global_item_ref(drm_global_ref* ref);
void drm_global_item_unref(drm_global_ref* ref);

// ---- DMA-coherent buffers ----
struct drm_dma_buffer {
    uint32_t bus_address;
    void* vaddr;
    uint32_t size;
};
drm_dma_buffer* drm_dma_buffer_alloc(drm_device* dev, uint32_t size, uint32_t align);
void drm_dma_buffer_release(drm_device* dev, drm_dma_buffer* buffer);
void drm_dma_buffer_free(drm_device* dev, drm_dma_buffer* buffer);

// ---- small device services ----
int drm_pcie_get_speed_cap_mask(drm_device* dev, uint32_t* mask);
// "<3>[drm:%pf] *ERROR* " with the calling routine, then the caller's message,
// through print_log.
void drm_error_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t drm_log2_ceil(uint32_t n);

struct drm_connector;
int drm_notify_connector_added(drm_connector* connector);
void drm_notify_connector_removed(drm_connector* connector);
void drm_notify_hotplug_event(drm_device* dev);
void drm_device_noop();
