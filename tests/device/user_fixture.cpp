/*
 * Plays the user program's side of the driver's interface against a simulated machine. The typed
 * calls fill a request block and pass it to request(), which copies it into user memory, sends it
 * through raw_request() on the process's task and copies the reply back. Submissions are laid out
 * by words() and cs_request() in blocks the client owns until it is destroyed. gpu_address() goes
 * round the requests and asks the driver's display file directly. The fixture holds the board and
 * one client, and the client has to go first because it refers to the board's machine.
 */
#include "tests/device/user_fixture.h"

#include <cstring>

#include "device/bo.h"
#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"

namespace user_test {

namespace {

constexpr const char* SERVICE = "DISPLAY";

}  // namespace

display_client::display_client(sim::machine& m) : m_(m), process_(m) {}

// Frees only what user_block() handed out, since request() frees its own copies. The machine must
// still exist here.
display_client::~display_client()
{
    for (void* p : blocks_)
        m_.user_free(p);
}

int display_client::raw_request(uint32_t code, void* input, uint32_t input_size)
{
    // The service handle is looked up inside the lambda, so both the lookup and the call run on
    // the process's task. No output buffer is passed: replies come back in the input block.
    return process_.run([&] {
        return m_.call_service_here(SERVICE, {m_.service_handle(SERVICE), code, input, input_size, nullptr, 0});
    });
}

int display_client::va(uint32_t handle, uint32_t operation, uint64_t offset, uint32_t* answer)
{
    vazodu_gem_va v{};
    v.handle = handle;
    v.operation = operation;
    v.flags = VAZODU_VM_PAGE_READABLE | VAZODU_VM_PAGE_WRITEABLE;
    v.offset = offset;
    const int r = request(VAZODU_REQ_GEM_VA, v);
    // Filled in whether or not the request succeeded. If no user memory could be had, it is still
    // the operation passed in.
    if (answer)
        *answer = v.operation;
    return r;
}

int display_client::request(uint32_t code, void* block, uint32_t size)
{
    // A size of 0 sends a null block. When the allocation fails the result is -1 and the service
    // is not called.
    void* in = size ? m_.user_alloc(size) : nullptr;
    if (size && !in)
        return -1;
    if (in)
        std::memcpy(in, block, size);
    const int r = raw_request(code, in, size);
    // Copied back whatever the result, so a caller can read what the driver wrote in a request it
    // refused.
    if (in) {
        std::memcpy(block, in, size);
        m_.user_free(in);
    }
    return r;
}

uint32_t display_client::create(uint64_t size, uint32_t domain, uint32_t flags, uint64_t alignment)
{
    vazodu_gem_create c{};
    c.size = size;
    c.alignment = alignment;
    c.initial_domain = domain;
    c.flags = flags;
    const int r = request(VAZODU_REQ_GEM_CREATE, c);
    if (r) {
        // ADD_FAILURE does not stop the test, so the caller goes on with handle 0.
        ADD_FAILURE() << "create of " << size << " bytes in domain " << domain << ": " << r;
        return 0;
    }
    return c.handle;
}

uint8_t* display_client::map(uint32_t handle)
{
    vazodu_gem_mmap mm{};
    mm.handle = handle;
    if (request(VAZODU_REQ_GEM_MMAP, mm))
        return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(mm.addr_ptr));
}

int display_client::close(uint32_t handle)
{
    drm_gem_close c{handle, 0};
    return request(DRM_REQ_GEM_CLOSE, c);
}

// The client keeps ownership, so callers must not free the block. A failed allocation returns null
// and is not recorded.
uint8_t* display_client::user_block(uint32_t bytes)
{
    void* p = m_.user_alloc(bytes);
    if (p)
        blocks_.push_back(p);
    return static_cast<uint8_t*>(p);
}

uint64_t display_client::words(const std::vector<uint32_t>& w)
{
    // The spare word gives an empty vector a real address too: 3 words take 16 bytes, none take 4.
    uint8_t* p = user_block(static_cast<uint32_t>(w.size() * 4 + 4));
    if (!w.empty())
        std::memcpy(p, w.data(), w.size() * 4);
    return address(p);
}

// Chunk lengths are counted in words, not bytes. The order of the pushes matters: the replaced
// relocations have to come before the real ones.
vazodu_cs_request display_client::cs_request(const submission& s)
{
    std::vector<vazodu_cs_chunk_header> headers;
    if (s.with_ib)
        headers.push_back({VAZODU_CHUNK_ID_IB, static_cast<uint32_t>(s.ib.size()), words(s.ib)});
    if (!s.replaced_relocs.empty())
        headers.push_back(
            {VAZODU_CHUNK_ID_RELOCS, static_cast<uint32_t>(s.replaced_relocs.size()), words(s.replaced_relocs)});
    if (s.with_relocs)
        headers.push_back({VAZODU_CHUNK_ID_RELOCS, static_cast<uint32_t>(s.relocs.size()), words(s.relocs)});
    if (!s.flags.empty())
        headers.push_back({VAZODU_CHUNK_ID_FLAGS, static_cast<uint32_t>(s.flags.size()), words(s.flags)});
    for (uint32_t i = 0; i < s.unknown_chunks; ++i)
        headers.push_back({UNKNOWN_CHUNK_ID, 2, words({i, ~i})});
    // One entry more than needed, so a submission without chunks still has an array to point at.
    auto* array = reinterpret_cast<uint64_t*>(user_block(8 * (headers.size() + 1)));
    for (size_t i = 0; i < headers.size(); ++i) {
        // The array holds addresses of headers, not the headers themselves, so each header gets
        // its own block.
        auto* h = user_block(sizeof(vazodu_cs_chunk_header));
        std::memcpy(h, &headers[i], sizeof headers[i]);
        array[i] = address(h);
    }
    return {static_cast<uint32_t>(headers.size()), 0, address(array)};
}

int display_client::submit(const submission& s)
{
    vazodu_cs_request cs = cs_request(s);
    return request(VAZODU_REQ_CS, cs);
}

uint32_t display_client::pid()
{
    // GetPid() has to run inside the process's task to give that process's id instead of the
    // caller's.
    return static_cast<uint32_t>(process_.run([] { return static_cast<int>(GetPid()); }));
}

uint64_t gpu_address(uint32_t handle)
{
    drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, handle);
    if (!obj)
        return 0;
    // The lookup took a reference, which keeps the object alive while its offset is read and must
    // be dropped afterwards. Nothing here pins the buffer, so the address is the one at the time
    // of the call.
    const uint64_t at = vazodu_bo_gpu_offset(vazodu_bo_from_gem(obj));
    drm_gem_object_unreference_unlocked(obj);
    return at;
}

void user_fixture::SetUp()
{
    board = std::make_unique<test_family::board>(board_name, sim::machine_config{}, video_engines);
    rdev = board->load(cmdline);
    // A failed assertion ends SetUp before the client exists. GoogleTest then skips the test body
    // but still calls TearDown, where resetting a null pointer does nothing.
    ASSERT_TRUE(rdev) << board->log();
    ASSERT_TRUE(rdev->accel_working) << board->log();
    client = std::make_unique<display_client>(board->m());
}

void user_fixture::TearDown()
{
    client.reset();
    board.reset();
}

}  // namespace user_test
