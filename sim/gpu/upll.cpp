// The UPLL control registers: each generation's clock code asks for a change
// with the request bit and waits for both acknowledges, which the model gives
// at once (the PLL has nothing to lock to here) unless a test withholds them.
#include "device/uvd_regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/video.h"

namespace sim::gpu {

namespace {

struct upll_plan {
    uint32_t first, last;
    reg32 cntl;
};
constexpr upll_plan PLANS[] = {
    {28, 34, upll::R600_CG_UPLL_FUNC_CNTL},
    {35, 50, upll::RV770_CG_UPLL_FUNC_CNTL},   // the RV7xx and discrete Evergreen/Cayman chips
    {52, 56, upll::SI_CG_UPLL_FUNC_CNTL},
};

}  // namespace

void install_upll(device& d, video_engines::state& s, const bool& withheld)
{
    register_file& r = d.regs();
    for (const upll_plan& p : PLANS) {
        if (d.family() < p.first || d.family() > p.last)
            continue;
        const reg32 cntl = p.cntl;
        r.on_write(cntl, [&r, &s, cntl](uint32_t v) {
            if (upll::UPLL_CTLREQ.get(v) && !upll::UPLL_CTLREQ.get(r.get(cntl)))
                s.upll_requests++;
            r.set(cntl, v & ~(upll::UPLL_CTLACK.mask() | upll::UPLL_CTLACK2.mask()));
        });
        r.on_read(cntl, [&r, cntl, &withheld]() {
            const uint32_t v = r.get(cntl);
            const bool ack = upll::UPLL_CTLREQ.get(v) && !withheld;
            return v | (ack ? upll::UPLL_CTLACK.mask() | upll::UPLL_CTLACK2.mask() : 0);
        });
    }
}

}  // namespace sim::gpu
