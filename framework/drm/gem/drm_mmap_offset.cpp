/*
 * Hands out ranges of page offsets to nodes and finds the node that covers a requested range. A
 * node with a range sits both in the range allocator and in a tree ordered by start page, and
 * removal takes it out of both. Separately, a node carries a tree of clients keyed by pointer
 * value, with a count per client so that grants nest. The manager's lock is not taken here, so
 * callers have to serialise access themselves.
 */
#include "framework/drm/gem/drm_mmap_offset.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"

namespace {

drm_mmap_offset_node* node_of(rb_links* l) { return container_of(l, drm_mmap_offset_node, tree_link); }
drm_mmap_offset_file* file_of(rb_links* l) { return container_of(l, drm_mmap_offset_file, link); }

// On a miss the out parameters receive the empty slot and its parent, where a new entry can be
// linked without a second descent. On a hit they are left unwritten.
drm_mmap_offset_file* find_client(drm_mmap_offset_node* node, const void* client, rb_links*** link_out,
                                  rb_links** parent_out)
{
    rb_links** link = &node->client_tree.node;
    rb_links* parent = nullptr;
    const uintptr_t key = reinterpret_cast<uintptr_t>(client);
    while (*link) {
        parent = *link;
        drm_mmap_offset_file* f = file_of(parent);
        const uintptr_t k = reinterpret_cast<uintptr_t>(f->client);
        if (key == k)
            return f;
        link = key < k ? &parent->left : &parent->right;
    }
    if (link_out)
        *link_out = link;
    if (parent_out)
        *parent_out = parent;
    return nullptr;
}

}  // namespace

void drm_mmap_offset_manager_init(drm_mmap_offset_manager* mgr, uint64_t first_page, uint64_t pages)
{
    mgr->lock = 0;
    mgr->node_tree.node = nullptr;
    drm_range_allocator_init(&mgr->page_ranges, first_page, pages);
}

void drm_mmap_offset_manager_destroy(drm_mmap_offset_manager* mgr)
{
    drm_range_allocator_takedown(&mgr->page_ranges);
}

int drm_mmap_offset_add(drm_mmap_offset_manager* mgr, drm_mmap_offset_node* node, uint64_t pages)
{
    // A node that already has a range keeps it, even if pages differs this time.
    if (drm_mmap_offset_node_has_offset(node))
        return 0;
    int err = drm_range_insert_node(&mgr->page_ranges, &node->page_range, pages, 0, 0, DRM_RANGE_SEARCH_DEFAULT,
                                    DRM_RANGE_CREATE_DEFAULT);
    if (err)
        return err;
    // The order depends on start, which the allocator fills in, so the insert has to follow it.
    rb_insert(&mgr->node_tree, &node->tree_link, [](rb_links* a, rb_links* b) {
        return node_of(a)->page_range.start < node_of(b)->page_range.start;
    });
    return 0;
}

void drm_mmap_offset_remove(drm_mmap_offset_manager* mgr, drm_mmap_offset_node* node)
{
    if (!drm_mmap_offset_node_has_offset(node))
        return;
    rb_erase(&node->tree_link, &mgr->node_tree);
    drm_range_remove_node(&node->page_range);
    memset(&node->page_range, 0, sizeof node->page_range);
}

drm_mmap_offset_node* drm_mmap_offset_lookup(drm_mmap_offset_manager* mgr, uint64_t start, uint64_t pages)
{
    // Tracks the highest start not above the request: with nodes at 0x100 and 0x200, a lookup at
    // 0x180 ends on the one at 0x100.
    drm_mmap_offset_node* best = nullptr;
    rb_links* iter = mgr->node_tree.node;
    while (iter) {
        drm_mmap_offset_node* node = node_of(iter);
        const uint64_t node_start = node->page_range.start;
        if (start >= node_start) {
            best = node;
            if (start == node_start)
                break;
            iter = iter->right;
        } else {
            iter = iter->left;
        }
    }
    if (!best)
        return nullptr;
    // 64-bit end comparison: a page count near the top of the range cannot
    // wrap into a false match.
    const uint64_t node_end = best->page_range.start + best->page_range.size;
    // The whole request must fit: for 16 pages at 0x100 the end is 0x110, so start 0x10c passes
    // with 4 pages and fails with 5. Testing pages first keeps the subtraction from wrapping.
    if (pages > node_end || start > node_end - pages)
        return nullptr;
    return best;
}

int drm_mmap_offset_allow(drm_mmap_offset_node* node, const void* client)
{
    // Allocated before the search, so running out of memory changes nothing; an existing client's
    // spare entry is freed again.
    auto* entry = static_cast<drm_mmap_offset_file*>(kzalloc(sizeof(drm_mmap_offset_file)));
    if (!entry)
        return -ENOMEM;
    rb_links** link = nullptr;
    rb_links* parent = nullptr;
    drm_mmap_offset_file* found = find_client(node, client, &link, &parent);
    if (found) {
        found->access_count++;
        kfree(entry);
        return 0;
    }
    entry->client = client;
    entry->access_count = 1;
    rb_link_node(&entry->link, parent, link);
    rb_insert_fixup(&entry->link, &node->client_tree);
    return 0;
}

void drm_mmap_offset_revoke(drm_mmap_offset_node* node, const void* client)
{
    drm_mmap_offset_file* found = find_client(node, client, nullptr, nullptr);
    // The entry goes with the revoke that matches the last allow; an unknown client is ignored.
    if (found && --found->access_count == 0) {
        rb_erase(&found->link, &node->client_tree);
        kfree(found);
    }
}

bool drm_mmap_offset_is_allowed(drm_mmap_offset_node* node, const void* client)
{
    return find_client(node, client, nullptr, nullptr) != nullptr;
}
