// A board with the test family loaded and user processes that reach the
// driver only as a user program does: request blocks in user memory, handed
// to the "DISPLAY" service from the process's own task. Buffers are created,
// mapped and written through the requests, so a test sees what a program
// would see.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/cs.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "fuzz/support/user_process.h"
#include "tests/device/test_family.h"

namespace user_test {

// One submission as a program lays it out in its memory.
struct submission {
    std::vector<uint32_t> ib;
    std::vector<uint32_t> relocs;
    bool with_ib = true;
    bool with_relocs = true;
    std::vector<uint32_t> flags;   // none when empty
    uint32_t unknown_chunks = 0;   // chunks of an id the driver ignores, after the others
    // A relocation chunk before `relocs`; the later one replaces it.
    std::vector<uint32_t> replaced_relocs;
};
inline constexpr uint32_t UNKNOWN_CHUNK_ID = 0x7f;

// One process of the machine; it lives as long as the object, so what it
// maps stays its own (the driver keys mappings by process id).
class display_client {
public:
    explicit display_client(sim::machine& m);
    ~display_client();

    // A request with `block` copied into fresh user memory and its reply
    // copied back: the service's result.
    int request(uint32_t code, void* block, uint32_t size);
    template <typename Block>
    int request(uint32_t code, Block& block)
    {
        return request(code, &block, sizeof block);
    }
    // Request 107 for `handle` (readable and writeable): the service's
    // result, and the result word written back in *answer when given.
    int va(uint32_t handle, uint32_t operation, uint64_t offset, uint32_t* answer = nullptr);
    // A request exactly as given (the test picks the addresses).
    int raw_request(uint32_t code, void* input, uint32_t input_size);

    // Create (0 and the handle, or ADD_FAILURE and 0), map (the user address
    // or NULL), close.
    uint32_t create(uint64_t size, uint32_t domain, uint32_t flags = 0, uint64_t alignment = 0);
    uint8_t* map(uint32_t handle);
    int close(uint32_t handle);

    // Zeroed user memory that lives until the client goes: IB words, chunk
    // arrays, answers.
    uint8_t* user_block(uint32_t bytes);
    // A user address as the 64-bit fields of request blocks carry it.
    static uint64_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    // Words copied into user memory: their user address.
    uint64_t words(const std::vector<uint32_t>& w);
    // The chunk-header array of a submission and its headers in user memory.
    vazodu_cs_request cs_request(const submission& s);
    int submit(const submission& s);

    uint32_t pid();

private:
    sim::machine& m_;
    fuzz::user_process process_;
    std::vector<void*> blocks_;
};

// Where the GPU sees the object a handle of the display's file names; 0
// when the handle names none.
uint64_t gpu_address(uint32_t handle);

class user_fixture : public ::testing::Test {
protected:
    // Before SetUp: the board and the driver's command line.
    const char* board_name = "r600";
    const char* cmdline = "-l /boot.log";
    bool video_engines = false;   // the board's UVD and VCE come up too

    void SetUp() override;
    void TearDown() override;

    // Another process of the same machine.
    std::unique_ptr<display_client> another_client() { return std::make_unique<display_client>(board->m()); }

    std::unique_ptr<test_family::board> board;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<display_client> client;
};

}  // namespace user_test
