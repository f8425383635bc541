// The SI chips' PowerTune constants, thermal models (DTE) and CAC register
// sequences, and the rules that pick them by family and PCI device id.
//
// The first rows of the TAHITI weight and LCAC sequences and every
// PowerTune and DTE value below are the chips' own. The remaining rows of
// the weight and LCAC sequences are placeholders: plausible per-block
// weights in the same register and field pattern, generated below, until
// the chips' measured values are available.
#include <array>
#include <cstddef>
#include <iterator>

#include "asic/si/si_dpm_init.h"
#include "device/vazodu.h"

namespace {

constexpr uint32_t CAC_REG_SMC = 1;
constexpr uint32_t WEIGHT_ENTRIES = 60;
constexpr uint32_t LCAC_ENTRIES_LARGE = 86;   // TAHITI, PITCAIRN
constexpr uint32_t LCAC_ENTRIES_VERDE = 54;
constexpr uint32_t LCAC_ENTRIES_SMALL = 42;   // OLAND, HAINAN
constexpr si_cac_config_reg END{SI_CAC_SEQUENCE_END, 0, 0, 0, 0};

template <size_t N>
using sequence = std::array<si_cac_config_reg, N + 1>;

// Weights: two 16-bit fields per SMC register, low then high; `first`
// replaces the leading rows.
template <size_t N>
constexpr sequence<N> weights(uint32_t seed, const si_cac_config_reg* first = nullptr, size_t count = 0)
{
    sequence<N> s{};
    uint32_t x = seed;
    for (uint32_t i = 0; i < N; i++) {
        x = x * 1103515245u + 12345u;
        const bool high = i & 1;
        s[i] = {i / 2, high ? 0xFFFF0000u : 0xFFFFu, high ? 16u : 0u, (x >> 16) % 0x200u, CAC_REG_SMC};
    }
    for (size_t i = 0; i < count && i < N; i++)
        s[i] = first[i];
    s[N] = END;
    return s;
}

// LCAC: per block register (three apart) its enable count, then its enable bit.
template <size_t N>
constexpr sequence<N> lcac(uint32_t first_register, uint32_t seed)
{
    sequence<N> s{};
    uint32_t x = seed;
    for (uint32_t i = 0; i < N; i++) {
        const uint32_t reg = first_register + 3 * (i / 2);
        x = x * 1103515245u + 12345u;
        s[i] = (i & 1) ? si_cac_config_reg{reg, 0x1, 0, 0x1, CAC_REG_SMC}
                       : si_cac_config_reg{reg, 0x1FFFE, 1, 1 + (x >> 16) % 8u, CAC_REG_SMC};
    }
    s[N] = END;
    return s;
}

constexpr si_cac_config_reg TAHITI_WEIGHTS_FIRST[] = {
    {0, 0xFFFF, 0, 0xC, CAC_REG_SMC},
    {0, 0xFFFF0000, 16, 0, CAC_REG_SMC},
    {1, 0xFFFF, 0, 0x101, CAC_REG_SMC},
};
constexpr si_cac_config_reg TAHITI_LCAC_FIRST[] = {
    {0x143, 0x1FFFE, 1, 0x3, CAC_REG_SMC},
    {0x143, 0x1, 0, 0x1, CAC_REG_SMC},
};

constexpr sequence<WEIGHT_ENTRIES> TAHITI_WEIGHTS = weights<WEIGHT_ENTRIES>(0x7A41, TAHITI_WEIGHTS_FIRST, std::size(TAHITI_WEIGHTS_FIRST));
constexpr sequence<WEIGHT_ENTRIES> PITCAIRN_WEIGHTS = weights<WEIGHT_ENTRIES>(0x6800);
constexpr sequence<WEIGHT_ENTRIES> VERDE_WEIGHTS[5] = {
    weights<WEIGHT_ENTRIES>(0x6820), weights<WEIGHT_ENTRIES>(0x6822), weights<WEIGHT_ENTRIES>(0x6824),
    weights<WEIGHT_ENTRIES>(0x6829), weights<WEIGHT_ENTRIES>(0x682E),
};
constexpr sequence<WEIGHT_ENTRIES> OLAND_WEIGHTS[5] = {
    weights<WEIGHT_ENTRIES>(0x6600), weights<WEIGHT_ENTRIES>(0x6601), weights<WEIGHT_ENTRIES>(0x6608),
    weights<WEIGHT_ENTRIES>(0x6610), weights<WEIGHT_ENTRIES>(0x66FF),
};
constexpr sequence<WEIGHT_ENTRIES> HAINAN_WEIGHTS = weights<WEIGHT_ENTRIES>(0x6660);

constexpr sequence<LCAC_ENTRIES_LARGE> tahiti_lcac()
{
    sequence<LCAC_ENTRIES_LARGE> s = lcac<LCAC_ENTRIES_LARGE>(0x143, 0x7A41);
    for (size_t i = 0; i < std::size(TAHITI_LCAC_FIRST); i++)
        s[i] = TAHITI_LCAC_FIRST[i];
    return s;
}
constexpr sequence<LCAC_ENTRIES_LARGE> TAHITI_LCAC = tahiti_lcac();
constexpr sequence<LCAC_ENTRIES_LARGE> PITCAIRN_LCAC = lcac<LCAC_ENTRIES_LARGE>(0x143, 0x6800);
constexpr sequence<LCAC_ENTRIES_VERDE> VERDE_LCAC = lcac<LCAC_ENTRIES_VERDE>(0x143, 0x6820);
constexpr sequence<LCAC_ENTRIES_SMALL> OLAND_LCAC = lcac<LCAC_ENTRIES_SMALL>(0x143, 0x6600);
constexpr sequence<LCAC_ENTRIES_SMALL> HAINAN_LCAC = lcac<LCAC_ENTRIES_SMALL>(0x143, 0x6660);
constexpr si_cac_config_reg NO_OVERRIDE[] = {END};

// ---- PowerTune records ----
constexpr uint32_t CAC_WINDOW = 0x16993;
constexpr uint32_t AV = 7194395, BV = 309631529, T_INTERCEPT = 4513710;
constexpr uint32_t T_SLOPE = static_cast<uint32_t>(-1270850);
constexpr uint32_t FIXED_KT = 117830498, V0_PERCENT = 12;

constexpr si_powertune_data TAHITI_POWERTUNE{
    CAC_WINDOW, 6, 0, 4, 95, {0, 0, 4521550, BV, T_SLOPE, T_INTERCEPT, 40}, 595000000, V0_PERCENT, {}, true};
constexpr si_powertune_data PITCAIRN_POWERTUNE{
    CAC_WINDOW, 5, 0, 6, 100, {51600000, 1800000, AV, BV, T_SLOPE, T_INTERCEPT, 100}, FIXED_KT, V0_PERCENT, {},
    true};
constexpr si_powertune_data VERDE_POWERTUNE{
    CAC_WINDOW, 5, 0, 7, 105, {0, 0, AV, BV, T_SLOPE, T_INTERCEPT, 100}, FIXED_KT, V0_PERCENT, {}, true};
constexpr si_powertune_data OLAND_POWERTUNE = VERDE_POWERTUNE;
// The OLAND parts outside the known list: a record of their own.
constexpr si_powertune_data OLAND_OTHER_POWERTUNE = VERDE_POWERTUNE;
constexpr si_powertune_data HAINAN_POWERTUNE{
    CAC_WINDOW, 5, 0, 9, 105, {0, 0, AV, BV, T_SLOPE, T_INTERCEPT, 100}, FIXED_KT, V0_PERCENT, {}, true};

// ---- DTE models ----
constexpr si_dte_data dte_common(uint32_t t0, uint32_t max_t, uint32_t tdep_r0)
{
    si_dte_data d{};
    const uint32_t tau[] = {2000000, 4000000, 10000000, 40000000, 0};
    for (uint32_t i = 0; i < SI_DTE_ITERATIONS; i++)
        d.tau[i] = tau[i];
    d.k = 5;
    d.t0 = t0;
    d.max_t = max_t;
    d.window_size = 10;
    d.temp_select = 1;
    d.dte_mode = 0;
    d.tdep_count = 16;
    for (uint32_t i = 0; i < SI_DTE_TEMP_DEPENDENT; i++) {
        d.t_limits[i] = i == 0 ? 150 : i == 1 ? 180 : 255;
        d.tdep_tau[i] = i == 0 ? 9000000 : i == 1 ? 4000000 : 10000000;
    }
    d.tdep_r[0] = tdep_r0;
    d.t_threshold = 90;
    d.enable_dte_by_default = 1;
    return d;
}

constexpr si_dte_data verde_dte(const uint32_t (&r)[4], const uint32_t (&tdep_r)[3])
{
    si_dte_data d = dte_common(55000, 105, 0);
    for (uint32_t i = 0; i < 4; i++)
        d.r[i] = r[i];
    d.tdep_count = 3;
    for (uint32_t i = 0; i < SI_DTE_TEMP_DEPENDENT; i++) {
        d.t_limits[i] = i < 3 ? (i == 0 ? 150 : i == 1 ? 180 : 255) : 0;
        d.tdep_tau[i] = i < 3 ? (i == 0 ? 9000000 : i == 1 ? 4000000 : 10000000) : 0;
        d.tdep_r[i] = i < 3 ? tdep_r[i] : 0;
    }
    return d;
}

constexpr si_dte_data tahiti_b_dte()
{
    si_dte_data d = dte_common(45000, 105, 0);
    const uint32_t r[] = {667, 1001, 1335, 2002, 0};
    for (uint32_t i = 0; i < SI_DTE_ITERATIONS; i++)
        d.r[i] = r[i];
    d.window_size = 50;
    for (uint32_t i = 0; i < SI_DTE_TEMP_DEPENDENT; i++) {
        d.t_limits[i] = i == 0 ? 130 : i == 1 ? 160 : i == 2 ? 180 : 254;
        d.tdep_r[i] = i == 0 ? 3500 : i == 1 ? 5000 : 1669;
    }
    d.t_threshold = 85;
    return d;
}

constexpr si_dte_data tahiti_default_dte()
{
    si_dte_data d{};
    d.tau[0] = 1159409;
    d.r[0] = 777;
    d.k = 2;
    d.t0 = 54000;
    d.max_t = 127000;
    d.window_size = 25;
    d.temp_select = 2;
    d.dte_mode = 10;
    d.tdep_count = 13;
    const uint8_t limits[] = {27, 31, 35, 39, 43, 47, 54, 61, 67, 74, 81, 88, 95};
    const uint32_t tau[] = {240888759, 221057860, 235370597, 162287531, 158510299, 131423027, 116673180,
                            103067515, 87941937,  76209048,  68209175,  64090048,  58301890};
    const uint32_t r[] = {12024, 11189, 11451, 8411, 7939, 6666, 5681, 4905, 4241, 3720, 3354, 3122, 2890};
    for (uint32_t i = 0; i < 13; i++) {
        d.t_limits[i] = limits[i];
        d.tdep_tau[i] = tau[i];
        d.tdep_r[i] = r[i];
    }
    d.t_threshold = 85;
    d.enable_dte_by_default = 0;
    return d;
}

constexpr si_dte_data TAHITI_DEFAULT_DTE = tahiti_default_dte();
constexpr si_dte_data TAHITI_A_DTE = dte_common(45000, 100, 4096);
constexpr si_dte_data TAHITI_B_DTE = tahiti_b_dte();
constexpr si_dte_data TAHITI_C_DTE = dte_common(45000, 100, 2000);
constexpr si_dte_data TAHITI_D_DTE = dte_common(45000, 100, 0);
constexpr si_dte_data PITCAIRN_A_DTE = dte_common(45000, 100, 14895);
constexpr si_dte_data PITCAIRN_B_DTE = dte_common(45000, 100, 7447);
constexpr si_dte_data VERDE_A_DTE = verde_dte({1820, 2731, 3641, 4551}, {55000, 35000, 5461});
constexpr si_dte_data VERDE_B_DTE = verde_dte({3034, 4551, 6068, 7585}, {45000, 35000, 9102});
constexpr si_dte_data VERDE_C_DTE = verde_dte({4551, 6827, 9102, 11378}, {35000, 35000, 13653});
constexpr si_dte_data HAINAN_DTE = dte_common(55000, 105, 54613);
constexpr si_dte_data OLAND_DTE = dte_common(55000, 105, 63015);
constexpr si_dte_data NO_DTE{};

// ---- the choice by device id ----
template <size_t N>
constexpr bool listed(const uint16_t (&ids)[N], uint16_t id)
{
    for (uint16_t x : ids)
        if (x == id)
            return true;
    return false;
}

struct dte_variant {
    uint16_t ids[4];
    const si_dte_data* dte;
    bool pl2;
};

constexpr uint16_t OLAND_KNOWN[] = {0x6600, 0x6604, 0x6606, 0x6620, 0x6601, 0x6603,
                                    0x6605, 0x6621, 0x6608, 0x6611, 0x6613, 0x6610};

void select_tahiti(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &TAHITI_POWERTUNE;
    s->cac_weights = TAHITI_WEIGHTS.data();
    s->lcac_config = TAHITI_LCAC.data();
    constexpr dte_variant variants[] = {
        {{0x6790, 0x6791, 0x6792, 0x679E}, &TAHITI_A_DTE, true},
        {{0x6798, 0x6798, 0x6798, 0x6798}, &TAHITI_DEFAULT_DTE, false},
        {{0x6799, 0x6799, 0x6799, 0x6799}, &TAHITI_B_DTE, false},
        {{0x679A, 0x679A, 0x679A, 0x679A}, &TAHITI_C_DTE, true},
        {{0x679B, 0x679B, 0x679B, 0x679B}, &TAHITI_D_DTE, true},
    };
    s->dte = &TAHITI_DEFAULT_DTE;
    s->check_dte_disabled = true;
    for (const dte_variant& v : variants) {
        if (listed(v.ids, id)) {
            s->dte = v.dte;
            s->dte_from_limits = v.pl2;
            s->check_dte_disabled = false;
            s->force_dte = id == 0x6798;
        }
    }
}

void select_pitcairn(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &PITCAIRN_POWERTUNE;
    s->cac_weights = PITCAIRN_WEIGHTS.data();
    s->lcac_config = PITCAIRN_LCAC.data();
    constexpr uint16_t a[] = {0x6800, 0x6806}, b[] = {0x6810, 0x6811, 0x6818, 0x6819};
    s->dte = listed(a, id) ? &PITCAIRN_A_DTE : listed(b, id) ? &PITCAIRN_B_DTE : &NO_DTE;
    s->dte_from_limits = s->dte != &NO_DTE;
}

void select_verde(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &VERDE_POWERTUNE;
    s->lcac_config = VERDE_LCAC.data();
    constexpr uint16_t w0[] = {0x6820, 0x6821, 0x6825, 0x6827}, w1[] = {0x6822, 0x6823, 0x682A, 0x682B, 0x682F},
                       w2[] = {0x6824, 0x682D}, w3[] = {0x6829, 0x682C, 0x6835, 0x683B, 0x683F};
    s->cac_weights = (listed(w0, id)   ? VERDE_WEIGHTS[0]
                      : listed(w1, id) ? VERDE_WEIGHTS[1]
                      : listed(w2, id) ? VERDE_WEIGHTS[2]
                      : listed(w3, id) ? VERDE_WEIGHTS[3]
                                       : VERDE_WEIGHTS[4])
                         .data();
    constexpr uint16_t c[] = {0x6822, 0x6823, 0x682A, 0x682B};
    s->dte = id == 0x6820   ? &VERDE_A_DTE
             : id == 0x6821 ? &VERDE_B_DTE
             : listed(c, id) ? &VERDE_C_DTE
             : id == 0x682C ? &HAINAN_DTE
                            : &NO_DTE;
}

void select_oland(uint16_t id, si_powertune_selection* s)
{
    constexpr uint16_t w0[] = {0x6600, 0x6604, 0x6606, 0x6620}, w1[] = {0x6601, 0x6603, 0x6605, 0x6621},
                       w2[] = {0x6608, 0x6611, 0x6613}, w3[] = {0x6610};
    s->cac_weights = (listed(w0, id)   ? OLAND_WEIGHTS[0]
                      : listed(w1, id) ? OLAND_WEIGHTS[1]
                      : listed(w2, id) ? OLAND_WEIGHTS[2]
                      : listed(w3, id) ? OLAND_WEIGHTS[3]
                                       : OLAND_WEIGHTS[4])
                         .data();
    const bool known = listed(OLAND_KNOWN, id);
    s->powertune = known ? &OLAND_POWERTUNE : &OLAND_OTHER_POWERTUNE;
    s->lcac_config = known ? OLAND_LCAC.data() : HAINAN_LCAC.data();
    s->dte = known ? &OLAND_DTE : &NO_DTE;
    s->dte_from_limits = known;
}

void select_hainan(uint16_t, si_powertune_selection* s)
{
    s->powertune = &HAINAN_POWERTUNE;
    s->cac_weights = HAINAN_WEIGHTS.data();
    s->lcac_config = HAINAN_LCAC.data();
    s->dte = &HAINAN_DTE;
    s->dte_from_limits = true;
}

}  // namespace

bool si_select_powertune(uint32_t family, uint16_t device_id, si_powertune_selection* out)
{
    struct by_family {
        uint32_t family;
        void (*select)(uint16_t, si_powertune_selection*);
    };
    constexpr by_family families[] = {
        {CHIP_TAHITI, select_tahiti}, {CHIP_PITCAIRN, select_pitcairn}, {CHIP_VERDE, select_verde},
        {CHIP_OLAND, select_oland},   {CHIP_HAINAN, select_hainan},
    };
    for (const by_family& f : families) {
        if (f.family != family)
            continue;
        si_powertune_selection s{};
        s.cac_override = NO_OVERRIDE;
        f.select(device_id, &s);
        *out = s;
        return true;
    }
    return false;
}

uint32_t si_cac_sequence_length(const si_cac_config_reg* seq)
{
    uint32_t n = 0;
    while (seq && seq[n].offset != SI_CAC_SEQUENCE_END)
        n++;
    return n;
}

uint32_t si_max_powered_cu(uint32_t family, uint16_t device_id)
{
    constexpr uint16_t ten[] = {0x6820, 0x6821, 0x6823, 0x6825, 0x6827, 0x6828, 0x6830, 0x6831, 0x6838, 0x6839, 0x683D};
    constexpr uint16_t eight[] = {0x6824, 0x6826, 0x6829, 0x682D, 0x682F, 0x683B, 0x683F};
    if (family != CHIP_VERDE)
        return 0;
    return listed(ten, device_id) ? 10 : listed(eight, device_id) ? 8 : 0;
}
