// The display scaler's TV set of the RV515 class: fixed settings and the
// filter coefficients of its four tables, whatever the mode.
#include "asic/r100/rv515.h"

#include "asic/common/rv515_regs.h"
#include "display/atombios_crtc.h"
#include "display/vazodu_mode.h"

using namespace rv515;

namespace {

// Loads one fixed scaler set-up for TV output on the CRTC it is given. rv515_force_tv_scaler first
// writes the control registers listed here, then walks the coefficient tables by table, phase and
// word, sending each value through an index and data register pair. Nothing is computed from the
// mode, and the device keeps no record of the call.
constexpr struct {
    reg32 reg;
    uint32_t value;
} TV_SCALER_SETUP[] = {
    {SCL_BYPASS_CONTROL, 0},
    {SCL_TAP_CONTROL, 0x705},
    {SCL_MANUAL_REPLICATE_CONTROL, 0x10001},
    {SCL_AUTOMATIC_MODE_CONTROL, 0},
    {SCL_HORZ_FILTER_CONTROL, 0},
    {SCL_VERT_FILTER_CONTROL, 0},
    {SCL_DITHER_CONTROL, 0},
};

// By table and phase; the words past a table's count are not written.
using coef_phase = uint32_t[SCL_COEF_MAX_WORDS];
// Each phase has room for the longest table's words. Shorter rows are filled up with zeros by the
// language, and SCL_COEF_WORDS tells the loop where the real values end, so it must be kept in
// step with these rows.
constexpr coef_phase TV_SCALER_COEFS[SCL_COEF_TABLES][SCL_COEF_PHASES] = {
    {
        {0x841880A8, 0x84208680, 0xBFF880B0},
        {0x83D88088, 0x84608680, 0xBFF080D0},
        {0x83988068, 0x84A08680, 0xBFF080F8},
        {0x83588058, 0x84E08660, 0xBFF88120},
        {0x83188040, 0x85008660, 0xBFF88150},
        {0x82D88030, 0x85408640, 0xBFF88180},
        {0x82A08018, 0x85808620, 0xBFF081B8},
        {0x82608010, 0x85A08600, 0x800081F0},
        {0x8228BFF8, 0x85E085E0, 0xBFF88228},
    },
    {
        {0x82A8BF00, 0x82A08CC0, 0x8008BEF8},
        {0x81F0BF28, 0x83608CA0, 0x8018BED0},
        {0x8148BF38, 0x84408C80, 0x8008BEB8},
        {0x80B0BF78, 0x85008C20, 0x8020BEA0},
        {0x8028BF90, 0x85E08BC0, 0x8018BE90},
        {0xBFB8BFB0, 0x86C08B40, 0x8010BE90},
        {0xBF58BFC8, 0x87A08AA0, 0x8010BE98},
        {0xBF10BFF0, 0x886089E0, 0x8018BEB0},
        {0xBED8BFE8, 0x89408940, 0xBFE8BED8},
    },
    {
        {0x80008000, 0x90008000, 0x80008000, 0x80008000},
        {0x80108000, 0x8FE0BF70, 0xBFE880C0, 0x80008000},
        {0x8018BFF8, 0x8F80BF08, 0xBFD081A0, 0xBFF88000},
        {0x80188000, 0x8EE0BEC0, 0xBFB082A0, 0x80008000},
        {0x80188000, 0x8E00BEA0, 0xBF8883C0, 0x80008000},
        {0x80188000, 0x8D00BE90, 0xBF588500, 0x80008008},
        {0x80188000, 0x8BC0BE98, 0xBF308660, 0x80008008},
        {0x80108000, 0x8A80BEB0, 0xBF0087C0, 0x80008008},
        {0x80108000, 0x8920BED0, 0xBED08920, 0x80008010},
    },
    {
        {0x90008000, 0x80008000},
        {0x8FE0BF90, 0xBFF880A0},
        {0x8F60BF40, 0xBFE88180},
        {0x8EC0BF00, 0xBFC88280},
        {0x8DE0BEE0, 0xBFA083A0},
        {0x8CE0BED0, 0xBF7884E0},
        {0x8BA0BED8, 0xBF508640},
        {0x8A60BEE8, 0xBF2087A0},
        {0x8900BF00, 0xBF008900},
    },
};

}  // namespace

// Only the mode set writes these registers, so the index/data pairs need no
// lock.
void rv515_force_tv_scaler(vazodu_device* rdev, vazodu_crtc* crtc)
{
    // The offset moves each register address to this CRTC's copy, so the same tables serve
    // whichever CRTC is passed.
    const uint32_t o = crtc->crtc_offset;
    for (const auto& w : TV_SCALER_SETUP)
        wreg(rdev, w.reg.at(o), w.value);
    for (uint32_t table = 0; table < SCL_COEF_TABLES; table++) {
        for (uint32_t phase = 0; phase < SCL_COEF_PHASES; phase++) {
            for (uint32_t word = 0; word < SCL_COEF_WORDS[table]; word++) {
                // The select write must come right before its data write, since it names the slot
                // that the data goes to. For example, table 3, phase 1, word 0 is selected and
                // then receives 0x8FE0BF90.
                wreg(rdev, SCL_COEF_RAM_SELECT.at(o),
                     SCL_COEF_TABLE.make(table) | SCL_COEF_PHASE.make(phase) | SCL_COEF_WORD.make(word));
                wreg(rdev, SCL_COEF_RAM_DATA.at(o), TV_SCALER_COEFS[table][phase][word]);
            }
        }
    }
}
