// A user process's side of the video engines: buffers it creates and maps,
// and its submissions to the UVD or VCE ring naming every buffer once (read
// and written in VRAM), as a player or an encoder hands them in.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/vazodu_ioctl.h"
#include "tests/device/user_fixture.h"

namespace video_test {

struct client_bo {
    uint32_t handle;
    uint8_t* cpu;
};

inline client_bo client_buffer(user_test::display_client& c, uint32_t bytes)
{
    const uint32_t h = c.create(bytes, VAZODU_GEM_DOMAIN_VRAM);
    return {h, c.map(h)};
}

inline int client_submit(user_test::display_client& c, const std::vector<uint32_t>& ib,
                         const std::vector<client_bo>& bos, uint32_t ring)
{
    std::vector<uint32_t> relocs;
    for (const client_bo& b : bos)
        relocs.insert(relocs.end(), {b.handle, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_VRAM, 0});
    user_test::submission s{ib, relocs};
    s.flags = {0, ring};
    return c.submit(s);
}

inline void put(client_bo& b, const std::vector<uint32_t>& words)
{
    std::memcpy(b.cpu, words.data(), words.size() * 4);
}

}  // namespace video_test
