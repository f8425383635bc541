// CVT and GTF against two independent generators (xcvt's `cvt` and
// `edid-decode --cvt/--gtf`), the documented reference values, and the
// command-line mode grammar.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/drm/modeset/drm_cmdline_mode.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;

// Pixel clock in kHz, then display size, sync start, sync end and total for each direction. The
// flags hold only the sync polarities.
struct timing {
    int clock, h[4], v[4];
    uint32_t flags;
};

// Compares the eight counts and the four sync polarity bits, the low four bits of flags. The clock
// is left to the callers, because the GTF comparison allows it a tolerance.
bool same_timings(const drm_display_mode* m, const timing& t)
{
    return m->hdisplay == t.h[0] && m->hsync_start == t.h[1] && m->hsync_end == t.h[2] && m->htotal == t.h[3] &&
           m->vdisplay == t.v[0] && m->vsync_start == t.v[1] && m->vsync_end == t.v[2] && m->vtotal == t.v[3] &&
           (m->flags & 0xf) == t.flags;
}

std::string describe(const drm_display_mode* m)
{
    // The flags are printed whole here, although same_timings compares only their low four bits.
    std::ostringstream s;
    s << m->clock << " " << m->hdisplay << " " << m->hsync_start << " " << m->hsync_end << " " << m->htotal << " "
      << m->vdisplay << " " << m->vsync_start << " " << m->vsync_end << " " << m->vtotal << " flags " << m->flags;
    return s.str();
}
// Prints in the same field order as the overload for modes, so the two halves of a failure message
// line up.
std::string describe(const timing& t)
{
    std::ostringstream s;
    s << t.clock << " " << t.h[0] << " " << t.h[1] << " " << t.h[2] << " " << t.h[3] << " " << t.v[0] << " " << t.v[1]
      << " " << t.v[2] << " " << t.v[3] << " flags " << t.flags;
    return s.str();
}

// "Modeline "name" 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync"
std::vector<timing> parse_modelines(const std::string& text)
{
    std::vector<timing> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Modeline", 0) != 0)
            continue;
        // The quote that opens the name is at index 9, so a search from 10 finds the closing one.
        // Reading starts after it, which keeps digits in the name out of the numbers.
        std::istringstream l(line.substr(line.find('"', 10) + 1));
        double mhz;
        timing t{};
        std::string hs, vs;
        l >> mhz >> t.h[0] >> t.h[1] >> t.h[2] >> t.h[3] >> t.v[0] >> t.v[1] >> t.v[2] >> t.v[3] >> hs >> vs;
        // Rounding matters because a product such as 138.50 * 1000 may land just under the whole
        // number, and truncation would then lose 1 kHz.
        t.clock = int(std::lround(mhz * 1000));
        // Any text other than the exact positive form counts as negative polarity.
        t.flags = (hs == "+hsync" ? DRM_MODE_FLAG_PHSYNC : DRM_MODE_FLAG_NHSYNC) |
                  (vs == "+vsync" ? DRM_MODE_FLAG_PVSYNC : DRM_MODE_FLAG_NVSYNC);
        out.push_back(t);
    }
    return out;
}

// edid-decode's "CVT:"/"GTF:" records: size, MHz, then the porch lines.
std::vector<timing> parse_edid_decode(const std::string& text)
{
    std::vector<timing> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CVT:", 0) != 0 && line.rfind("GTF:", 0) != 0)
            continue;
        timing t{};
        int w, h;
        // The four characters skipped are the "CVT:" or "GTF:" prefix checked above.
        sscanf(line.c_str() + 4, " %dx%d", &w, &h);
        // The pixel clock is the number after the last "kHz" on the line; atof skips the leading
        // blanks and stops at the unit.
        double mhz = std::atof(line.substr(line.rfind("kHz") + 3).c_str());
        t.clock = int(std::lround(mhz * 1000));
        std::string hl, vl;
        // The porch lines for the two directions follow at once, horizontal first. They are
        // consumed here, so the outer loop goes on with the next record.
        std::getline(in, hl);
        std::getline(in, vl);
        int hf, hsw, hb, vf, vsw, vb;
        char hp, vp;
        sscanf(hl.c_str(), " Hfront %d Hsync %d Hback %d Hpol %c", &hf, &hsw, &hb, &hp);
        sscanf(vl.c_str(), " Vfront %d Vsync %d Vback %d Vpol %c", &vf, &vsw, &vb, &vp);
        // The record gives widths while a mode holds positions, so they are summed up. With 1920
        // columns, a front porch of 128, a sync of 200 and a back porch of 328 the positions are
        // 1920, 2048, 2248 and 2576.
        t.h[0] = w;
        t.h[1] = w + hf;
        t.h[2] = t.h[1] + hsw;
        t.h[3] = t.h[2] + hb;
        t.v[0] = h;
        t.v[1] = h + vf;
        t.v[2] = t.v[1] + vsw;
        t.v[3] = t.v[2] + vb;
        t.flags = (hp == 'P' ? DRM_MODE_FLAG_PHSYNC : DRM_MODE_FLAG_NHSYNC) |
                  (vp == 'P' ? DRM_MODE_FLAG_PVSYNC : DRM_MODE_FLAG_NVSYNC);
        out.push_back(t);
    }
    return out;
}

struct size_rate {
    int w, h, r;
};
// Widths on the 8-pixel cell: the generators round odd widths differently.
constexpr size_rate generator_cases[] = {
    {640, 480, 60},   {800, 600, 75},    {1024, 768, 60},   {1280, 720, 50},   {1280, 1024, 85},
    {1600, 1200, 60}, {1920, 1080, 60},  {1920, 1200, 75},  {2560, 1440, 60},  {3840, 2160, 30},
    {4096, 2160, 60}, {1440, 900, 120},  {720, 576, 50},    {2048, 1536, 24},
};

// Runs the generators on the fixture's device and hangs each resulting mode on the connector's
// probed list, so the modes stay reachable from the fixture once a test drops its own pointers.
class Generators : public drm_fixture {
protected:
    // The three trailing flags of drm_cvt_mode are reduced blanking, interlace and margins;
    // drm_gtf_mode takes interlace and then margins.
    drm_display_mode* cvt(int w, int h, int r, bool rb) { return keep(drm_cvt_mode(dev, w, h, r, rb, false, false)); }
    drm_display_mode* gtf(int w, int h, int r) { return keep(drm_gtf_mode(dev, w, h, r, false, 0)); }
    drm_display_mode* keep(drm_display_mode* m)
    {
        // A null result passes through unlinked, so that the callers can assert on it.
        if (m)
            list_add_tail(&m->head, &connector.probed_modes);
        return m;
    }
};

TEST_F(Generators, CvtMatchesXcvt)
{
    if (!have_program("cvt"))
        GTEST_SKIP() << "cvt (xcvt) not installed";
    // All commands go into one shell run, and the output is matched to the cases purely by
    // position: for each case the normal mode, then the reduced one where the rate allows it.
    std::string script;
    for (const auto& c : generator_cases) {
        script += "cvt " + std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.r) + ";";
        // xcvt computes reduced blanking only at 60 Hz multiples.
        if (c.r % 60 == 0)
            script += "cvt -r " + std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.r) + ";";
    }
    auto res = run_command("sh -c '" + script + "'");
    auto expected = parse_modelines(res.out);
    size_t k = 0;
    for (const auto& c : generator_cases) {
        for (bool rb : {false, true}) {
            // This must skip exactly the cases the script left out, or each later comparison would
            // use the wrong record. Seven of the 14 cases have a multiple of 60 Hz, which makes 21
            // modelines.
            if (rb && c.r % 60)
                continue;
            // Short output, for example after a failed command, ends the test here and not with a
            // read past the vector.
            ASSERT_LT(k, expected.size());
            const timing& t = expected[k++];
            drm_display_mode* m = cvt(c.w, c.h, c.r, rb);
            ASSERT_NE(m, nullptr);
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.r) + (rb ? " RB" : ""));
            EXPECT_TRUE(same_timings(m, t)) << describe(m) << " vs " << describe(t);
            EXPECT_EQ(m->clock, t.clock);
        }
    }
    // Records left over would mean that the script and this loop disagree about the cases.
    EXPECT_EQ(k, expected.size());
}

// Where edid-decode (floating point) and the integer generator part ways:
// - normal blanking: a sync start already on the 8-pixel cell moves one cell
//   further in the integer rules (xcvt does the same), so it is 8 later;
// - reduced blanking: the line period is truncated to whole nanoseconds, which
//   lowers the clock by one 250 kHz step or, near a line boundary, drops one
//   vertical blanking line.
struct edid_decode_difference {
    int w, h, r;
    // Both deltas are added to edid-decode's value to get the one expected from the integer
    // generator.
    int clock_delta, vtotal_delta;
};
constexpr edid_decode_difference rb_differences[] = {
    {800, 600, 75, -250, 0},
    {4096, 2160, 60, -250, 0},
    {720, 576, 50, -250, -1},
};

TEST_F(Generators, CvtAndGtfMatchEdidDecode)
{
    if (!have_program("edid-decode"))
        GTEST_SKIP() << "edid-decode not installed";
    std::string script;
    for (const auto& c : generator_cases) {
        std::string size = "w=" + std::to_string(c.w) + ",h=" + std::to_string(c.h) + ",fps=" + std::to_string(c.r);
        // Each case yields three records, in the order the loop below reads them: CVT, CVT with
        // reduced blanking, GTF.
        script += "edid-decode --cvt " + size + ";edid-decode --cvt " + size + ",rb=1;edid-decode --gtf " + size + ";";
    }
    auto expected = parse_edid_decode(run_command("sh -c '" + script + "'").out);
    // Checking the count up front (3 * 14 = 42) keeps each expected[k++] below within range.
    ASSERT_EQ(expected.size(), 3 * std::size(generator_cases));
    size_t k = 0;
    for (const auto& c : generator_cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.r));
        for (bool rb : {false, true}) {
            // This is a copy, since the known differences are applied to it before the comparison.
            timing t = expected[k++];
            drm_display_mode* m = cvt(c.w, c.h, c.r, rb);
            ASSERT_NE(m, nullptr);
            // The expected start moves only if the mode is exactly one cell later. An expected
            // 1064 becomes 1072 when the mode has 1072; any other gap is left alone and fails the
            // comparison.
            if (!rb && t.h[1] % 8 == 0 && m->hsync_start == t.h[1] + 8)
                t.h[1] += 8;
            for (const auto& d : rb_differences) {
                // The table applies to reduced blanking only. For 720x576@50 it takes 250 kHz off
                // the clock and one line off the vertical total.
                if (rb && d.w == c.w && d.h == c.h && d.r == c.r) {
                    t.clock += d.clock_delta;
                    t.v[3] += d.vtotal_delta;
                }
            }
            EXPECT_TRUE(same_timings(m, t)) << (rb ? "CVT-RB " : "CVT ") << describe(m) << " vs " << describe(t);
            // Both round the clock down to 250 kHz.
            EXPECT_EQ(m->clock, t.clock) << (rb ? "CVT-RB" : "CVT");
        }
        const timing& t = expected[k++];
        drm_display_mode* m = gtf(c.w, c.h, c.r);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(same_timings(m, t)) << "GTF " << describe(m) << " vs " << describe(t);
        // The counts must match exactly, but the clock may be off by 0.1 %, which is about 64 kHz
        // at 64127 kHz.
        EXPECT_NEAR(m->clock, t.clock, t.clock * 0.001) << "GTF";
    }
}

// One documented value. The clock and htotal are always checked; a zero in expect means "not
// given": v[3] == 0 skips vtotal, and h[1] == 0 skips the comparison of all positions.
struct reference_case {
    const char* what;
    bool gtf, rb;
    int w, h, r;
    timing expect;
};
constexpr reference_case reference_cases[] = {
    {"CVT 1920x1080@60", false, false, 1920, 1080, 60, {173000, {1920, 2048, 2248, 2576}, {1080, 1083, 1088, 1120}, 0x6}},
    {"CVT-RB 1920x1080@60", false, true, 1920, 1080, 60, {138500, {1920, 1968, 2000, 2080}, {1080, 1083, 1088, 1111}, 0x9}},
    {"CVT 1024x768@60", false, false, 1024, 768, 60, {63500, {1024, 1072, 1176, 1328}, {768, 771, 775, 798}, 0x6}},
    {"CVT 800x600@0 is 60 Hz", false, false, 800, 600, 0, {38250, {800, 0, 0, 1024}, {600, 0, 0, 624}, 0x6}},
    {"CVT 4096x2160@60 (64-bit clock product)", false, false, 4096, 2160, 60, {760000, {4096, 0, 0, 5664}, {2160, 0, 0, 0}, 0x6}},
    {"GTF 1024x768@60", true, false, 1024, 768, 60, {64127, {1024, 1080, 1184, 1344}, {768, 769, 772, 795}, 0x6}},
    {"GTF 640x480@60", true, false, 640, 480, 60, {23875, {640, 0, 0, 800}, {480, 0, 0, 497}, 0x6}},
};

TEST_F(Generators, ReferenceValues)
{
    for (const auto& c : reference_cases) {
        // The rb column has no effect on GTF rows.
        drm_display_mode* m = c.gtf ? gtf(c.w, c.h, c.r) : cvt(c.w, c.h, c.r, c.rb);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->clock, c.expect.clock) << c.what;
        EXPECT_EQ(m->htotal, c.expect.h[3]) << c.what;
        // The 4096x2160 row gives no vertical total, so only its clock and htotal are compared.
        if (c.expect.v[3])
            EXPECT_EQ(m->vtotal, c.expect.v[3]) << c.what;
        if (c.expect.h[1])
            EXPECT_TRUE(same_timings(m, c.expect)) << c.what << ": " << describe(m);
    }
}

TEST_F(Generators, InterlaceKeepsSyncFlagsAndDoublesTotal)
{
    drm_display_mode* g = gtf(1920, 1080, 60);
    drm_display_mode* gi = keep(drm_gtf_mode(dev, 1920, 1080, 60, true, 0));
    ASSERT_TRUE(g && gi);
    // The whole flags word is compared, so the interlace bit must be added to the sync bits and
    // not replace them.
    EXPECT_EQ(gi->flags, DRM_MODE_FLAG_INTERLACE | DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC);
    EXPECT_EQ(gi->vdisplay, 540);   // GTF keeps the per-field size
    drm_display_mode* ci = keep(drm_cvt_mode(dev, 1920, 1080, 60, false, true, false));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->flags, DRM_MODE_FLAG_INTERLACE | DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC);
    // CVT reports the height of the full frame, whereas the GTF mode above has half of it.
    EXPECT_EQ(ci->vdisplay, 1080);
    // The frame total is twice a whole number of lines per field, so it has to be even.
    EXPECT_EQ(ci->vtotal % 2, 0);
    EXPECT_STREQ(ci->name, "1920x1080i");
    // Non-default GTF parameters give the secondary curve's sync polarity.
    drm_display_mode* g2 = keep(drm_gtf_mode_complex(dev, 1920, 1080, 60, false, 0, 3000, 80, 128, 40));
    ASSERT_NE(g2, nullptr);
    // This is the reverse of the default curve, which gives negative hsync and positive vsync.
    EXPECT_EQ(g2->flags, DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC);
}

// Zero sizes and rates used to divide by zero.
TEST_F(Generators, DegenerateInputsGiveNoMode)
{
    // These calls bypass keep(), since a null result leaves nothing to hold.
    EXPECT_EQ(drm_cvt_mode(dev, 0, 768, 60, false, false, false), nullptr);
    EXPECT_EQ(drm_cvt_mode(dev, 1024, 0, 60, false, false, false), nullptr);
    EXPECT_EQ(drm_cvt_mode(dev, 1024, 0, 60, true, false, false), nullptr);
    EXPECT_EQ(drm_cvt_mode(dev, 4, 768, 60, false, false, false), nullptr);   // rounds to 0 columns
    EXPECT_EQ(drm_cvt_mode(dev, 1024, 1, 60, true, true, false), nullptr);    // 0 lines per field
    // A negative rate is refused, although a rate of 0 stands for 60 Hz in CVT, as the reference
    // values show.
    EXPECT_EQ(drm_cvt_mode(dev, 1024, 768, -5, false, false, false), nullptr);
    // GTF has no such default: a rate of 0 gives no mode.
    EXPECT_EQ(drm_gtf_mode(dev, 1024, 768, 0, false, 0), nullptr);
    EXPECT_EQ(drm_gtf_mode(dev, 0, 768, 60, false, 0), nullptr);
    EXPECT_EQ(drm_gtf_mode(dev, 1024, 0, 60, false, 0), nullptr);
}

// One input text with its result. The error position is a zero-based index into the text and is -1
// where parsing succeeds; expect is filled by position, so its order follows drm_cmdline_mode.
struct cmdline_case {
    const char* text;
    bool ok;
    int error_position;
    drm_cmdline_mode expect;
};
// The error positions fit reading from the end of the text: "abc" fails at its last character,
// index 2, and "1024x768@60R" at the '@', index 8, rather than at the R behind it.
const cmdline_case cmdline_cases[] = {
    {"1024x768@60", true, -1, {true, true, false, 1024, 768, 0, 60, false, false, false, false, 0}},
    {"1280x720MR-24@50e", true, -1, {true, true, true, 1280, 720, 24, 50, true, false, true, false, 2}},
    {"800x600im", true, -1, {true, false, false, 800, 600, 0, 0, false, true, false, true, 0}},
    {"x768", true, -1, {true, false, false, 0, 768, 0, 0, false, false, false, false, 0}},
    {"1024x768D", true, -1, {true, false, false, 1024, 768, 0, 0, false, false, false, false, 3}},
    {"1024x768x", false, 8, {}},
    {"abc", false, 2, {}},
    {"1024", false, 0, {}},
    {"1024x768@60R", false, 8, {}},
    {"1024x768iM", false, 8, {}},
};

TEST_F(Generators, CommandLineGrammar)
{
    // The connector type is fixed here because the parser is given the connector and the D suffix
    // is expected to yield force value 3, not the 2 that e yields.
    connector.connector_type = DRM_MODE_CONNECTOR_DVII;
    for (const auto& c : cmdline_cases) {
        // The board collects log output, so it is emptied to make sure that the message found
        // belongs to this text.
        m->clear_board();
        drm_cmdline_mode out{};
        bool ok = drm_mode_parse_command_line_for_connector(c.text, &connector, &out);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!ok) {
            EXPECT_FALSE(out.specified);
            std::string msg = "<4>[drm] parse error at position " + std::to_string(c.error_position) +
                              " in video mode '" + c.text + "'";
            EXPECT_NE(m->board().find(msg), std::string::npos) << m->board();
            continue;
        }
        const auto& e = c.expect;
        EXPECT_EQ(out.specified, e.specified) << c.text;
        EXPECT_EQ(out.refresh_specified, e.refresh_specified) << c.text;
        EXPECT_EQ(out.bpp_specified, e.bpp_specified) << c.text;
        EXPECT_EQ(out.xres, e.xres) << c.text;
        EXPECT_EQ(out.yres, e.yres) << c.text;
        // Depth and rate are compared only when the text gave them; otherwise their values carry
        // no meaning.
        if (e.bpp_specified)
            EXPECT_EQ(out.bpp, e.bpp) << c.text;
        if (e.refresh_specified)
            EXPECT_EQ(out.refresh, e.refresh) << c.text;
        EXPECT_EQ(out.rb, e.rb) << c.text;
        EXPECT_EQ(out.interlace, e.interlace) << c.text;
        EXPECT_EQ(out.cvt, e.cvt) << c.text;
        EXPECT_EQ(out.margins, e.margins) << c.text;
        EXPECT_EQ(out.force, e.force) << c.text;
    }
    drm_cmdline_mode out{};
    // Set beforehand to show that a null text not only fails but also resets the field.
    out.specified = true;
    EXPECT_FALSE(drm_mode_parse_command_line_for_connector(nullptr, &connector, &out));
    EXPECT_FALSE(out.specified);
}

TEST_F(Generators, ModeFromCommandLine)
{
    drm_cmdline_mode cmd{};
    ASSERT_TRUE(drm_mode_parse_command_line_for_connector("1920x1080MR", &connector, &cmd));
    drm_display_mode* m = keep(drm_mode_create_from_cmdline_mode(dev, &cmd));
    ASSERT_NE(m, nullptr);
    // M selects CVT and R reduced blanking, so the clock equals that of the "CVT-RB 1920x1080@60"
    // reference row.
    EXPECT_EQ(m->clock, 138500);   // CVT reduced blanking at the default 60 Hz
    EXPECT_EQ(m->type & DRM_MODE_TYPE_USERDEF, DRM_MODE_TYPE_USERDEF);
    // The crtc_ timings must be filled in as well, not only the plain ones.
    EXPECT_EQ(m->crtc_vtotal, m->vtotal);
    // cmd still holds the M and R of the previous text. The parse must overwrite them, or the mode
    // below would be a CVT one.
    ASSERT_TRUE(drm_mode_parse_command_line_for_connector("1024x768@60", &connector, &cmd));
    m = keep(drm_mode_create_from_cmdline_mode(dev, &cmd));
    ASSERT_NE(m, nullptr);
    // The same size and rate under CVT would give 63500, so this value shows that GTF is used when
    // M is absent.
    EXPECT_EQ(m->clock, 64127);   // GTF
}

}  // namespace
