// A table of DMA submissions for a DMA checker: each case's result, the
// message it leaves on the debug board, the IB a passed one runs with, and
// the user's words left as they were.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "sim/host/machine.h"
#include "tests/asic/dma_stream.h"

namespace dma_test {

struct checker_case {
    const char* name;
    uint32_t family;
    std::vector<uint32_t> ib;
    std::vector<buffer> buffers;
    int result;
    const char* message;                 // on the debug board; "" for none
    std::vector<uint32_t> patched;       // the IB after a pass; empty: not looked at
};

// `whole_board`: the message is all the board holds, else a part of it.
inline void run_cases(sim::machine& m, std::span<const checker_case> cases, int (*checker)(vazodu_cs_parser*),
                      bool whole_board)
{
    for (const checker_case& c : cases) {
        SCOPED_TRACE(c.name);
        m.clear_board();
        stream s(c.family, c.ib, c.buffers);
        EXPECT_EQ(s.parse(checker), c.result);
        const std::string board = m.board();
        if (*c.message && !whole_board)
            EXPECT_NE(board.find(c.message), std::string::npos) << board;
        else
            EXPECT_EQ(board, c.message);
        if (!c.patched.empty())
            EXPECT_EQ(s.ib, c.patched);
        EXPECT_EQ(s.user, c.ib) << "the user's words are only read";
    }
}

}  // namespace dma_test
