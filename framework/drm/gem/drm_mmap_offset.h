// The mmap offset manager: unique ranges of fake page offsets by which a
// mapping request names a buffer, kept in a tree by start for lookups, with a
// per-client access list on each node.
#pragma once

#include <cstdint>

#include "framework/drm/mm/drm_range_allocator.h"
#include "host/lib/rbtree.h"

struct drm_mmap_offset_manager {
    uint32_t lock;          // callers serialise access
    rb_root node_tree;      // nodes by start page
    drm_range_allocator page_ranges;
};

struct drm_mmap_offset_node {
    drm_range_node page_range;
    rb_links tree_link;
    rb_root client_tree;    // drm_mmap_offset_file by client
};

struct drm_mmap_offset_file {
    rb_links link;
    const void* client;
    uint32_t access_count;
};

void drm_mmap_offset_manager_init(drm_mmap_offset_manager* mgr, uint64_t first_page, uint64_t pages);
void drm_mmap_offset_manager_destroy(drm_mmap_offset_manager* mgr);
int drm_mmap_offset_add(drm_mmap_offset_manager* mgr, drm_mmap_offset_node* node, uint64_t pages);
void drm_mmap_offset_remove(drm_mmap_offset_manager* mgr, drm_mmap_offset_node* node);
drm_mmap_offset_node* drm_mmap_offset_lookup(drm_mmap_offset_manager* mgr, uint64_t start, uint64_t pages);
int drm_mmap_offset_allow(drm_mmap_offset_node* node, const void* client);
void drm_mmap_offset_revoke(drm_mmap_offset_node* node, const void* client);
bool drm_mmap_offset_is_allowed(drm_mmap_offset_node* node, const void* client);

inline bool drm_mmap_offset_node_has_offset(const drm_mmap_offset_node* node)
{
    return drm_range_node_allocated(&node->page_range);
}
inline uint64_t drm_mmap_offset_node_start(const drm_mmap_offset_node* node) { return node->page_range.start; }
// Byte offset a client passes to map the object.
inline uint64_t drm_mmap_offset_node_offset_addr(const drm_mmap_offset_node* node)
{
    return node->page_range.start << 12;
}
