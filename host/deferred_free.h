// Deferred freeing: the node's second word receives the callback; the driver
// thread calls the callbacks in queue order after each pass, with interrupts
// enabled.
#pragma once

struct deferred_free_node {
    deferred_free_node* next;
    void (*callback)(deferred_free_node* node);
};

void queue_deferred_free(deferred_free_node* node, void (*callback)(deferred_free_node*));
void drain_deferred_free();
