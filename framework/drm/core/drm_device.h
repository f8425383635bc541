// The DRM device, driver and client records: one device and one client serve
// the whole system. Every framework layer hangs off these.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "host/lib/id_map.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/core.h"

struct drm_device;
struct drm_file;
struct drm_gem_object;
struct drm_display_mode;
struct drm_vblank;
struct drm_mmap_offset_manager;
struct drm_framebuffer;
struct drm_mode_fb_cmd2;
struct drm_atomic_state;
struct drm_property;
struct drm_mode_object;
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
static_assert(sizeof(drm_driver) == 16 * sizeof(void*));

// The mode configuration of a device: its locks, id maps, object lists and
// counts, size limits, output-poll state and the standard properties.
struct drm_mode_config_ops {
    drm_framebuffer* (*fb_create)(drm_device* dev, drm_file* file, const drm_mode_fb_cmd2* cmd);
    void (*output_poll_changed)(drm_device* dev);
    int (*atomic_check)(drm_device* dev, drm_atomic_state* state);
    int (*atomic_commit)(drm_device* dev, drm_atomic_state* state, bool nonblock);
    drm_atomic_state* (*atomic_state_alloc)(drm_device* dev);
    void (*atomic_state_clear)(drm_atomic_state* state);
    void (*atomic_state_free)(drm_atomic_state* state);
};

struct drm_mode_config {
    host_mutex mutex;
    struct drm_modeset_lock connection_mutex;
    drm_acquire_ctx* acquire_ctx;   // of drm_modeset_lock_all, NULL when none
    drm_acquire_ctx lock_all_reserve;   // drm_modeset_lock_all's context when memory is short

    host_mutex idr_mutex;   // guards both id maps
    id_map crtc_idr;        // every mode object
    id_map tile_idr;

    host_mutex fb_lock;
    int32_t num_fb;
    list_links fb_list;

    int32_t num_connector;
    id_map connector_ida;   // indexes from 0
    list_links connector_list;
    int32_t num_encoder;
    list_links encoder_list;
    int32_t num_overlay_plane;
    int32_t num_total_plane;
    list_links plane_list;
    int32_t num_crtc;
    list_links crtc_list;
    list_links property_list;

    int32_t min_width, min_height;
    int32_t max_width, max_height;
    const drm_mode_config_ops* funcs;
    // Reads a mutable property of an atomic driver's object from its state;
    // set by drm_mode_config_init, so the property values need not know the
    // atomic state.
    int (*atomic_get_property)(drm_mode_object* obj, drm_property* property, uint64_t* val);
    uint32_t fb_base;

    bool poll_enabled;
    bool poll_running;
    bool delayed_event;
    delayed_work_item output_poll_work;

    host_mutex blob_lock;
    list_links property_blob_list;

    drm_property* edid_property;
    drm_property* dpms_property;
    drm_property* path_property;
    drm_property* tile_property;
    drm_property* plane_type_property;
    drm_property* rotation_property;
    drm_property* prop_src_x;
    drm_property* prop_src_y;
    drm_property* prop_src_w;
    drm_property* prop_src_h;
    drm_property* prop_crtc_x;
    drm_property* prop_crtc_y;
    drm_property* prop_crtc_w;
    drm_property* prop_crtc_h;
    drm_property* prop_fb_id;
    drm_property* prop_crtc_id;
    drm_property* prop_active;
    drm_property* prop_mode_id;
    drm_property* dvi_i_subconnector_property;
    drm_property* dvi_i_select_subconnector_property;
    drm_property* tv_subconnector_property;
    drm_property* tv_select_subconnector_property;
    drm_property* tv_mode_property;
    drm_property* tv_left_margin_property;
    drm_property* tv_right_margin_property;
    drm_property* tv_top_margin_property;
    drm_property* tv_bottom_margin_property;
    drm_property* tv_brightness_property;
    drm_property* tv_contrast_property;
    drm_property* tv_flicker_reduction_property;
    drm_property* tv_overscan_property;
    drm_property* tv_saturation_property;
    drm_property* tv_hue_property;
    drm_property* scaling_mode_property;
    drm_property* aspect_ratio_property;
    drm_property* dirty_info_property;
    drm_property* degamma_lut_property;
    drm_property* degamma_lut_size_property;
    drm_property* ctm_property;
    drm_property* gamma_lut_property;
    drm_property* gamma_lut_size_property;
    drm_property* suggested_x_property;
    drm_property* suggested_y_property;
};

struct drm_device {
    drm_driver* driver;
    void* dev_private;            // the driver's device record, set by its load hook
    host_mutex device_mutex;      // held around the last-reference free of a GEM object
    list_links filelist;
    list_links ctxlist;
    host_mutex ctx_mutex;
    bool irq_enabled;
    int32_t irq;
    int32_t irq_attached;         // the line the handler is attached to (0: none); the host offers no detach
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

void drm_device_noop();
