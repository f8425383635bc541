// Range allocator: hands out ranges of a 64-bit number space to caller-owned
// nodes. Allocated nodes sit in one address-ordered list; a node followed by
// free space (a hole) also sits on the hole stack, most recent hole first.
// Searches walk the hole stack, so their cost follows the number of holes.
#pragma once

#include <cstdint>

#include "platform/core.h"

struct drm_range_allocator;

enum : uint32_t {
    DRM_RANGE_SEARCH_DEFAULT = 0,
    DRM_RANGE_SEARCH_BEST = 0x1,    // smallest suitable hole instead of the first
    DRM_RANGE_SEARCH_BELOW = 0x2,   // walk the hole stack from its far end
};
enum : uint32_t {
    DRM_RANGE_CREATE_DEFAULT = 0,
    DRM_RANGE_CREATE_TOP = 0x1,     // place the range at the top of the hole
};

struct drm_range_node {
    list_links node_list;
    list_links free_stack;
    uint32_t free_follows : 1;
    uint32_t scanned_block : 1;
    uint32_t scanned_prev_free : 1;
    uint32_t scanned_next_free : 1;
    uint32_t scan_pred_had_hole : 1;
    uint32_t allocated : 1;
    uint32_t color;
    alignas(8) uint64_t start;
    uint64_t size;
    drm_range_allocator* mm;
};
static_assert(!layout32 || sizeof(drm_range_node) == 48);

using drm_range_color_adjust = void (*)(drm_range_node* node, uint32_t color, uint64_t* start, uint64_t* end);

struct drm_range_allocator {
    list_links free_stack;
    drm_range_node head_node;   // ends the address list; owns the hole before the first node
    uint32_t scan_check_range : 1;
    uint32_t scan_alignment;
    uint32_t scan_color;
    uint64_t scan_size;
    uint64_t scan_hit_start;
    uint64_t scan_hit_end;
    uint32_t scanned_blocks;
    uint64_t scan_start;
    uint64_t scan_end;
    drm_range_node* prev_scanned_node;
    drm_range_color_adjust color_adjust;
};
static_assert(!layout32 || sizeof(drm_range_allocator) <= 128);

void drm_range_allocator_init(drm_range_allocator* mm, uint64_t start, uint64_t size);
bool drm_range_allocator_clean(const drm_range_allocator* mm);
void drm_range_allocator_takedown(drm_range_allocator* mm);

int drm_range_insert_node(drm_range_allocator* mm, drm_range_node* node, uint64_t size, uint32_t alignment,
                          uint32_t color, uint32_t sflags, uint32_t aflags);
int drm_range_insert_node_in_range(drm_range_allocator* mm, drm_range_node* node, uint64_t size,
                                   uint32_t alignment, uint32_t color, uint64_t range_start, uint64_t range_end,
                                   uint32_t sflags, uint32_t aflags);
int drm_range_reserve_node(drm_range_allocator* mm, drm_range_node* node);
void drm_range_remove_node(drm_range_node* node);
void drm_range_replace_node(drm_range_node* old_node, drm_range_node* new_node);

inline bool drm_range_node_allocated(const drm_range_node* node) { return node->allocated; }
inline uint64_t drm_range_hole_start(const drm_range_node* node) { return node->start + node->size; }
uint64_t drm_range_hole_end(const drm_range_node* node);

void drm_range_scan_init(drm_range_allocator* mm, uint64_t size, uint32_t alignment, uint32_t color);
void drm_range_scan_init_with_range(drm_range_allocator* mm, uint64_t size, uint32_t alignment, uint32_t color,
                                    uint64_t start, uint64_t end);
bool drm_range_scan_add_block(drm_range_node* node);
bool drm_range_scan_remove_block(drm_range_node* node);

void drm_range_debug_table(const drm_range_allocator* mm, const char* prefix);
