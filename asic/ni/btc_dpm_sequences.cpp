// The clock-gating register sequences of BARTS, TURKS, CAICOS and CAYMAN: the
// defaults applied before DPM starts and the switches of graphics and
// medium-grain clock gating. Rows this driver carries no measured values for
// keep their place in the sequence but select no bits, so they leave the
// register as it was.
#include "asic/ni/btc_dpm.h"

#include <array>

#include "device/vazodu.h"

namespace {

constexpr uint32_t ALL = 0xFFFFFFFF;
constexpr uint32_t CG_IND_ADDR = 0x8F8, CG_IND_DATA = 0x8FC;
constexpr uint32_t GRBM_GFX_INDEX = 0x802C, CGTS_SM_CTRL = 0x9150, CG_CGTT_LOCAL = 0x644;

// A sequence of N rows: `head` first, `tail` last, rows between select no
// bits of `filler`.
template <size_t N, size_t H, size_t T>
constexpr std::array<btc_reg_write, N> sequence(const btc_reg_write (&head)[H], const btc_reg_write (&tail)[T],
                                                uint32_t filler)
{
    static_assert(H + T <= N);
    std::array<btc_reg_write, N> s{};
    for (size_t i = 0; i < N; i++)
        s[i] = {filler, 0, 0};
    for (size_t i = 0; i < H; i++)
        s[i] = head[i];
    for (size_t i = 0; i < T; i++)
        s[N - T + i] = tail[i];
    return s;
}

constexpr btc_reg_write NONE[1] = {{GRBM_GFX_INDEX, 0, 0}};
// The graphics defaults open the clock-gating index and data pair at index
// 0x10; no values are known for the indirect registers after it.
constexpr btc_reg_write CG_DEFAULT_HEAD[] = {{CG_IND_ADDR, 0x10, ALL}, {CG_IND_DATA, 0, ALL}, {CG_IND_ADDR, 0x11, ALL}};
constexpr btc_reg_write MGCG_DEFAULT_HEAD[] = {
    {GRBM_GFX_INDEX, 0xC0000000, ALL}, {0x5448, 0x100, ALL}, {0x55E4, 0x600100, ALL}};
constexpr btc_reg_write BARTS_CG_ON_HEAD[] = {{CG_CGTT_LOCAL, 0xF7892, 0x1F4080}};
constexpr btc_reg_write BARTS_CG_OFF_TAIL[] = {{CG_CGTT_LOCAL, 0xF3812, 0x1F4180}};
constexpr btc_reg_write BARTS_MGCG_ON_TAIL[] = {{CGTS_SM_CTRL, 0x81944000, ALL}};
constexpr btc_reg_write BARTS_MGCG_OFF_TAIL[] = {{CGTS_SM_CTRL, 0x600000, ALL}};

constexpr auto CG_DEFAULTS = sequence<48>(CG_DEFAULT_HEAD, NONE, CG_IND_ADDR);
constexpr auto BARTS_MGCG_DEFAULTS = sequence<144>(MGCG_DEFAULT_HEAD, NONE, GRBM_GFX_INDEX);
constexpr auto TURKS_MGCG_DEFAULTS = sequence<95>(MGCG_DEFAULT_HEAD, NONE, GRBM_GFX_INDEX);
constexpr auto CAICOS_MGCG_DEFAULTS = sequence<75>(MGCG_DEFAULT_HEAD, NONE, GRBM_GFX_INDEX);
constexpr auto CAYMAN_MGCG_DEFAULTS = sequence<200>(MGCG_DEFAULT_HEAD, NONE, GRBM_GFX_INDEX);
constexpr auto BARTS_CG_ON = sequence<49>(BARTS_CG_ON_HEAD, NONE, CG_CGTT_LOCAL);
constexpr auto BARTS_CG_OFF = sequence<50>(NONE, BARTS_CG_OFF_TAIL, CG_CGTT_LOCAL);
constexpr auto BARTS_MGCG_ON = sequence<10>(NONE, BARTS_MGCG_ON_TAIL, CGTS_SM_CTRL);
constexpr auto BARTS_MGCG_OFF = sequence<10>(NONE, BARTS_MGCG_OFF_TAIL, CGTS_SM_CTRL);
constexpr auto OTHER_CG_ON = sequence<49>(NONE, NONE, CG_CGTT_LOCAL);
constexpr auto OTHER_CG_OFF = sequence<50>(NONE, NONE, CG_CGTT_LOCAL);
constexpr auto OTHER_MGCG_SWITCH = sequence<10>(NONE, NONE, CGTS_SM_CTRL);

template <size_t N>
constexpr btc_reg_sequence view(const std::array<btc_reg_write, N>& s)
{
    return {s.data(), uint32_t(N)};
}

}  // namespace

btc_reg_sequence btc_clock_gating_sequence(uint32_t family, btc_cg_sequence which)
{
    const bool barts = family == CHIP_BARTS;
    switch (which) {
    case btc_cg_sequence::cg_defaults:
        return view(CG_DEFAULTS);
    case btc_cg_sequence::mgcg_defaults:
        return family == CHIP_TURKS    ? view(TURKS_MGCG_DEFAULTS)
               : family == CHIP_CAICOS ? view(CAICOS_MGCG_DEFAULTS)
               : family == CHIP_CAYMAN ? view(CAYMAN_MGCG_DEFAULTS)
                                       : view(BARTS_MGCG_DEFAULTS);
    case btc_cg_sequence::cg_on:
        return barts ? view(BARTS_CG_ON) : view(OTHER_CG_ON);
    case btc_cg_sequence::cg_off:
        return barts ? view(BARTS_CG_OFF) : view(OTHER_CG_OFF);
    case btc_cg_sequence::mgcg_on:
        return barts ? view(BARTS_MGCG_ON) : view(OTHER_MGCG_SWITCH);
    case btc_cg_sequence::mgcg_off:
        return barts ? view(BARTS_MGCG_OFF) : view(OTHER_MGCG_SWITCH);
    }
    return {nullptr, 0};
}

bool btc_clock_gating_known(uint32_t family)
{
    // Every row of TURKS's, CAICOS's and CAYMAN's on and off sequences is a
    // placeholder: applying them would gate nothing, and their defaults
    // would be applied for a feature that never comes on.
    return family != CHIP_TURKS && family != CHIP_CAICOS && family != CHIP_CAYMAN;
}

void btc_apply_clock_gating_sequence(vazodu_device* rdev, btc_cg_sequence which)
{
    const btc_reg_sequence s = btc_clock_gating_sequence(rdev->family, which);
    btc_apply_register_sequence(rdev, s.rows, s.count);
}
