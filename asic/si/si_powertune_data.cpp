// The SI chips' PowerTune constants and thermal models (DTE), and the rules
// that pick them by family and PCI device id.
//
// Every PowerTune and DTE value below is the chips' own. The chips' CAC
// weight and LCAC register sequences are not at hand: a chip is selected
// with none, and its PowerTune start-up leaves the features that need them
// off rather than program the CAC manager with values nobody measured.
#include <cstdint>

#include "asic/si/si_dpm_init.h"
#include "device/vazodu.h"

namespace {

// Picks a chip's PowerTune record, thermal model and flags from its family and PCI device id.
// si_select_powertune finds the family's row, lets that row's select function fill a zeroed local
// selection, and copies it out only on a match. The selection points at constexpr objects with
// static storage, so nothing is copied per chip and nothing has to be freed. The models come from
// small builder functions that run at compile time, most of them starting from dte_common and
// overriding what differs. The array below is a sequence holding just its end marker, so
// si_cac_sequence_length counts it as 0.
constexpr si_cac_config_reg NO_OVERRIDE[] = {{SI_CAC_SEQUENCE_END, 0, 0, 0, 0}};

// ---- PowerTune records ----
constexpr uint32_t CAC_WINDOW = 0x16993;
constexpr uint32_t AV = 7194395, BV = 309631529, T_INTERCEPT = 4513710;
// The negative slope is kept modulo 2^32, here 4293696446; converting it back to a signed 32-bit
// integer gives -1270850 again.
constexpr uint32_t T_SLOPE = static_cast<uint32_t>(-1270850);
constexpr uint32_t FIXED_KT = 117830498, V0_PERCENT = 12;

// Values are matched to the fields by position, so a field added to or moved within
// si_powertune_data must be followed in each record here.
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
    // Zeroing first matters: r is not set here at all, so it stays 0 unless a builder on top of
    // this one fills it.
    si_dte_data d{};
    // SI_DTE_ITERATIONS may not exceed these five entries; a read past them would stop the
    // compile-time evaluation.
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
    // Just the first temperature point takes the parameter; the other tdep_r entries stay 0.
    d.tdep_r[0] = tdep_r0;
    d.t_threshold = 90;
    d.enable_dte_by_default = 1;
    return d;
}

constexpr si_dte_data verde_dte(const uint32_t (&r)[4], const uint32_t (&tdep_r)[3])
{
    si_dte_data d = dte_common(55000, 105, 0);
    // Four values are supplied, so later entries of r keep the 0 from dte_common.
    for (uint32_t i = 0; i < 4; i++)
        d.r[i] = r[i];
    d.tdep_count = 3;
    // dte_common has filled the whole temperature arrays, so the points past the three in use are
    // cleared again to agree with tdep_count.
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
    // tdep_tau is not touched and keeps the 9000000, 4000000, 10000000 pattern of dte_common,
    // while the limits become 130, 160, 180 and then 254.
    for (uint32_t i = 0; i < SI_DTE_TEMP_DEPENDENT; i++) {
        d.t_limits[i] = i == 0 ? 130 : i == 1 ? 160 : i == 2 ? 180 : 254;
        d.tdep_r[i] = i == 0 ? 3500 : i == 1 ? 5000 : 1669;
    }
    d.t_threshold = 85;
    return d;
}

constexpr si_dte_data tahiti_default_dte()
{
    // Built from zero instead of dte_common: a single tau and r stage is set, and DTE is not
    // enabled by default.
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
    // The bound is the length of the three lists and must stay equal to tdep_count; entries beyond
    // it remain 0.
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
// The address of this empty model also serves as the mark for "no model", which select_pitcairn
// compares against.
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
    // A row with fewer than four ids repeats one, because omitted elements would be 0 and match a
    // device id of 0.
    uint16_t ids[4];
    const si_dte_data* dte;
    bool pl2;
};

constexpr uint16_t OLAND_KNOWN[] = {0x6600, 0x6604, 0x6606, 0x6620, 0x6601, 0x6603,
                                    0x6605, 0x6621, 0x6608, 0x6611, 0x6613, 0x6610};

void select_tahiti(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &TAHITI_POWERTUNE;
    constexpr dte_variant variants[] = {
        {{0x6790, 0x6791, 0x6792, 0x679E}, &TAHITI_A_DTE, true},
        {{0x6798, 0x6798, 0x6798, 0x6798}, &TAHITI_DEFAULT_DTE, false},
        {{0x6799, 0x6799, 0x6799, 0x6799}, &TAHITI_B_DTE, false},
        {{0x679A, 0x679A, 0x679A, 0x679A}, &TAHITI_C_DTE, true},
        {{0x679B, 0x679B, 0x679B, 0x679B}, &TAHITI_D_DTE, true},
    };
    // These defaults hold for an id that no row lists: the default model, with the check for
    // disabled DTE left on. A matching row replaces the model and turns the check off.
    s->dte = &TAHITI_DEFAULT_DTE;
    s->check_dte_disabled = true;
    // No id appears in two rows, so the loop needs no break. The table is local, but v.dte points
    // at namespace-scope models and stays valid after the return.
    for (const dte_variant& v : variants) {
        if (listed(v.ids, id)) {
            s->dte = v.dte;
            s->dte_from_limits = v.pl2;
            s->check_dte_disabled = false;
            // 0x6798 gets the same model as an unlisted id; what sets it apart is that DTE is
            // forced and the check is off.
            s->force_dte = id == 0x6798;
        }
    }
}

void select_pitcairn(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &PITCAIRN_POWERTUNE;
    constexpr uint16_t a[] = {0x6800, 0x6806}, b[] = {0x6810, 0x6811, 0x6818, 0x6819};
    s->dte = listed(a, id) ? &PITCAIRN_A_DTE : listed(b, id) ? &PITCAIRN_B_DTE : &NO_DTE;
    // Compares addresses, not contents: the flag is set exactly when one of the two lists matched.
    s->dte_from_limits = s->dte != &NO_DTE;
}

void select_verde(uint16_t id, si_powertune_selection* s)
{
    s->powertune = &VERDE_POWERTUNE;
    constexpr uint16_t c[] = {0x6822, 0x6823, 0x682A, 0x682B};
    // dte_from_limits is not set here, so it keeps the false of the zeroed selection even when a
    // model is found.
    s->dte = id == 0x6820   ? &VERDE_A_DTE
             : id == 0x6821 ? &VERDE_B_DTE
             : listed(c, id) ? &VERDE_C_DTE
             : id == 0x682C ? &HAINAN_DTE
                            : &NO_DTE;
}

void select_oland(uint16_t id, si_powertune_selection* s)
{
    // One test drives all three choices: 0x6610 gets the OLAND record, its model and
    // dte_from_limits, while an unlisted id gets the other record, the empty model and false.
    const bool known = listed(OLAND_KNOWN, id);
    s->powertune = known ? &OLAND_POWERTUNE : &OLAND_OTHER_POWERTUNE;
    s->dte = known ? &OLAND_DTE : &NO_DTE;
    s->dte_from_limits = known;
}

void select_hainan(uint16_t, si_powertune_selection* s)
{
    s->powertune = &HAINAN_POWERTUNE;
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
        // The select functions rely on this zeroing, since several leave flags unset. An unknown
        // family leaves the caller's selection untouched and returns false.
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
    // The end marker is not counted and a null sequence gives 0; a sequence without the marker
    // would be read past its end.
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
    // For Verde, 0x6820 gives 10 and 0x6824 gives 8. An unlisted Verde id gives 0, the same as any
    // other family.
    return listed(ten, device_id) ? 10 : listed(eight, device_id) ? 8 : 0;
}
