// Intrusive doubly linked lists over list_links. An empty head or an unlinked
// entry points at itself.
#pragma once

#include <cstddef>

#include "platform/core.h"

#define container_of(ptr, type, member) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(ptr) - offsetof(type, member)))

inline void list_init(list_links* l) { l->next = l->prev = l; }
inline bool list_empty(const list_links* l) { return l->next == l; }
inline bool list_is_linked(const list_links* l) { return l->next != l; }

inline void list_insert_between(list_links* n, list_links* prev, list_links* next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}
// Insert n right after head (at the front).
inline void list_add(list_links* n, list_links* head) { list_insert_between(n, head, head->next); }
// Insert n right before head (at the tail).
inline void list_add_tail(list_links* n, list_links* head) { list_insert_between(n, head->prev, head); }

inline void list_del_init(list_links* n)
{
    n->next->prev = n->prev;
    n->prev->next = n->next;
    list_init(n);
}
inline void list_move_tail(list_links* n, list_links* head)
{
    list_del_init(n);
    list_add_tail(n, head);
}
// Moves every entry of from to the tail of to; from becomes empty.
inline void list_splice_tail_init(list_links* from, list_links* to)
{
    if (list_empty(from))
        return;
    list_links* first = from->next;
    list_links* last = from->prev;
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
    list_init(from);
}

// for (auto* e : list_range<T, &T::member>(head)) -- safe against removing e.
template <typename T, list_links T::*Member>
class list_range {
public:
    explicit list_range(list_links* head) : head_(head) {}
    struct iterator {
        list_links* cur;
        list_links* next;
        list_links* head;
        T* operator*() const
        {
            return reinterpret_cast<T*>(reinterpret_cast<char*>(cur) - member_offset());
        }
        iterator& operator++()
        {
            cur = next;
            next = cur->next;
            return *this;
        }
        bool operator!=(const iterator& o) const { return cur != o.cur; }
    };
    iterator begin() const { return {head_->next, head_->next->next, head_}; }
    iterator end() const { return {head_, head_->next, head_}; }

    static size_t member_offset()
    {
        return reinterpret_cast<size_t>(&(static_cast<T*>(nullptr)->*Member));
    }

private:
    list_links* head_;
};

// Position of obj in the list, counting from 0; -1 when it is not there.
template <typename T, list_links T::*Member>
int list_index(list_links* head, const T* obj)
{
    int index = 0;
    for (T* cur : list_range<T, Member>(head)) {
        if (cur == obj)
            return index;
        ++index;
    }
    return -1;
}
