// Intrusive red-black tree. Owners embed rb_links in their records, find the
// insertion point themselves (so the key and its comparison stay theirs), link
// the node there with rb_link_node and rebalance with rb_insert_fixup.
#pragma once

#include <cstddef>

struct rb_links {
    rb_links* parent;
    rb_links* left;
    rb_links* right;
    bool red;
};

struct rb_root {
    rb_links* node;
};

inline void rb_link_node(rb_links* node, rb_links* parent, rb_links** link)
{
    node->parent = parent;
    node->left = node->right = nullptr;
    node->red = true;
    *link = node;
}

void rb_insert_fixup(rb_links* node, rb_root* root);
void rb_erase(rb_links* node, rb_root* root);
rb_links* rb_first(const rb_root* root);
rb_links* rb_next(const rb_links* node);

// Inserts `node` into a tree ordered by less(a, b) (equal keys go right).
template <typename Less>
void rb_insert(rb_root* root, rb_links* node, Less less)
{
    rb_links** link = &root->node;
    rb_links* parent = nullptr;
    while (*link) {
        parent = *link;
        link = less(node, parent) ? &parent->left : &parent->right;
    }
    rb_link_node(node, parent, link);
    rb_insert_fixup(node, root);
}
