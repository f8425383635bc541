// The UPLL control registers (and the SI chips' VCE PLL): each generation's
// clock code asks for a change
// with the request bit and waits for both acknowledges, which the model gives
// at once (the PLL has nothing to lock to here) unless a test withholds them.
#include "device/uvd_regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/video.h"

namespace sim::gpu {

namespace {

struct upll_plan {
    uint32_t first, last;
    space where;
    uint32_t cntl;
};
// The SI chips with VCE have a second PLL for it behind the SMC pair, with
// the same request and acknowledge bits.
constexpr uint32_t SI_CG_VCEPLL_FUNC_CNTL = 0xC0030600;
constexpr upll_plan PLANS[] = {
    {28, 34, space::mmio, upll::R600_CG_UPLL_FUNC_CNTL.offset},
    {35, 50, space::mmio, upll::RV770_CG_UPLL_FUNC_CNTL.offset},   // the RV7xx and discrete Evergreen/Cayman chips
    {52, 56, space::mmio, upll::SI_CG_UPLL_FUNC_CNTL.offset},
    {52, 55, space::smc, SI_CG_VCEPLL_FUNC_CNTL},
};

}  // namespace

void install_upll(device& d, video_engines::state& s, const bool& withheld)
{
    register_file& r = d.regs();
    for (const upll_plan& p : PLANS) {
        if (d.family() < p.first || d.family() > p.last)
            continue;
        const space where = p.where;
        const uint32_t cntl = p.cntl;
        r.on_write(where, cntl, [&r, &s, where, cntl](uint32_t v) {
            if (upll::UPLL_CTLREQ.get(v) && !upll::UPLL_CTLREQ.get(r.get(where, cntl)))
                s.upll_requests++;
            r.set(where, cntl, v & ~(upll::UPLL_CTLACK.mask() | upll::UPLL_CTLACK2.mask()));
        });
        r.on_read(where, cntl, [&r, where, cntl, &withheld]() {
            const uint32_t v = r.get(where, cntl);
            const bool ack = upll::UPLL_CTLREQ.get(v) && !withheld;
            return v | (ack ? upll::UPLL_CTLACK.mask() | upll::UPLL_CTLACK2.mask() : 0);
        });
    }
}

}  // namespace sim::gpu
