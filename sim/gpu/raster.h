// A CRTC's raster on the virtual clock: a running CRTC counts pixels from
// `origin` on; the position, vblank state and frame counter are computed
// from the clock when read, and the display schedules a callback at each
// vblank start while its interrupt is enabled.
#pragma once

#include <cstdint>
#include <utility>

namespace sim::gpu {

inline constexpr uint64_t NS_PER_S = 1'000'000'000ull;

// a * b / c rounded down or up, for a * b beyond 64 bits while (c - 1) * b
// stays inside.
inline uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c) { return a / c * b + a % c * b / c; }
inline uint64_t mul_div_up(uint64_t a, uint64_t b, uint64_t c) { return a / c * b + (a % c * b + c - 1) / c; }

struct raster {
    bool running = false;
    uint64_t origin = 0;        // ns: line 0, pixel 0
    uint32_t frames = 0;        // the frame counter at origin
    uint64_t htotal = 1, vtotal = 1, vblank_start = 0, vblank_end = 0;
    uint64_t hz = 0;
    uint32_t timer = 0;
    bool vblank_pending = false;

    uint64_t frame_pixels() const { return htotal * vtotal; }
    uint64_t pixels(uint64_t now) const { return mul_div(now - origin, hz, NS_PER_S); }
    bool reaches_vblank() const { return vblank_start < vtotal; }
    // The counter steps where the position wraps to line 0, at the end of
    // vblank, not where vblank starts: inside vblank it still holds the
    // frame that blanks.
    uint32_t frames_at(uint64_t now) const
    {
        if (!running || !reaches_vblank())
            return frames;
        return frames + static_cast<uint32_t>(pixels(now) / frame_pixels());
    }
    // The pixel index of the next vblank start after `now`.
    uint64_t next_vblank(uint64_t now) const
    {
        const uint64_t p = pixels(now), first = vblank_start * htotal;
        return p < first ? first : first + ((p - first) / frame_pixels() + 1) * frame_pixels();
    }
    uint64_t time_of(uint64_t pixel) const { return origin + mul_div_up(pixel, NS_PER_S, hz); }
    // The line and pixel the raster is at; a stopped raster holds at 0.
    std::pair<uint64_t, uint64_t> line_pixel(uint64_t now) const
    {
        if (!running)
            return {0, 0};
        const uint64_t q = pixels(now) % frame_pixels();
        return {q / htotal, q % htotal};
    }
};

// An interlaced CRTC scans each frame as two fields of half its lines: its
// raster runs field by field (a vblank each field).
inline void scan_fields(raster& r)
{
    r.vtotal = r.vtotal / 2 ? r.vtotal / 2 : 1;
    r.vblank_start /= 2;
    r.vblank_end /= 2;
}

// The refresh a monitor counts, rounded: frames per second, fields per
// second when interlaced; frame totals in pixels and lines.
inline uint32_t refresh_of(uint64_t hz, uint64_t htotal, uint64_t vtotal, bool interlaced)
{
    const uint64_t pixels = htotal * vtotal, scans = interlaced ? 2 : 1;
    return pixels ? static_cast<uint32_t>((hz * scans + pixels / 2) / pixels) : 0;
}

}  // namespace sim::gpu
