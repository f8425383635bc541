/*
 * Carves ranges out of a 64-bit number space by linking caller-owned nodes into an address-ordered
 * ring that the allocator's head node closes. Free space has no record of its own: a hole runs
 * from the end of its owner node to the start of the next one, and the owner sits on the hole
 * stack while free_follows is set. Insertion searches that stack and splits the hole it picks;
 * removal merges the freed space into the predecessor's hole. An eviction scan unlinks nodes for a
 * while, and they must go back in reverse order before normal use resumes.
 */
#include "framework/drm/mm/drm_range_allocator.h"

#include <limits>

#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

// Poison left in the links of a removed node.
list_links* const NODE_POISON_NEXT = reinterpret_cast<list_links*>(0x100);
list_links* const NODE_POISON_PREV = reinterpret_cast<list_links*>(0x200);

drm_range_node* node_of_list(list_links* l) { return container_of(l, drm_range_node, node_list); }
drm_range_node* node_of_stack(list_links* l) { return container_of(l, drm_range_node, free_stack); }

// After the last node comes the head, whose start is the end of the managed space, so the final
// hole needs no special case.
uint64_t hole_end_of(const drm_range_node* node) { return node_of_list(node->node_list.next)->start; }

struct hole {
    uint64_t start;
    uint64_t end;
};

// Raises start to the alignment and tests that size fits below end, with no
// wrap-around.
bool check_free_hole(uint64_t start, uint64_t end, uint64_t size, uint32_t alignment)
{
    // An alignment of 0 means no constraint. With 0x1000, a start of 0x1001 becomes 0x2000, so a
    // hole ending at 0x3000 takes a size of 0x1000 but not 0x1001.
    if (alignment) {
        uint64_t rem = start % alignment;
        if (rem) {
            // Near the top of the space, rounding up would wrap to a small start and make the hole
            // look huge.
            if (start > std::numeric_limits<uint64_t>::max() - (alignment - rem))
                return false;
            start += alignment - rem;
        }
    }
    return end >= start && end - start >= size;
}

// The result is inverted when hole and range do not meet: 0x1000-0x2000 limited to 0x3000-0x4000
// gives start 0x3000 and end 0x2000. Users must test end against start before trusting the
// difference.
hole clamp(hole h, uint64_t range_start, uint64_t range_end)
{
    if (h.start < range_start)
        h.start = range_start;
    if (h.end > range_end)
        h.end = range_end;
    return h;
}

// Sets flag and stack link together; outside a scan the two must agree, since searches see the
// stack while removal goes by the flag.
void push_hole(drm_range_allocator* mm, drm_range_node* node)
{
    node->free_follows = 1;
    list_add(&node->free_stack, &mm->free_stack);
}

void drop_hole(drm_range_node* node)
{
    node->free_follows = 0;
    list_del_init(&node->free_stack);
}

// Returns the node that owns a suitable hole, or null. Each hole is narrowed by the range, then by
// the colour hook, then by alignment; place_node repeats these steps in the same order to arrive
// at a fitting address.
drm_range_node* search_hole(drm_range_allocator* mm, uint64_t size, uint32_t alignment, uint32_t color,
                            bool in_range, uint64_t range_start, uint64_t range_end, uint32_t sflags)
{
    const bool below = sflags & DRM_RANGE_SEARCH_BELOW;
    const bool best = sflags & DRM_RANGE_SEARCH_BEST;
    drm_range_node* best_node = nullptr;
    uint64_t best_size = std::numeric_limits<uint64_t>::max();

    for (list_links* l = below ? mm->free_stack.prev : mm->free_stack.next; l != &mm->free_stack;
         l = below ? l->prev : l->next) {
        drm_range_node* owner = node_of_stack(l);
        hole h{drm_range_hole_start(owner), hole_end_of(owner)};
        if (in_range)
            h = clamp(h, range_start, range_end);
        // Best fit compares this size, taken after the range limit but before the colour hook. It
        // may have wrapped for an inverted hole, which the tests below skip.
        const uint64_t unadjusted = h.end - h.start;
        if (mm->color_adjust) {
            mm->color_adjust(owner, color, &h.start, &h.end);
            if (h.end <= h.start)
                continue;
        }
        if (h.end <= h.start || h.end - h.start < size || !check_free_hole(h.start, h.end, size, alignment))
            continue;
        if (!best)
            return owner;
        // The strict comparison keeps the first hole met among equals, so the walking direction
        // breaks ties.
        if (unadjusted < best_size) {
            best_size = unadjusted;
            best_node = owner;
        }
    }
    return best_node;
}

// Takes size out of a hole that search_hole has accepted for the same arguments; nothing is
// checked again here. The new node goes right after the hole's owner, and what is left on either
// side stays or becomes a hole.
void place_node(drm_range_node* hole_node, drm_range_node* node, uint64_t size, uint32_t alignment,
                uint32_t color, bool in_range, uint64_t range_start, uint64_t range_end, uint32_t aflags)
{
    drm_range_allocator* mm = hole_node->mm;
    const uint64_t hole_start = drm_range_hole_start(hole_node);
    const uint64_t hole_end = hole_end_of(hole_node);
    hole adj{hole_start, hole_end};
    if (in_range)
        adj = clamp(adj, range_start, range_end);
    if (mm->color_adjust)
        mm->color_adjust(hole_node, color, &adj.start, &adj.end);
    // Top placement rounds down instead of up: with a hole end of 0x4800, size 0x1000 and
    // alignment 0x1000, the start goes from 0x3800 to 0x3000. It cannot fall below the aligned
    // start that the search tested.
    if (aflags & DRM_RANGE_CREATE_TOP)
        adj.start = adj.end - size;
    if (alignment) {
        uint64_t rem = adj.start % alignment;
        if (rem) {
            if (aflags & DRM_RANGE_CREATE_TOP)
                adj.start -= rem;
            else
                adj.start += alignment - rem;
        }
    }
    // Without a gap in front, the owner has no hole left. Otherwise it keeps its place on the
    // stack and its hole shrinks by itself, as its end is read from the next node.
    if (adj.start == hole_start)
        drop_hole(hole_node);

    node->start = adj.start;
    node->size = size;
    node->mm = mm;
    node->color = color;
    node->allocated = 1;
    node->free_follows = 0;
    node->scanned_block = node->scanned_prev_free = node->scanned_next_free = node->scan_pred_had_hole = 0;
    list_init(&node->free_stack);
    list_add(&node->node_list, &hole_node->node_list);

    // Compared with the real hole end, not the narrowed one, so space cut off by the range or
    // colour limits remains available.
    if (node->start + node->size < hole_end)
        push_hole(mm, node);
}

int insert_common(drm_range_allocator* mm, drm_range_node* node, uint64_t size, uint32_t alignment,
                  uint32_t color, bool in_range, uint64_t range_start, uint64_t range_end, uint32_t sflags,
                  uint32_t aflags)
{
    if (size == 0)
        return -ENOSPC;
    drm_range_node* hole_node =
        search_hole(mm, size, alignment, color, in_range, range_start, range_end, sflags);
    if (!hole_node)
        return -ENOSPC;
    place_node(hole_node, node, size, alignment, color, in_range, range_start, range_end, aflags);
    return 0;
}

}  // namespace

uint64_t drm_range_hole_end(const drm_range_node* node) { return hole_end_of(node); }

// Encodes the whole space as the head's hole: for start 0x1000 and size 0x3000 the head starts at
// 0x4000 with size -0x3000, so its end wraps to 0x1000 and the hole is 0x1000-0x4000. Everything
// is cleared first, so color_adjust has to be set afterwards.
void drm_range_allocator_init(drm_range_allocator* mm, uint64_t start, uint64_t size)
{
    *mm = {};
    list_init(&mm->free_stack);
    drm_range_node* head = &mm->head_node;
    list_init(&head->node_list);
    list_init(&head->free_stack);
    head->start = start + size;
    head->size = 0 - size;
    head->mm = mm;
    // The head is not a real allocation, but it must never be mistaken for a
    // free node by the remove path.
    head->allocated = 1;
    push_hole(mm, head);
}

bool drm_range_allocator_clean(const drm_range_allocator* mm)
{
    return mm->head_node.node_list.next == &mm->head_node.node_list;
}

void drm_range_allocator_takedown(drm_range_allocator* mm)
{
    // Nodes belong to their callers and the allocator owns no memory.
    (void)mm;
}

int drm_range_insert_node(drm_range_allocator* mm, drm_range_node* node, uint64_t size, uint32_t alignment,
                          uint32_t color, uint32_t sflags, uint32_t aflags)
{
    return insert_common(mm, node, size, alignment, color, false, 0, 0, sflags, aflags);
}

int drm_range_insert_node_in_range(drm_range_allocator* mm, drm_range_node* node, uint64_t size,
                                   uint32_t alignment, uint32_t color, uint64_t range_start, uint64_t range_end,
                                   uint32_t sflags, uint32_t aflags)
{
    if (range_end <= range_start)
        return -ENOSPC;
    return insert_common(mm, node, size, alignment, color, true, range_start, range_end, sflags, aflags);
}

// Claims the fixed range that the caller has put in start and size; color is left as the caller
// set it. The range must lie within a single hole, and an empty or wrapping one fails with
// -ENOSPC.
int drm_range_reserve_node(drm_range_allocator* mm, drm_range_node* node)
{
    const uint64_t end = node->start + node->size;
    if (node->size == 0 || end < node->start)
        return -ENOSPC;
    for (list_links* l = mm->free_stack.next; l != &mm->free_stack; l = l->next) {
        drm_range_node* owner = node_of_stack(l);
        const uint64_t hole_start = drm_range_hole_start(owner);
        const uint64_t hole_end = hole_end_of(owner);
        if (node->start < hole_start || end > hole_end)
            continue;
        node->mm = mm;
        node->allocated = 1;
        node->free_follows = 0;
        node->scanned_block = node->scanned_prev_free = node->scanned_next_free = node->scan_pred_had_hole = 0;
        list_init(&node->free_stack);
        list_add(&node->node_list, &owner->node_list);
        if (node->start == hole_start)
            drop_hole(owner);
        if (end < hole_end)
            push_hole(mm, node);
        return 0;
    }
    return -ENOSPC;
}

// Gives the node's range back to its predecessor, which may be the head. With a node at
// 0x1000-0x2000 and a hole up to 0x3000 behind it, the predecessor ending at 0x1000 then owns
// 0x1000-0x3000. A node that is not allocated is ignored.
void drm_range_remove_node(drm_range_node* node)
{
    if (!node->allocated || node == &node->mm->head_node)
        return;
    drm_range_allocator* mm = node->mm;
    drm_range_node* prev = node_of_list(node->node_list.prev);
    if (node->free_follows)
        drop_hole(node);
    // The predecessor may already be stacked; it is unlinked so that push_hole can put the merged
    // hole in front without linking it twice.
    if (prev->free_follows)
        list_del_init(&prev->free_stack);
    push_hole(mm, prev);
    list_del_init(&node->node_list);
    node->node_list.next = NODE_POISON_NEXT;
    node->node_list.prev = NODE_POISON_PREV;
    node->allocated = 0;
}

// Hands the range to new_node in place, keeping the address order and the hole's position on the
// stack. The earlier contents of new_node are overwritten, so it must not be linked anywhere.
void drm_range_replace_node(drm_range_node* old_node, drm_range_node* new_node)
{
    auto take_place = [](list_links* from, list_links* to) {
        to->next = from->next;
        to->prev = from->prev;
        to->next->prev = to;
        to->prev->next = to;
        list_init(from);
    };
    take_place(&old_node->node_list, &new_node->node_list);
    list_init(&new_node->free_stack);
    if (old_node->free_follows)
        take_place(&old_node->free_stack, &new_node->free_stack);
    new_node->free_follows = old_node->free_follows;
    new_node->mm = old_node->mm;
    new_node->start = old_node->start;
    new_node->size = old_node->size;
    new_node->color = old_node->color;
    new_node->scanned_block = new_node->scanned_prev_free = new_node->scanned_next_free = 0;
    new_node->scan_pred_had_hole = 0;
    old_node->allocated = 0;
    old_node->free_follows = 0;
    new_node->allocated = 1;
}

// Starts an eviction scan. Both hit bounds begin at 0, so until a hole is found
// drm_range_scan_remove_block returns false for whatever it puts back.
void drm_range_scan_init(drm_range_allocator* mm, uint64_t size, uint32_t alignment, uint32_t color)
{
    mm->scan_color = color;
    mm->scan_alignment = alignment;
    mm->scan_size = size;
    mm->scanned_blocks = 0;
    mm->scan_hit_start = 0;
    mm->scan_hit_end = 0;
    mm->scan_check_range = 0;
    mm->prev_scanned_node = nullptr;
}

void drm_range_scan_init_with_range(drm_range_allocator* mm, uint64_t size, uint32_t alignment, uint32_t color,
                                    uint64_t start, uint64_t end)
{
    // Must come first, because it switches the range check off.
    drm_range_scan_init(mm, size, alignment, color);
    mm->scan_start = start;
    mm->scan_end = end;
    mm->scan_check_range = 1;
}

// Pretends that the node is free and returns true once the hole grown around it could take the
// requested size. Only the flag of the predecessor changes, not the stack, so an insertion during
// a scan could land on nodes that are still in use.
bool drm_range_scan_add_block(drm_range_node* node)
{
    drm_range_allocator* mm = node->mm;
    mm->scanned_blocks++;
    node->scanned_block = 1;
    drm_range_node* prev = node_of_list(node->node_list.prev);
    node->scan_pred_had_hole = prev->free_follows;
    prev->free_follows = 1;

    // Unlinked from the address list, the node keeps its predecessor and is
    // chained to the previously scanned node so that removal can undo it.
    node->node_list.prev->next = node->node_list.next;
    node->node_list.next->prev = node->node_list.prev;
    node->node_list.prev = &prev->node_list;
    node->node_list.next = mm->prev_scanned_node ? &mm->prev_scanned_node->node_list : nullptr;
    mm->prev_scanned_node = node;

    const uint64_t hole_start = drm_range_hole_start(prev);
    const uint64_t hole_end = hole_end_of(prev);
    hole adj{hole_start, hole_end};
    if (mm->scan_check_range)
        adj = clamp(adj, mm->scan_start, mm->scan_end);
    if (mm->color_adjust)
        mm->color_adjust(prev, mm->scan_color, &adj.start, &adj.end);
    if (adj.end > adj.start && adj.end - adj.start >= mm->scan_size &&
        check_free_hole(adj.start, adj.end, mm->scan_size, mm->scan_alignment)) {
        // Records the full hole rather than the narrowed one, so nodes anywhere inside it count as
        // part of the hit.
        mm->scan_hit_start = hole_start;
        mm->scan_hit_end = hole_end;
        return true;
    }
    return false;
}

// Puts a scanned node back and tells whether it overlaps the hit and so has to be evicted. Blocks
// must return in the reverse of the order they were added: if A and B, neighbours behind P, were
// added in that order, restoring A first would leave B in front of A. With a hit of 0x1000-0x4000,
// a node starting at 0x4000 is not part of it.
bool drm_range_scan_remove_block(drm_range_node* node)
{
    drm_range_allocator* mm = node->mm;
    mm->scanned_blocks--;
    node->scanned_block = 0;
    drm_range_node* prev = node_of_list(node->node_list.prev);
    prev->free_follows = node->scan_pred_had_hole;
    list_add(&node->node_list, &prev->node_list);
    const uint64_t end = node->start + node->size;
    return end > mm->scan_hit_start && node->start < mm->scan_hit_end;
}

// Logs the head's hole first, since it precedes the first node, then each node followed by its
// hole, and sums both kinds for the last line.
void drm_range_debug_table(const drm_range_allocator* mm, const char* prefix)
{
    uint64_t used = 0;
    uint64_t free = 0;
    auto print_hole = [&](const drm_range_node* node) {
        if (!node->free_follows)
            return;
        const uint64_t s = drm_range_hole_start(node);
        const uint64_t e = hole_end_of(node);
        print_log("<7>%s %#llx-%#llx: %llu: free\n", prefix, static_cast<unsigned long long>(s),
                  static_cast<unsigned long long>(e), static_cast<unsigned long long>(e - s));
        free += e - s;
    };
    print_hole(&mm->head_node);
    for (list_links* l = mm->head_node.node_list.next; l != &mm->head_node.node_list; l = l->next) {
        const drm_range_node* node = node_of_list(l);
        print_log("<7>%s %#llx-%#llx: %llu: used\n", prefix, static_cast<unsigned long long>(node->start),
                  static_cast<unsigned long long>(node->start + node->size),
                  static_cast<unsigned long long>(node->size));
        used += node->size;
        print_hole(node);
    }
    print_log("<7>%s total: %llu, used %llu free %llu\n", prefix, static_cast<unsigned long long>(used + free),
              static_cast<unsigned long long>(used), static_cast<unsigned long long>(free));
}
