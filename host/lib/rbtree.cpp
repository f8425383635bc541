/*
 * Keeps a binary search tree balanced by colour: a red node has no red child, and every path from
 * a node down to a null link crosses the same number of black nodes. Insertion repairs a red node
 * under a red parent; removal repairs a path that lost a black node. Both recolour upward and use
 * rotations, which preserve the in-order sequence that rb_first and rb_next walk.
 */
#include "host/lib/rbtree.h"

namespace {

void replace_child(rb_root* root, rb_links* parent, rb_links* old_child, rb_links* new_child)
{
    if (!parent)
        root->node = new_child;
    else if (parent->left == old_child)
        parent->left = new_child;
    else
        parent->right = new_child;
}

// Lifts x's right child y into x's place; y's left subtree lies between the two in order, so it
// becomes x's right.
void rotate_left(rb_root* root, rb_links* x)
{
    rb_links* y = x->right;
    x->right = y->left;
    if (y->left)
        y->left->parent = x;
    y->parent = x->parent;
    replace_child(root, x->parent, x, y);
    y->left = x;
    x->parent = y;
}

void rotate_right(rb_root* root, rb_links* x)
{
    rb_links* y = x->left;
    x->left = y->right;
    if (y->right)
        y->right->parent = x;
    y->parent = x->parent;
    replace_child(root, x->parent, x, y);
    y->right = x;
    x->parent = y;
}

bool is_red(const rb_links* n) { return n && n->red; }

}  // namespace

void rb_insert_fixup(rb_links* node, rb_root* root)
{
    while (is_red(node->parent)) {
        rb_links* parent = node->parent;
        rb_links* grand = parent->parent;
        // grand is not null: a red parent cannot be the root, which is kept black.
        if (parent == grand->left) {
            rb_links* uncle = grand->right;
            if (is_red(uncle)) {
                // The black of grand moves down to both children, so path counts hold, but grand
                // may now clash with its own parent.
                parent->red = uncle->red = false;
                grand->red = true;
                node = grand;
                continue;
            }
            // An inner node is first rotated outward, since rotating grand alone would leave two
            // reds adjacent.
            if (node == parent->right) {
                rotate_left(root, parent);
                node = parent;
                parent = node->parent;
            }
            parent->red = false;
            grand->red = true;
            rotate_right(root, grand);
        } else {
            rb_links* uncle = grand->left;
            if (is_red(uncle)) {
                parent->red = uncle->red = false;
                grand->red = true;
                node = grand;
                continue;
            }
            if (node == parent->left) {
                rotate_right(root, parent);
                node = parent;
                parent = node->parent;
            }
            parent->red = false;
            grand->red = true;
            rotate_left(root, grand);
        }
    }
    root->node->red = false;
}

void rb_erase(rb_links* z, rb_root* root)
{
    rb_links* x;          // the child that moves up into the removed position
    rb_links* x_parent;   // its parent (x may be NULL)
    bool removed_red;

    if (!z->left || !z->right) {
        x = z->left ? z->left : z->right;
        x_parent = z->parent;
        removed_red = z->red;
        if (x)
            x->parent = x_parent;
        replace_child(root, z->parent, z, x);
    } else {
        rb_links* y = z->right;   // successor: leftmost of the right subtree
        while (y->left)
            y = y->left;
        removed_red = y->red;
        x = y->right;
        if (y->parent == z) {
            // y itself takes z's place below, so x stays under y.
            x_parent = y;
        } else {
            x_parent = y->parent;
            x_parent->left = x;
            if (x)
                x->parent = x_parent;
            y->right = z->right;
            z->right->parent = y;
        }
        y->left = z->left;
        z->left->parent = y;
        y->parent = z->parent;
        // y inherits z's colour, so a black can only go missing at y's old position.
        y->red = z->red;
        replace_child(root, z->parent, z, y);
    }
    z->parent = z->left = z->right = nullptr;
    if (removed_red)
        return;

    // x heads a subtree one black short. Comparing with the root first also ends the loop for an
    // emptied tree, where x and x_parent are both null.
    while (x != root->node && !is_red(x)) {
        if (x == x_parent->left) {
            rb_links* w = x_parent->right;
            // The sibling w cannot be null, as its side holds more blacks than x's. A red w is
            // rotated up so that a black one faces x.
            if (is_red(w)) {
                w->red = false;
                x_parent->red = true;
                rotate_left(root, x_parent);
                w = x_parent->right;
            }
            if (!is_red(w->left) && !is_red(w->right)) {
                // Reddening w makes both sides equally short, so the deficit moves up to the
                // parent.
                w->red = true;
                x = x_parent;
                x_parent = x->parent;
            } else {
                if (!is_red(w->right)) {
                    w->left->red = false;
                    w->red = true;
                    rotate_right(root, w);
                    w = x_parent->right;
                }
                // w takes the parent's colour and the parent turns black, which gives x's side the
                // missing black; the far child turns black to make up for w on its own side.
                w->red = x_parent->red;
                x_parent->red = false;
                if (w->right)
                    w->right->red = false;
                rotate_left(root, x_parent);
                x = root->node;
                break;
            }
        } else {
            rb_links* w = x_parent->left;
            if (is_red(w)) {
                w->red = false;
                x_parent->red = true;
                rotate_right(root, x_parent);
                w = x_parent->left;
            }
            if (!is_red(w->left) && !is_red(w->right)) {
                w->red = true;
                x = x_parent;
                x_parent = x->parent;
            } else {
                if (!is_red(w->left)) {
                    w->right->red = false;
                    w->red = true;
                    rotate_left(root, w);
                    w = x_parent->left;
                }
                w->red = x_parent->red;
                x_parent->red = false;
                if (w->left)
                    w->left->red = false;
                rotate_right(root, x_parent);
                x = root->node;
                break;
            }
        }
    }
    if (x)
        x->red = false;
}

rb_links* rb_first(const rb_root* root)
{
    rb_links* n = root->node;
    if (!n)
        return nullptr;
    while (n->left)
        n = n->left;
    return n;
}

rb_links* rb_next(const rb_links* node)
{
    if (node->right) {
        node = node->right;
        while (node->left)
            node = node->left;
        return const_cast<rb_links*>(node);
    }
    const rb_links* parent = node->parent;
    // Climbs while coming from a right child; the first ancestor reached from its left is next,
    // and null means node was the last.
    while (parent && node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return const_cast<rb_links*>(parent);
}
