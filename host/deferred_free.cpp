// Deferred freeing, drained by the driver thread after each pass.
#include "host/deferred_free.h"

#include "platform/cpu.h"

namespace {

// FIFO: head and the link field of the last node.
deferred_free_node* deferred_head;
deferred_free_node** deferred_tail = &deferred_head;

}  // namespace

void queue_deferred_free(deferred_free_node* node, void (*callback)(deferred_free_node*))
{
    node->callback = callback;
    node->next = nullptr;
    irq_guard irqs;
    *deferred_tail = node;
    deferred_tail = &node->next;
}

void drain_deferred_free()
{
    deferred_free_node* node;
    {
        irq_guard irqs;
        node = deferred_head;
        deferred_head = nullptr;
        deferred_tail = &deferred_head;
    }
    while (node) {
        deferred_free_node* next = node->next;   // the callback may free the node
        node->callback(node);
        node = next;
    }
}
