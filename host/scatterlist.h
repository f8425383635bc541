// Scatter-gather page lists: a table of entries, each a run of physically
// contiguous memory, and an iterator over the pages the entries cover.
#pragma once

#include <cstdint>

#include "host/lib/errno.h"
#include "host/lib/heap.h"

struct scatterlist {
    uint32_t page;     // physical address of the entry's first page
    uint32_t offset;   // byte offset of the data in that page
    uint32_t length;   // bytes
};

struct sg_table {
    scatterlist* sgl;
    uint32_t nents;
};

// 0, or -12 when the entries cannot be allocated (the table is then empty).
inline int sg_alloc_table(sg_table* table, uint32_t nents)
{
    table->sgl = static_cast<scatterlist*>(kcalloc(nents, sizeof(scatterlist)));
    table->nents = table->sgl ? nents : 0;
    return table->sgl ? 0 : -ENOMEM;
}

inline void sg_free_table(sg_table* table)
{
    kfree(table->sgl);
    table->sgl = nullptr;
    table->nents = 0;
}

// Pages an entry touches, counted from its first page.
inline uint32_t sg_entry_pages(const scatterlist& sg)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(sg.offset) + sg.length + 4095) / 4096);
}

// for (sg_page_iter it(table.sgl, table.nents); it.next();) use(it.page());
class sg_page_iter {
public:
    sg_page_iter(const scatterlist* sgl, uint32_t nents) : sg_(sgl), left_(nents) {}

    // Steps to the next page; false when every page has been visited.
    bool next()
    {
        if (started_)
            ++index_;
        started_ = true;
        while (left_ && index_ >= sg_entry_pages(*sg_)) {
            ++sg_;
            --left_;
            index_ = 0;
        }
        return left_ != 0;
    }
    // Physical address of the current page.
    uint32_t page() const { return sg_->page + index_ * 4096; }

private:
    const scatterlist* sg_;
    uint32_t left_;
    uint32_t index_ = 0;
    bool started_ = false;
};
