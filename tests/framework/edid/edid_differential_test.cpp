// Every real monitor of tests/data/edid against edid-decode: the detailed,
// established and standard timings (and the CEA and HDMI video codes) that
// edid-decode lists must be modes the driver derives, with the same sizes,
// sync timings, polarities and clock; and every mode the driver derives must
// be one of those, an alternate-clock CEA variant, or a mode inferred from the
// range limits. Known, intended differences are listed below with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;

struct listed_timing {
    std::string block;     // "Block 0, Base EDID:" ...
    std::string section;   // "Standard Timings:" ...
    std::string label;     // "DMT 0x10", "GTF", "DTD 1", "VIC  16" ...
    int clock = 0;         // kHz, rounded
    double mhz = 0;
    int h[4]{}, v[4]{};
    uint32_t flags = 0;
    std::string line;      // edid-decode's text
};

struct fixture_listing {
    std::string file;
    std::vector<listed_timing> timings;
};

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Converts edid-decode's porches (per field for interlaced formats) into the
// driver's whole-frame values.
void apply_porches(listed_timing& t, int w, int h, bool interlaced, const std::string& hl, const std::string& vl)
{
    auto field = [](const std::string& line, const char* key) {
        size_t at = line.find(key);
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + strlen(key));
    };
    int hf = field(hl, "Hfront"), hs = field(hl, "Hsync"), hb = field(hl, "Hback"), hbo = field(hl, "Hborder");
    int vf = field(vl, "Vfront"), vs = field(vl, "Vsync"), vb = field(vl, "Vback"), vbo = field(vl, "Vborder");
    t.h[0] = w;
    t.h[1] = w + hbo + hf;
    t.h[2] = t.h[1] + hs;
    t.h[3] = t.h[2] + hb + hbo;
    t.v[0] = h;
    if (interlaced) {
        t.v[1] = h + 2 * (vbo + vf);
        t.v[2] = t.v[1] + 2 * vs;
        // Fields differ by half a line unless both have the same porches.
        bool half_line = vl.find("Both Fields") == std::string::npos;
        t.v[3] = 2 * (h / 2 + 2 * vbo + vf + vs + vb) + (half_line ? 1 : 0);
    } else {
        t.v[1] = h + vbo + vf;
        t.v[2] = t.v[1] + vs;
        t.v[3] = t.v[2] + vb + vbo;
    }
    t.flags = (hl.find("Hpol P") != std::string::npos ? DRM_MODE_FLAG_PHSYNC : DRM_MODE_FLAG_NHSYNC) |
              (vl.find("Vpol P") != std::string::npos ? DRM_MODE_FLAG_PVSYNC : DRM_MODE_FLAG_NVSYNC) |
              (interlaced ? DRM_MODE_FLAG_INTERLACE : 0);
}

std::vector<fixture_listing> decode_all(const std::vector<std::string>& files)
{
    // One shell for all fixtures: each process start is costly under emulation.
    std::string script = "for f in";
    for (const auto& f : files)
        script += " " + data_path(f);
    script += "; do echo \"=== $f\"; edid-decode -L -s --skip-sha \"$f\"; done";
    auto res = run_command(script);
    std::vector<fixture_listing> out;
    std::istringstream in(res.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(std::move(l));
    std::string block, section;
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string& line = lines[n];
        if (starts_with(line, "=== ")) {
            out.push_back({line.substr(line.rfind('/') + 1), {}});
            block.clear();
            section.clear();
        } else if (starts_with(line, "Block ")) {
            block = line;
        } else if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ' && line.back() == ':') {
            section = line.substr(2);
        } else if (line.find(" MHz") != std::string::npos && n + 2 < lines.size() &&
                   lines[n + 1].find("Hfront") != std::string::npos && !out.empty()) {
            // "    DMT 0x04:   640x480    59.940476 Hz   4:3     31.469 kHz     25.175000 MHz"
            size_t colon = line.find(": ");
            size_t first = line.find_first_not_of(' ');
            if (colon == std::string::npos)
                continue;
            listed_timing t;
            t.block = block;
            t.section = section;
            t.label = line.substr(first, line.find_last_not_of(' ', colon - 1) + 1 - first);
            int w = 0, h = 0;
            char il = 0;
            sscanf(line.c_str() + colon + 1, " %dx%d%c", &w, &h, &il);
            size_t khz = line.find(" kHz");
            t.mhz = std::atof(line.c_str() + khz + 4);
            t.clock = int(std::lround(t.mhz * 1000));
            t.line = line;
            apply_porches(t, w, h, il == 'i', lines[n + 1], lines[n + 2]);
            n += 2;
            out.back().timings.push_back(t);
        }
    }
    return out;
}

std::vector<std::string> fixture_files()
{
    // The 32-bit readdir cannot list every file system; ls can.
    std::vector<std::string> files;
    std::istringstream in(run_command("ls " + data_path("")).out);
    std::string name;
    while (in >> name)
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
            files.push_back(name);
    return files;
}

bool same_timings(const drm_display_mode* m, const listed_timing& t)
{
    return m->hdisplay == t.h[0] && m->hsync_start == t.h[1] && m->hsync_end == t.h[2] && m->htotal == t.h[3] &&
           m->vdisplay == t.v[0] && m->vsync_start == t.v[1] && m->vsync_end == t.v[2] && m->vtotal == t.v[3] &&
           (m->flags & 0x1f) == t.flags;
}

bool same_clock(const drm_display_mode* m, const listed_timing& t)
{
    // GTF is the one formula edid-decode evaluates in floating point that the
    // driver evaluates in integers: its clock may differ by 0.1 %.
    if (t.label == "GTF")
        return std::abs(m->clock - t.mhz * 1000) <= t.mhz;
    return std::abs(m->clock - t.mhz * 1000) < 1.0;
}

std::string describe(const listed_timing& t)
{
    std::ostringstream s;
    s << t.section << " " << t.label << ": " << t.clock << " " << t.h[0] << " " << t.h[1] << " " << t.h[2] << " "
      << t.h[3] << " " << t.v[0] << " " << t.v[1] << " " << t.v[2] << " " << t.v[3] << " flags " << t.flags;
    return s.str();
}
std::string describe(const drm_display_mode* m)
{
    std::ostringstream s;
    s << m->clock << " " << m->hdisplay << " " << m->hsync_start << " " << m->hsync_end << " " << m->htotal << " "
      << m->vdisplay << " " << m->vsync_start << " " << m->vsync_end << " " << m->vtotal << " flags " << m->flags;
    return s.str();
}

// Timings of the kinds the driver derives.
bool is_checked(const listed_timing& t)
{
    if (t.section == "Established Timings I & II:" || t.section == "Standard Timings:")
        return true;
    if (t.section == "Detailed Timing Descriptors:")
        return starts_with(t.block, "Block 0") || t.block.find("CTA-861") != std::string::npos;
    if (t.section == "Video Data Block:" && starts_with(t.label, "VIC"))
        return std::stoi(t.label.substr(3)) <= 64;
    if (starts_with(t.label, "HDMI VIC"))
        return true;
    return false;
}

int refresh_of(const listed_timing& t)
{
    double hz = t.mhz * 1e6 / (double(t.h[3]) * t.v[3]);
    return int(std::lround((t.flags & DRM_MODE_FLAG_INTERLACE) ? hz * 2 : hz));
}

bool has_size_refresh(const std::vector<drm_display_mode*>& modes, int w, int h, int refresh)
{
    for (drm_display_mode* m : modes)
        if (m->hdisplay == w && m->vdisplay == h && drm_mode_vrefresh(m) == refresh)
            return true;
    return false;
}

bool has_table_mode(const std::vector<drm_display_mode*>& modes, const drm_mode_timing& entry)
{
    for (drm_display_mode* m : modes)
        if (m->clock == entry.clock && drm_mode_timing_equal_no_clocks(m, entry, true))
            return true;
    return false;
}

// The documented differences. Each returns the reason when it explains a
// timing edid-decode lists but the driver does not derive as listed.
const char* known_difference(const listed_timing& t, const edid* e, const std::vector<drm_display_mode*>& modes)
{
    if (t.section == "Established Timings I & II:") {
        // The two VGA text timings: the driver's table has the 70 Hz mode's
        // vertical sync 9 lines earlier and the 88 Hz mode's 9 lines later with
        // negative polarity; edid-decode has them the other way round.
        if (t.label == "IBM" && t.h[0] == 720 && t.v[0] == 400 &&
            ((t.clock == 28320 && has_table_mode(modes, edid_est_modes[7])) ||
             (t.clock == 35500 && has_table_mode(modes, edid_est_modes[6]))))
            return "720x400 text mode sync";
        // Byte 37 bit 7 is 1152x864@75 (DMT) in the driver, 1152x870@75 (Apple) in edid-decode.
        if (t.label == "Apple" && t.h[0] == 1152 && t.v[0] == 870 && has_table_mode(modes, edid_est_modes[16]))
            return "byte 37 bit 7 as 1152x864";
    }
    if (t.section == "Standard Timings:") {
        // The driver skips a standard timing whose size and refresh it already
        // has, prefers the reduced-blanking DMT on sinks that take it, and
        // generates CVT (not GTF) for EDID 1.4 continuous-frequency sinks: the
        // size and refresh are offered either way.
        if (has_size_refresh(modes, t.h[0], t.v[0], refresh_of(t)))
            return "standard timing substituted";
        // 1360x765 and 1368x769 at 60 Hz stand for 1366x768, made by CVT.
        if (refresh_of(t) == 60 && t.v[0] == 765 && has_size_refresh(modes, 1366, 768, 60))
            return "1366x768 substitute";
        // Before EDID 1.2 standard timings name DMT modes only.
        if (e->version == 1 && e->revision < 2 && t.label != "DMT")
            return "standard timing without DMT on EDID 1.0/1.1";
    }
    if (t.section == "Detailed Timing Descriptors:" && t.line.find("analog composite") != std::string::npos) {
        // With composite sync the polarity bits mean serrations and sync on
        // RGB; the driver reads them as polarities all the same.
        for (drm_display_mode* m : modes) {
            listed_timing any = t;
            any.flags = (t.flags & DRM_MODE_FLAG_INTERLACE) | (m->flags & 0xf);
            if (same_timings(m, any) && same_clock(m, any))
                return "composite sync polarity";
        }
    }
    return nullptr;
}

// A driver mode is explained by a listed timing, by the alternate clock of a
// listed CEA timing, as a stereo copy, or as a substitute listed above.
bool explained(const drm_display_mode* m, const fixture_listing& listing)
{
    drm_display_mode plain = *m;
    plain.flags &= ~DRM_MODE_FLAG_3D_MASK;
    for (listed_timing t : listing.timings) {
        if (t.line.find("analog composite") != std::string::npos)
            t.flags = (t.flags & DRM_MODE_FLAG_INTERLACE) | (plain.flags & 0xf);   // as above
        if (!same_timings(&plain, t))
            continue;
        int alt_down = int(std::lround(t.mhz * 1e6 / 1001));
        int alt_up = int(std::lround(t.mhz * 1001));
        if (same_clock(&plain, t) || plain.clock == alt_down || plain.clock == alt_up)
            return true;
    }
    bool generated = !(m->type & DRM_MODE_TYPE_DRIVER);
    for (const auto& t : listing.timings) {
        if (t.section != "Standard Timings:")
            continue;
        if (t.h[0] == m->hdisplay && t.v[0] == m->vdisplay && refresh_of(t) == drm_mode_vrefresh(m))
            return true;
        // edid-decode reads a code that is some DMT's official standard-timing
        // code as that DMT (0x61 0x4c is 1024x768 at 70 Hz to it); the driver
        // decodes the refresh field literally (72 Hz) and generates the mode.
        if (generated && t.h[0] == m->hdisplay && t.v[0] == m->vdisplay)
            return true;
        if (t.v[0] == 765 && m->hdisplay == 1366 && m->vdisplay == 768)
            return true;
    }
    // A first byte of 0x01 is a 256-pixel standard timing to the driver and
    // an unused slot to edid-decode.
    if (generated && m->hdisplay == 256)
        return true;
    const std::vector<drm_display_mode*> one{const_cast<drm_display_mode*>(m)};
    return has_table_mode(one, edid_est_modes[6]) || has_table_mode(one, edid_est_modes[7]) ||
           has_table_mode(one, edid_est_modes[16]);
}

// The fixtures run in shards: each edid-decode start costs a process.
constexpr int SHARDS = 8;

class EdidDifferential : public drm_fixture, public ::testing::WithParamInterface<int> {
protected:
    std::vector<drm_display_mode*> modes_of(const std::vector<uint8_t>& image)
    {
        clear_modes();
        reset_connector();
        edid* e = read_edid(image);
        EXPECT_NE(e, nullptr);
        if (!e)
            return {};
        drm_add_edid_modes(&connector, e);
        kfree(e);
        return probed();
    }
};

TEST_P(EdidDifferential, FixturesMatchEdidDecode)
{
    if (!have_program("edid-decode"))
        GTEST_SKIP() << "edid-decode not installed";
    auto all = fixture_files();
    ASSERT_GE(all.size(), 200u);
    std::vector<std::string> files;
    for (size_t i = size_t(GetParam()); i < all.size(); i += SHARDS)
        files.push_back(all[i]);
    auto listings = decode_all(files);
    ASSERT_EQ(listings.size(), files.size());

    int checked = 0, reverse_checked = 0;
    std::map<std::string, int> differences;
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.file);
        auto image = read_file(data_path(listing.file));
        ASSERT_GE(image.size(), 128u);
        const auto* base = reinterpret_cast<const edid*>(image.data());
        auto modes = modes_of(image);
        for (const auto& t : listing.timings) {
            if (!is_checked(t))
                continue;
            checked++;
            bool found = false;
            for (drm_display_mode* m : modes)
                found = found || (same_timings(m, t) && same_clock(m, t));
            if (found)
                continue;
            if (const char* why = known_difference(t, base, modes)) {
                differences[why]++;
                continue;
            }
            std::string near;
            for (drm_display_mode* m : modes)
                if (m->hdisplay == t.h[0] && m->vdisplay == t.v[0])
                    near += "\n  driver: " + describe(m);
            ADD_FAILURE() << describe(t) << near;
        }

        // Modes inferred from the range limits are not listed by edid-decode:
        // check the other direction without them (the continuous-frequency
        // bit only selects them before EDID 1.4).
        if (base->features & DRM_EDID_FEATURE_DEFAULT_GTF) {
            if (base->version == 1 && base->revision >= 4)
                continue;
            image[24] &= uint8_t(~DRM_EDID_FEATURE_DEFAULT_GTF);
            fix_checksum(image.data());
            modes = modes_of(image);
        }
        for (drm_display_mode* m : modes) {
            reverse_checked++;
            EXPECT_TRUE(explained(m, listing)) << "driver mode not listed by edid-decode: " << describe(m);
        }
    }
    clear_modes();
    EXPECT_GT(checked, 100);
    EXPECT_GT(reverse_checked, 100);
    for (const auto& [why, count] : differences)
        RecordProperty(why, count);
}

INSTANTIATE_TEST_SUITE_P(Shards, EdidDifferential, ::testing::Range(0, SHARDS));

}  // namespace
