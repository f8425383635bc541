// velmor-sim: boots the driver on a simulated board and shows what it did.
// HELP below is what a user reads; the exit status is the same for every
// option: 0 success, 1 the driver or an action failed, 2 a usage error or an
// input file that cannot be read or is malformed.
//
// --submit runs one command submission as a user program would (the job
// file as HELP tells it), through the booted board's own family: its
// command-stream checkers and rings (the Sea Islands chips check no stream:
// their VM jobs run with the chip as the guard, and a register write it
// dropped is listed on a line of its own beside the driver's report). A board whose
// family has no dispatch table, a VM job on one without a VM manager, or a
// DMA job on one whose DMA ring takes no user streams, a UVD or VCE job
// without that engine, or a job without "va" where the VM is required is a
// job the board cannot run (status 2); a refused submission, a step of the
// job that failed (the job stops there), a ring that did not finish the
// job within the lockup timeout, a GPU fault, a dropped register write or a
// packet the model did not run is status 1. Every failure is also told on
// stderr, through complain(), with the driver's reason.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asic/common/igp_info.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "device/asic.h"
#include "device/cs.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "display/i2c.h"
#include "display/vazodu_mode.h"
#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/dp/drm_dp_helper.h"
#include "framework/drm/edid/drm_edid.h"
#include "driver/entry.h"
#include "host/lib/byte_reader.h"
#include "tools/complain.h"
#include "tools/parse_bios.h"
#include "tools/runner/session.h"
#include "tools/parse_edid.h"
#include "sim/gpu/png.h"
#include "tools/edid_file.h"
#include "tools/submit.h"
#include "framework/drm/modeset/drm_connector.h"

namespace {

using sim::boards::board;

// Shown in two places: usage() prints it on stderr after the reason, and print_help() prints it on
// stdout ahead of HELP. Nothing derives it from the argument loop in main(), so an option added
// there has to be added here by hand.
constexpr const char* USAGE = "usage: velmor-sim [--board NAME] [--cmdline TEXT] [--option NAME=VALUE]...\n"
                              "                  [--monitor OUTPUT=off|OUTPUT=FILE]...\n"
                              "                  [--request CODE | --mode WxH[@R] | --cursor X,Y]...\n"
                              "                  [--submit FILE] [--screenshot FILE] [--echo]\n"
                              "       velmor-sim --list-boards\n"
                              "       velmor-sim --parse-edid FILE\n"
                              "       velmor-sim --parse-bios FILE\n"
                              "       velmor-sim --help\n";

// Written with fputs, so a percent sign in it would need no doubling. Its leading blank line sets
// it apart from USAGE, which print_help() prints first. The option words, their built-in values
// and the request codes are repeated here by hand: a change to OPTION_WORDS or REQUESTS has to be
// made here too.
constexpr const char* HELP =
    "\n"
    "Boots the velmor driver on a simulated board (host kernel, GPU model, video BIOS,\n"
    "monitors) and prints the debug board, the driver's log file, the answers to the\n"
    "requests given, what each monitor shows and, last, \"DISPLAY registered\" or\n"
    "\"DISPLAY not registered\".\n"
    "\n"
    "Boot:\n"
    "  --board NAME           the board to boot (default cypress; see --list-boards)\n"
    "  --cmdline TEXT         the driver's command line (below); empty by default\n"
    "  --option NAME=VALUE    sets one of the driver's option words (below) to a\n"
    "                         decimal VALUE before it loads; its start-up checks it\n"
    "  --monitor OUTPUT=off   unplugs the monitor of the board's output OUTPUT\n"
    "  --monitor OUTPUT=FILE  plugs in a monitor whose EDID is FILE: raw bytes, or hex\n"
    "                         text (pairs of hex digits, blanks and line ends between\n"
    "                         them, \"0x\" before a byte allowed, edid-decode's dump)\n"
    "  --echo                 echoes the debug board while the driver writes it\n"
    "\n"
    "After the boot, in the order given:\n"
    "  --request CODE         makes one \"DISPLAY\" request and prints its reply: 0\n"
    "                         service version, 1 mode list, 20 PCI identity, 63 driver\n"
    "                         version\n"
    "  --mode WxH[@R]         sets a mode through request 2 (refresh R, 60 unless given)\n"
    "  --cursor X,Y           moves the host's cursor through the driver's move hook\n"
    "Then:\n"
    "  --submit FILE          makes one command submission as a user program would;\n"
    "                         FILE is a JSON job (below); prints its result, the GPU\n"
    "                         faults, the register writes the chip dropped (CIK), the\n"
    "                         packets the GPU model did not run, a CRC of each buffer\n"
    "                         and the driver's messages (the lines below)\n"
    "  --screenshot FILE      writes what the display scans out as a PNG\n"
    "\n"
    "Alone on the command line:\n"
    "  --list-boards          the boards, each with its outputs\n"
    "  --parse-edid FILE      what the driver makes of an EDID (raw or hex text, as for\n"
    "                         --monitor): modes, display information, quirks\n"
    "  --parse-bios FILE      what the driver makes of a video BIOS image, ATOM or legacy\n"
    "                         (a larger ROM dump is read to the length its ROM header\n"
    "                         gives): checks, banner, tables, what its readers return\n"
    "  --help, -h             this text\n"
    "\n"
    "The driver's command line (--cmdline), as its host passes it:\n"
    "  -l FILE                writes the driver's log to FILE (a path of the host's\n"
    "                         file service, e.g. /log.txt) instead of the debug board\n"
    "  -m WxH[xR]             the desktop mode to set at start-up, 32 bpp (refresh R, 60\n"
    "                         unless given)\n"
    "  -n                     no mode setting: the driver keeps the host's display mode\n"
    "                         and refuses the mode-list and mode-set requests\n"
    "  -b                     runs the driver's buffer-move benchmark once, at load,\n"
    "                         after the bring-up (where acceleration works): a\n"
    "                         pinned 1 MiB buffer copied 1024 times from GTT to VRAM\n"
    "                         and 1024 times back by each copy engine the family\n"
    "                         brought up (DMA, then blit), each copy waiting for the\n"
    "                         one before. It keeps no figures: it prints nothing but\n"
    "                         a failure (\"Error while benchmarking BO move.\"), and on\n"
    "                         the simulated GPU a copy's time says nothing of the\n"
    "                         hardware's; the boot takes longer, nothing else changes\n"
    "\n"
    "The --submit job: a JSON object; numbers whole, not negative; no other keys;\n"
    "\"buffers\", \"ib\" and each buffer's \"size\" are required:\n"
    "  \"ring\"                 the ring type (0 unless given): 0 graphics; 1 compute\n"
    "                         (tahiti on: a compute ring, before: the graphics ring);\n"
    "                         2 DMA (rv770 on; from cayman the second DMA engine, from\n"
    "                         bonaire SDMA; the families before rv770 take no user\n"
    "                         stream on a DMA ring); 3 UVD, 4 VCE where the board\n"
    "                         brings them up\n"
    "  \"flags\"                the flags word (0): 1 keeps the tiling flags; 2, the\n"
    "                         VM flag, is added when a buffer has a \"va\"\n"
    "  \"buffers\"              (required) a list of buffers, each made, mapped and\n"
    "                         filled by the user program ([] for none):\n"
    "    \"size\"               bytes (required; handed to the create request as is)\n"
    "    \"domain\"             \"cpu\", \"gtt\" or \"vram\", or their bits 1, 2, 4 (gtt)\n"
    "    \"alignment\"          bytes the buffer's start is a multiple of, e.g. 16384 for\n"
    "                         a 2D-tiled target on rv770 (0: a page)\n"
    "    \"fill\"               a byte written over the whole buffer\n"
    "    \"bytes\"              a list of bytes written from offset 0, after the fill\n"
    "    \"va\"                 a GPU virtual address to map the buffer at (request 107),\n"
    "                         a multiple of 4096 from 8388608 (0x800000); the job then\n"
    "                         runs in the client's VM (cayman, aruba and every board\n"
    "                         from tahiti on). From tahiti on the VM is required: a\n"
    "                         job without a \"va\" is one the board cannot run (its\n"
    "                         rings check no stream with relocations)\n"
    "  \"ib\"                   (required) the IB, a list of dwords\n"
    "  \"relocs\"               the relocations, in order, each either \"buffer\" (an index\n"
    "                         into \"buffers\") or \"handle\" (a raw handle that need name\n"
    "                         nothing), with \"read\" and \"write\" domains and \"flags\".\n"
    "                         A packet that names a buffer is followed in the IB by a\n"
    "                         NOP packet (type 3, opcode 0x10: 3221229568) whose one\n"
    "                         dword is 4 times the relocation's index; the checker\n"
    "                         puts the buffer's GPU address into the packet\n"
    "  \"reloc_tail\"           dwords placed after the relocation entries in their chunk\n"
    "The buffers are made in order, each created, mapped, filled and given its\n"
    "\"va\"; the first step that fails stops the job there: nothing is submitted\n"
    "and the submit line names the buffer and the step.\n"
    "Examples (the dwords in decimal, as JSON has them):\n"
    "A DMA write of four dwords at byte 256 of a VRAM buffer on rv770:\n"
    "  {\"ring\": 2,\n"
    "   \"buffers\": [{\"size\": 16384, \"domain\": \"vram\", \"alignment\": 16384, \"fill\": 0}],\n"
    "   \"ib\": [536870916, 256, 0, 1, 2, 3, 4],\n"
    "   \"relocs\": [{\"buffer\": 0, \"write\": \"vram\"}]}\n"
    "A 2D fill on the graphics ring of r100 (to r580): DST_PITCH_OFFSET (a type-0\n"
    "write to register 0x142C, rows of 256 bytes) and its relocation NOP, the brush\n"
    "colour 0x11223344, DP_GUI_MASTER_CNTL (a solid fill of 32-bit pixels), then\n"
    "DST_Y_X and DST_HEIGHT_WIDTH start 16 x 8 pixels at (4, 2):\n"
    "  {\"buffers\": [{\"size\": 65536, \"domain\": \"vram\", \"fill\": 0}],\n"
    "   \"ib\": [1291, 16777216, 3221229568, 0, 1311, 287454020, 1307, 1391474386,\n"
    "          66830, 131076, 524304],\n"
    "   \"relocs\": [{\"buffer\": 0, \"write\": \"vram\"}]}\n"
    "An end-of-pipe write on the graphics ring of r600 (to aruba): EVENT_WRITE_EOP\n"
    "stores the dword 305419896 at byte 256 of the buffer its relocation NOP names:\n"
    "  {\"buffers\": [{\"size\": 4096, \"domain\": \"gtt\", \"fill\": 0}],\n"
    "   \"ib\": [3221505792, 1300, 256, 536870912, 305419896, 0, 3221229568, 0],\n"
    "   \"relocs\": [{\"buffer\": 0, \"write\": \"gtt\"}]}\n"
    "What --submit prints:\n"
    "  submit: result R       request 102's result: 0 accepted, else the driver's\n"
    "                         refusal (its reason among the driver: lines)\n"
    "  submit: nothing submitted: buffer N: STEP failed (R)\n"
    "                         the job stopped at a failed step (create, map, va)\n"
    "  submit: GPU lockup: ring N (NAME) did not finish the job within ...\n"
    "                         an accepted job's fences did not signal within the\n"
    "                         lockup timeout (vazodu_lockup_timeout, on the virtual\n"
    "                         clock): the driver found the ring stalled, logged the\n"
    "                         lockup and ran its reset; the job exits 1\n"
    "  submit: buffer N: wait for idle failed (R)\n"
    "                         a request made after the job failed; the job exits 1\n"
    "  faults: only outside every mapping (WHY)\n"
    "                         the job's buffers could not be named before it ran (a\n"
    "                         relocation that may move its buffer, a VM job, a ring\n"
    "                         the guard does not cover): only accesses outside\n"
    "                         every GPU mapping are faults; otherwise every access\n"
    "                         the job's engine makes outside the buffers its\n"
    "                         relocations name (a buffer it made but names in no\n"
    "                         relocation is not its own) and the driver's (fences,\n"
    "                         writeback, IB pool) is one; what the RLC fetches from\n"
    "                         the kernel's clear-state buffer is the kernel's\n"
    "  fault: ENGINE read|write at ADDRESS (WHY)\n"
    "                         a GPU access the model recorded as a fault: outside\n"
    "                         the buffers, unmapped, outside VRAM, an invalid or\n"
    "                         read-only GART or VM entry; the job exits 1\n"
    "  register: ENGINE write to REGISTER dropped\n"
    "                         a register write the chip refused in a user IB (the\n"
    "                         Sea Islands chips, which check no stream: outside the\n"
    "                         registers a user stream may set); the job exits 1\n"
    "  model: packet OP not run at ADDRESS (ENGINE)\n"
    "                         a packet (or 2D operation) the GPU model met and did\n"
    "                         not run: an opcode it has no handler for, operands it\n"
    "                         cannot take, or one the chip refuses (the driver then\n"
    "                         reports an illegal instruction). The model is not the\n"
    "                         hardware: what ran is not what the stream asked for,\n"
    "                         so the job exits 1\n"
    "  buffer N: crc32 C      the CRC-32 of each buffer made, after the job\n"
    "  driver: TEXT           what the driver printed meanwhile\n"
    "\n"
    "The driver's option words (--option), with their built-in values:\n"
    "  vazodu_vram_limit      MiB of VRAM to use, a power of 2; 0 all (0)\n"
    "  vazodu_gart_size       GART size in MiB, a power of 2 from 32; -1 by family (-1)\n"
    "  vazodu_agp_mode        AGP mode 1, 2, 4 or 8; -1 turns AGP off; 0 automatic (0)\n"
    "  vazodu_vm_size         GPU virtual address space in GiB, a power of 2 up to 1024 (8)\n"
    "  vazodu_vm_block_size   page-table block size in bits, 9 to 24; -1 by VM size (-1)\n"
    "  vazodu_test_mode       self-tests after bring-up: bit 0 buffer moves, bit 1 ring\n"
    "                         synchronisation (0)\n"
    "  vazodu_writeback_off   1 turns writeback off where the family allows (0)\n"
    "  vazodu_lockup_timeout  ms a ring may stall before it counts as locked up; 0 or\n"
    "                         less never (10000)\n"
    "  vazodu_dpm             power management: 1 dynamic, 0 profiles, -1 by family (-1)\n"
    "  vazodu_hard_reset      1 lets a failed soft reset of the R600 group fall back to\n"
    "                         the PCI-configuration reset (0)\n"
    "  vazodu_fastfb          1 lets the RS780 class reach VRAM through the CPU's own\n"
    "                         memory path (0)\n"
    "  vazodu_hw_i2c          1 uses the chip's i2c engine instead of bit-banging (0)\n"
    "  vazodu_tv              0 leaves TV outputs out (1)\n"
    "  vazodu_audio           0 turns HDMI/DP audio off; any other value on (-1)\n"
    "  vazodu_native_aux      0 runs DP AUX through the BIOS table; any other value the\n"
    "                         native engine, from family 47 (-1)\n"
    "  vazodu_runtime_pm      non-zero: a hybrid-graphics board powers its GPU down,\n"
    "                         whose outputs then read as disconnected (-1)\n"
    "  vazodu_deep_color      1 allows more than 8 bits per colour on HDMI (0)\n"
    "  vazodu_disp_priority   display priority 1 or 2; 0 by family (0)\n"
    "  vazodu_mst             non-zero sets DisplayPort MST up, from family 47 (0)\n"
    "  vazodu_backlight       1 registers a panel backlight, -1 on families from 27 (0)\n"
    "  vazodu_pflip_irq_mode  2 leaves the vblank page-flip check out from family 39 (2)\n"
    "  edid_fixup             header score 0 to 8 from which a damaged EDID header is\n"
    "                         repaired (6)\n"
    "  dp_aux_i2c_transfer_size  bytes per I2C-over-AUX message, 1 to 16 (16)\n"
    "  dp_aux_i2c_speed_khz   the i2c bus speed assumed behind a DP sink (10)\n"
    "\n"
    "Exit status: 0 success; 1 the driver or an action failed (\"DISPLAY\" not\n"
    "registered, a request, mode set or submission refused, a buffer of the job\n"
    "not created, mapped or given its \"va\", a GPU lockup, a GPU fault, a\n"
    "dropped register write or a packet the model did not run during the job, the\n"
    "screenshot not written); 2 a usage error, an input file that cannot be read\n"
    "or is malformed, or a job the board cannot run (a \"va\" without a VM\n"
    "manager, no \"va\" where the VM is required, a DMA job where the DMA ring\n"
    "takes no user stream, a UVD or VCE job without that engine). Every failure\n"
    "and refusal is also told on standard error, in one line naming what was\n"
    "refused and the driver's reason (its first error line); what standard output\n"
    "shows stays as it is.\n";

// The driver's option words by name.
struct option_word {
    // Compared whole, case included, with the text before the first '='.
    const char* name;
    // Points at the driver's own global, so a store through it is what the driver's code reads.
    int* word;
};
// A row here is what makes a word settable, since find_option_word() looks nowhere else. Each row
// points at an int, which is why parse_option() gets by with one number format and one range.
const option_word OPTION_WORDS[] = {
    {"vazodu_vram_limit", &vazodu_vram_limit},
    {"vazodu_gart_size", &vazodu_gart_size},
    {"vazodu_agp_mode", &vazodu_agp_mode},
    {"vazodu_vm_size", &vazodu_vm_size},
    {"vazodu_vm_block_size", &vazodu_vm_block_size},
    {"vazodu_test_mode", &vazodu_test_mode},
    {"vazodu_writeback_off", &vazodu_writeback_off},
    {"vazodu_lockup_timeout", &vazodu_lockup_timeout},
    {"vazodu_dpm", &vazodu_dpm},
    {"vazodu_hard_reset", &vazodu_hard_reset},
    {"vazodu_fastfb", &vazodu_fastfb},
    {"vazodu_hw_i2c", &vazodu_hw_i2c},
    {"vazodu_tv", &vazodu_tv},
    {"vazodu_audio", &vazodu_audio},
    {"vazodu_native_aux", &vazodu_native_aux},
    {"vazodu_runtime_pm", &vazodu_runtime_pm},
    {"vazodu_deep_color", &vazodu_deep_color},
    {"vazodu_disp_priority", &vazodu_disp_priority},
    {"vazodu_mst", &vazodu_mst},
    {"vazodu_backlight", &vazodu_backlight},
    {"vazodu_pflip_irq_mode", &vazodu_pflip_irq_mode},
    {"edid_fixup", &edid_fixup},
    {"dp_aux_i2c_transfer_size", &dp_aux_i2c_transfer_size},
    {"dp_aux_i2c_speed_khz", &dp_aux_i2c_speed_khz},
};

// An --option kept until main() can apply it. The arguments are read before the session exists,
// and creating the session puts the words back to their built-in values, so a store made while
// parsing would be lost.
struct option_setting {
    // Comes from a row of OPTION_WORDS, so it is not null once parse_option() has succeeded.
    int* word;
    int value;
};

// The option word NAME of NAME=VALUE (or of a text without '='); NULL for
// none of the driver's.
const option_word* find_option_word(const std::string& text)
{
    // Without '=' find() gives npos and substr() takes the whole text, so "vazodu_dpm" and
    // "vazodu_dpm=1" find the same row. That lets main() tell an unknown name from a known one
    // whose value is missing.
    const std::string name = text.substr(0, text.find('='));
    for (const option_word& w : OPTION_WORDS)
        if (name == w.name)
            return &w;
    return nullptr;
}

// NAME=VALUE with a known name and a decimal value (a sign allowed) that
// fits an int.
bool parse_option(const std::string& text, option_setting* out)
{
    // The first '=' splits the text; a second one would end up in the value and be refused there
    // as a non-digit.
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string value = text.substr(eq + 1);
    const option_word* found = find_option_word(text);
    // Refuses an unknown name, and "NAME=" with nothing behind it, before value[0] is read below.
    if (!found || value.empty())
        return false;
    // Digits start after a minus sign. A plus sign is not skipped, so "+5" fails in the loop,
    // while leading zeros pass: "007" gives 7.
    size_t i = value[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and would otherwise come out as 0.
    if (i == value.size())
        return false;
    // Holds the magnitude in 64 bits, without its sign until the end, so that the range can be
    // tested after each digit.
    int64_t v = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        v = v * 10 + (value[i] - '0');
        // The magnitude may reach 2147483648, one more than INT32_MAX, because "-2147483648" fits
        // an int. Stopping here also bounds v before the next multiplication by 10, so a long row
        // of digits cannot overflow it.
        if (v > int64_t{INT32_MAX} + 1)
            return false;
    }
    if (value[0] == '-')
        v = -v;
    // Refuses the one value the loop lets through for the negative case: 2147483648 without a
    // sign. With the sign, v is -2147483648 here and passes.
    if (v > INT32_MAX)
        return false;
    *out = {found->word, static_cast<int>(v)};
    return true;
}

// A failure that ends velmor-sim with `status`.
int fail(int status, const std::string& why)
{
    complain(why);
    // Handing the status back lets main() tell the reason and leave in one statement, as in
    // "return fail(2, ...)".
    return status;
}

// A mistake on the command line: the reason comes first, then the synopsis. Nothing exits here;
// the caller has to return the 2, or, like plug_monitors(), signal the failure in its own way.
int usage(const std::string& why)
{
    complain(why);
    std::fprintf(stderr, "%sSee velmor-sim --help.\n", USAGE);
    return 2;
}

// The requests --request makes, with what each answers.
struct request_kind {
    uint32_t code;
    // Appears in two messages: the list of accepted codes and the line that tells of a failed
    // request.
    const char* what;
};
// The codes --request accepts. Each needs its own case in print_request(), because the replies
// differ in layout and in the buffer that carries them. DISPLAY_REQ_SET_MODE is absent because it
// needs a mode as input; --mode makes that request.
constexpr request_kind REQUESTS[] = {
    {DISPLAY_REQ_GET_VERSION, "service version"},
    {DISPLAY_REQ_LIST_MODES, "mode list"},
    {DISPLAY_REQ_PCI_INFO, "PCI identity"},
    {DISPLAY_REQ_DRM_VERSION, "driver version"},
};

// NULL means the code is not accepted. main() tests for that while it reads the arguments, and can
// therefore use the result untested when it later names a failed request.
const request_kind* find_request(uint32_t code)
{
    for (const request_kind& r : REQUESTS)
        if (r.code == code)
            return &r;
    return nullptr;
}

// Joins the rows as code and description with ", " between them, in table order, so the message
// for an unsupported code follows REQUESTS without being edited.
std::string requests_accepted()
{
    std::string text;
    for (const request_kind& r : REQUESTS)
        text += (text.empty() ? "" : ", ") + std::to_string(r.code) + " " + r.what;
    return text;
}

// A request code as a user writes it: decimal digits only, so that "", "+63",
// "077" or "-4294967233" are not taken for a code they do not spell.
bool parse_code(const char* text, uint32_t* code)
{
    // Refuses an empty text and a zero with anything behind it; "0" alone passes.
    if (!*text || (text[0] == '0' && text[1]))
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + uint64_t(*p - '0');
        // Tested after each digit, so value is at most 4294967295 before the next step and at most
        // 42949672959 after it, well inside 64 bits. "4294967295" is accepted and "4294967296"
        // refused.
        if (value > UINT32_MAX)
            return false;
    }
    *code = static_cast<uint32_t>(value);
    return true;
}

// Two numbers with a separator between them, as the user writes them: "800x600", "-3,10".
bool parse_pair(const std::string& text, char separator, bool signed_values, int64_t* a, int64_t* b)
{
    // The first separator splits the text, and each half has to be a number to its very end:
    // "1x2x3" leaves "2x3" as the second half, which fails.
    const size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    // Takes the part by value because it cuts the sign off its own copy. The digits are left to
    // parse_code(), so its rules hold here too: no empty half, no leading zeros, no plus sign.
    auto number = [signed_values](std::string part, int64_t* out) {
        // A minus sign is taken only with signed_values; otherwise it stays in the text and
        // parse_code() refuses it, as in "-800x600". Just one is removed, so "--3" fails as well.
        const bool negative = signed_values && !part.empty() && part[0] == '-';
        if (negative)
            part.erase(0, 1);
        uint32_t v;
        // This limit makes the result fit an int with either sign, -2147483647 to 2147483647,
        // which main() relies on when it casts the cursor's coordinates.
        if (!parse_code(part.c_str(), &v) || v > INT32_MAX)
            return false;
        *out = negative ? -int64_t(v) : int64_t(v);
        return true;
    };
    // The second half is not read when the first one fails, so the caller may use the two outputs
    // only after a true result.
    return number(text.substr(0, at), a) && number(text.substr(at + 1), b);
}

// --mode WxH[@R]
bool parse_mode(const std::string& text, video_mode* mode)
{
    // The refresh is split off before the size is read. Without '@' this is npos, and substr()
    // below then gives the whole text.
    const size_t at = text.find('@');
    int64_t w, h;
    if (!parse_pair(text.substr(0, at), 'x', false, &w, &h))
        return false;
    // Stands when no refresh is given: "800x600" becomes 800 by 600, 32 bits per pixel, 60 Hz, and
    // "1024x768@75" changes the last value to 75. The depth is fixed and cannot be chosen by the
    // user.
    uint32_t refresh = 60;
    // For "800x600@" the pointer lands on the terminating zero, which parse_code() refuses as an
    // empty text. The refresh can be left out only together with its '@'.
    if (at != std::string::npos && !parse_code(text.c_str() + at + 1, &refresh))
        return false;
    *mode = {uint32_t(w), uint32_t(h), 32, refresh};
    return true;
}

// Reads the catalogue without booting anything. "empty" and "monitor" tell how the board comes by
// itself, as --list-boards cannot be combined with --monitor.
void list_boards()
{
    const board& fallback = sim::boards::default_board();
    for (const board& b : sim::boards::catalogue()) {
        // The default is recognised by its address, so default_board() has to refer to the
        // catalogue's own entry, not to a copy, for the mark to appear.
        std::printf("%-10s %s%s\n", b.name, b.description, &b == &fallback ? " (default)" : "");
        for (const sim::boards::board_output& o : b.outputs)
            std::printf("  output %s: %s, %s\n", o.name, drm_get_connector_name(o.connector_type),
                        o.monitor.kind == sim::boards::monitor_kind::none ? "empty" : "monitor");
    }
}

// A --monitor argument: OUTPUT=off, or OUTPUT=FILE with the monitor's EDID.
struct monitor_change {
    std::string output;
    // Set by the exact text "off" behind the '='. A file of that name has to be given with a path,
    // such as "./off", to be read as an EDID.
    bool off;
    // Stays empty when off is set; otherwise read_edid_file() fills it while the arguments are
    // read, before the boot.
    std::vector<uint8_t> edid;
};

// Checks the changes against the board and makes them; a message and false
// for an output the board lacks.
bool plug_monitors(const board& b, sim::gpu::device& gpu, const std::vector<monitor_change>& changes)
{
    // All the outputs are checked before the first change is made, so one unknown name leaves
    // every monitor as it was.
    for (const monitor_change& c : changes)
        if (!sim::boards::find_output(b, c.output)) {
            // The 2 that usage() returns is dropped here; main() returns it itself when it sees
            // false.
            usage("--monitor: board " + std::string(b.name) + " has no output " + c.output);
            return false;
        }
    // Made in command-line order, so of two changes to one output the later one is applied last.
    for (const monitor_change& c : changes) {
        if (c.off)
            gpu.unplug_monitor(c.output);
        else
            gpu.plug_monitor(c.output, c.edid);
    }
    return true;
}

// The display's picture as a PNG; false when it could not be written.
bool screenshot(sim::gpu::device& gpu, const std::string& path)
{
    const std::optional<sim::gpu::scanout_image> image = gpu.capture();
    // An empty optional means there is no picture. That counts as a failure of the step, and no
    // file is written for it.
    if (!image) {
        complain("screenshot: nothing is scanned out, " + path + " not written");
        return false;
    }
    if (!sim::gpu::write_png(path, *image)) {
        complain("screenshot: cannot write " + path);
        return false;
    }
    // Comes after write_png() has succeeded, so this line on stdout stands for a written file;
    // both failures above go through complain() instead.
    std::printf("screenshot: crtc %u %ux%u %s\n", image->crtc, image->width, image->height, path.c_str());
    return true;
}

// What each output's monitor shows.
void print_monitors(const board& b, sim::gpu::device& gpu)
{
    // Walks the board's outputs, not the monitors plugged in, so an output emptied with --monitor
    // still gets its line.
    for (const sim::boards::board_output& o : b.outputs)
        std::printf("monitor %s: %s\n", o.name, gpu.monitor_signal(o.name).c_str());
}

// The modes request 1 lists: the number first, then that many records.
int list_modes(runner::session& s, std::vector<video_mode>* modes)
{
    // The first request brings no room for records, just four bytes for the count, to learn how
    // many modes there are.
    std::vector<uint8_t> in, out(4, 0);
    int r = s.request(DISPLAY_REQ_LIST_MODES, in, out);
    uint32_t count = byte_reader(out.data(), out.size()).le32(0);
    // Cleared before the second request, so a failure of the first one or a count of 0 leaves the
    // caller an empty list, not an old one.
    modes->clear();
    if (r == 0 && count) {
        // The records come back in the request's input buffer, so that is the one sized for them:
        // for a count of 3 it is 3 * sizeof(video_mode) zeroed bytes.
        in.assign(size_t(count) * sizeof(video_mode), 0);
        r = s.request(DISPLAY_REQ_LIST_MODES, in, out);
        // The count is taken anew from the second reply. A failure there makes it 0, so the list
        // ends up empty and r tells the caller why.
        count = r == 0 ? byte_reader(out.data(), out.size()).le32(0) : 0;
        modes->resize(count);
        // The records are copied byte for byte, so video_mode has to keep the layout in which the
        // driver writes them.
        std::memcpy(modes->data(), in.data(), size_t(count) * sizeof(video_mode));
    }
    return r;
}

// Gives a mode in the form --mode takes, "800x600@60", so one offered in a refusal can be typed
// back as it stands. The depth is left out.
std::string mode_text(const video_mode& m)
{
    return std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.refresh);
}

// Makes one request (a code checked when the arguments were read) and prints
// its reply; the request's result.
int print_request(runner::session& s, uint32_t code)
{
    // Which of the two carries the reply depends on the request: the version number arrives in
    // `out`, while the PCI and driver records come back in `in`. Both are zeroed first, so
    // whatever a failed request leaves unwritten prints as 0.
    std::vector<uint8_t> in, out;
    switch (code) {
    case DISPLAY_REQ_GET_VERSION: {
        out.assign(4, 0);
        const int r = s.request(code, in, out);
        std::printf("request %u: result %d, version 0x%08x\n", code, r, byte_reader(out.data(), out.size()).le32(0));
        return r;
    }
    case DISPLAY_REQ_PCI_INFO: {
        in.assign(sizeof(pci_info_reply), 0);
        const int r = s.request(code, in, out);
        pci_info_reply p;
        // Copied into a local record because a buffer of bytes promises neither the type nor the
        // alignment needed to read it through a record pointer.
        std::memcpy(&p, in.data(), sizeof p);
        std::printf("request %u: result %d, pci %04x:%02x:%02x.%x vendor %04x device %04x revision %02x\n", code, r,
                    p.domain, p.bus, p.slot, p.function, p.vendor, p.device, p.revision);
        return r;
    }
    case DISPLAY_REQ_DRM_VERSION: {
        in.assign(sizeof(driver_version_reply), 0);
        const int r = s.request(code, in, out);
        driver_version_reply v;
        std::memcpy(&v, in.data(), sizeof v);
        // The %s below needs a terminator. Forcing the last byte to 0 keeps the print inside the
        // array; a name that filled it would lose its last character.
        v.name[sizeof v.name - 1] = 0;
        std::printf("request %u: result %d, driver %s %u.%u.%u\n", code, r, v.name, v.major, v.minor, v.patch);
        return r;
    }
    case DISPLAY_REQ_LIST_MODES: {
        std::vector<video_mode> modes;
        // A failed listing leaves the vector empty, so the line below then shows 0 modes with the
        // error result and no mode lines follow.
        const int r = list_modes(s, &modes);
        std::printf("request %u: result %d, %zu modes\n", code, r, modes.size());
        for (const video_mode& m : modes)
            std::printf("mode %ux%u %u bpp %u Hz\n", m.width, m.height, m.bpp, m.refresh);
        return r;
    }
    // main() checks codes against REQUESTS first, so this is reached only if a row is added there
    // without a case here. The non-zero result then makes main() report the request as failed.
    default:
        return -EINVAL;
    }
}

// Why request 2 refused a mode, as far as the mode list tells it.
std::string mode_refusal(runner::session& s, const video_mode& mode, int result)
{
    std::string why = "--mode " + mode_text(mode) + ": refused (request 2: result " + std::to_string(result) + ")";
    std::vector<video_mode> modes;
    // Asks for the list afresh after the refusal. The answer has three forms: no list to be had,
    // the mode is on the list, or it is not and the list is shown.
    const int r = list_modes(s, &modes);
    // When the listing fails as well, the cause is put down to mode setting as a whole and not to
    // this one mode.
    if (r != 0)
        return why + "; the driver lists no modes either (request 1: result " + std::to_string(r) +
               "): mode setting is off (-n) or refused";
    // The depth is not compared, so a mode listed with a different bpp also counts as offered.
    for (const video_mode& m : modes)
        if (m.width == mode.width && m.height == mode.height && m.refresh == mode.refresh)
            return why + ", though the mode list offers it: the driver's lines say why";
    std::string offered;
    // Builds a text such as "640x480@60 800x600@60" in the driver's order; an empty list is shown
    // as "none" below.
    for (const video_mode& m : modes)
        offered += (offered.empty() ? "" : " ") + mode_text(m);
    return why + ": the driver offers no " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
           " mode at " + std::to_string(mode.refresh) + " Hz; it offers " + (offered.empty() ? "none" : offered) +
           " (--request 1 lists them)";
}

// Returns the request's result, 0 for success. The result line goes to stdout either way, while
// the explanation, which costs another mode listing, is worked out only for a refusal.
int set_mode(runner::session& s, const video_mode& mode)
{
    std::vector<uint8_t> in(sizeof mode), out;
    // The mode travels as the raw bytes of the struct. `out` stays empty, as nothing but the
    // result is read back from this request.
    std::memcpy(in.data(), &mode, sizeof mode);
    const int r = s.request(DISPLAY_REQ_SET_MODE, in, out);
    std::printf("request %u: result %d\n", DISPLAY_REQ_SET_MODE, r);
    if (r == 0) {
        const sim::screen_record screen = s.m().screen();
        // Width and height are printed one higher than the record holds them, so a stored 799 by
        // 599 reads as 800x600. The pitch is printed as stored.
        std::printf("screen %ux%u pitch %u\n", screen.width + 1, screen.height + 1, screen.pitch);
    } else {
        complain(mode_refusal(s, mode, r));
    }
    return r;
}

// As the host's mouse moves its cursor: through the move hook in its record.
bool move_cursor(runner::session& s, int x, int y)
{
    host_display& d = s.m().display();
    // The hook is a pointer in the host's record and may be unset. Calling it then would crash, so
    // the step fails instead, which turns the exit status into 1.
    if (!d.hooks.cursor_move) {
        complain("cursor: the host's cursor has no move hook");
        return false;
    }
    d.hooks.cursor_move(d.current_cursor, x, y);
    std::printf("cursor %d,%d\n", x, y);
    return true;
}

// One step of the user's, run after the boot in the order given.
struct command {
    // Decides which of the fields below count: code for REQUEST, mode for MODE, x and y for
    // CURSOR. main() fills the struct by position, so the order of the fields matters.
    enum kind_t { REQUEST, MODE, CURSOR } kind;
    // Stays 0 in a MODE or CURSOR step. For a mode main() therefore takes the request code from
    // the constant and not from here.
    uint32_t code = 0;
    video_mode mode{};
    int x = 0, y = 0;
};

// The unused parameter gives it the signature action::run needs. Help that was asked for goes to
// stdout with status 0, whereas usage() writes to stderr and gives 2.
int print_help(const char*)
{
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return 0;
}

// Fits list_boards() to the signature of action::run and supplies the exit status.
int print_boards(const char*)
{
    list_boards();
    return 0;
}

// An option that takes the place of the whole run: main() calls it as soon as it is found and
// returns its result as the exit status, without creating a session of its own.
struct action {
    const char* name;
    // Fixes the length of the command line, program name included: three words with a file, two
    // without.
    bool needs_file;
    // Receives argv[2]. For an action without a file that is NULL, since argv ends in a null
    // pointer, so such a function must not read it.
    int (*run)(const char* file);
};
constexpr action ACTIONS[] = {
    {"--help", false, print_help},           {"-h", false, print_help},
    {"--list-boards", false, print_boards},  {"--parse-edid", true, parse_edid_main},
    {"--parse-bios", true, parse_bios_main},
};

// Asked first for each word in the place of an option. A word taken as another option's value does
// not come here, so "--cmdline --help" hands "--help" to the driver.
const action* find_action(const std::string& arg)
{
    for (const action& a : ACTIONS)
        if (arg == a.name)
            return &a;
    return nullptr;
}

}  // namespace

// Works in fixed phases. The arguments are read completely and nothing is booted until they and
// the job have passed their checks. Then the session is created, monitors and option words are
// set, and the driver is loaded. The commands run in the order given, followed by the submission,
// the screenshot and the monitor lines, whatever their order among the arguments. A failed step
// does not stop the later ones; it is remembered in a flag and decides the exit status at the end.
int main(int argc, char** argv)
{
    const board* chosen = &sim::boards::default_board();
    std::string cmdline;
    // Tells an empty --cmdline from none at all: load() gets "" in the first case and NULL in the
    // second.
    bool have_cmdline = false;
    std::vector<command> commands;
    sim::machine_config config;
    bool submitting = false;
    submit::job job;
    // Kept until the loop is done, because --board may follow --monitor and the outputs have to be
    // checked against the board finally chosen.
    std::vector<monitor_change> monitors;
    std::vector<option_setting> options;
    // Empty means no screenshot was asked for.
    std::string screenshot_path;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tells just whether another word follows, whatever it looks like: "--board --echo" takes
        // "--echo" as the board's name.
        const bool has_value = i + 1 < argc;
        if (const action* a = find_action(arg)) {
            // An action takes the whole command line: a word beside it would
            // otherwise be dropped unseen.
            if (i != 1)
                return usage(arg + " stands alone: it cannot follow " + argv[1]);
            // Counts the program name, the action and, where it needs one, its file.
            const int words = a->needs_file ? 3 : 2;
            if (argc < words)
                return usage(arg + " needs a file");
            if (argc > words)
                return usage(arg + " stands alone: " + argv[words] + " cannot follow it");
            return a->run(argv[2]);
        } else if (arg == "--board") {
            if (!has_value)
                return usage("--board needs a name");
            // A repeated --board replaces the earlier one. NULL leads straight to the usage error,
            // so past the loop `chosen` points at a board.
            chosen = sim::boards::find_board(argv[++i]);
            if (!chosen)
                return usage(std::string("--board ") + argv[i] + ": no such board; --list-boards lists them");
        } else if (arg == "--cmdline") {
            if (!has_value)
                return usage("--cmdline needs a text");
            cmdline = argv[++i];
            have_cmdline = true;
        } else if (arg == "--request") {
            if (!has_value)
                return usage("--request needs a code");
            uint32_t code;
            // `code` has no value until parse_code() succeeds, so this test has to come before
            // find_request().
            if (!parse_code(argv[++i], &code))
                return usage(std::string("--request ") + argv[i] + ": not a decimal request code");
            // Request 2 gets an extra hint because it exists but is reached through --mode.
            if (!find_request(code))
                return usage(std::string("--request ") + argv[i] + ": unsupported request code; the codes accepted: " +
                             requests_accepted() + (code == DISPLAY_REQ_SET_MODE ? " (request 2 is --mode)" : ""));
            commands.push_back({command::REQUEST, code});
        } else if (arg == "--mode") {
            command c{command::MODE};
            // has_value is tested first so that argv[++i] is not evaluated past the last word.
            if (!has_value || !parse_mode(argv[++i], &c.mode))
                return usage("--mode needs WxH or WxH@R");
            commands.push_back(c);
        } else if (arg == "--cursor") {
            int64_t x, y;
            if (!has_value || !parse_pair(argv[++i], ',', true, &x, &y))
                return usage("--cursor needs X,Y");
            // The casts lose nothing, as parse_pair() has kept both numbers within an int.
            commands.push_back({command::CURSOR, 0, {}, int(x), int(y)});
        } else if (arg == "--submit") {
            if (!has_value)
                return usage("--submit needs a file");
            // The job is read and parsed here, while the arguments are, so an unreadable or
            // malformed file ends the run with 2 before anything boots.
            std::ifstream f(argv[++i], std::ios::binary);
            if (!f)
                return fail(2, std::string("--submit: cannot read ") + argv[i]);
            std::ostringstream text;
            text << f.rdbuf();
            std::string error;
            if (!submit::parse(text.str(), &job, &error))
                return fail(2, std::string("--submit: ") + argv[i] + ": " + error);
            submitting = true;
        } else if (arg == "--monitor") {
            if (!has_value)
                return usage("--monitor needs OUTPUT=off or OUTPUT=FILE");
            const std::string value = argv[++i];
            const size_t eq = value.find('=');
            // Refuses a missing '=', an empty output name and an empty file name. The first '='
            // splits, so the file name may contain others.
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
                return usage("--monitor needs OUTPUT=off or OUTPUT=FILE");
            monitor_change c{value.substr(0, eq), value.substr(eq + 1) == "off", {}};
            // A failed read ends the run with 2; this branch adds no message of its own.
            if (!c.off && !read_edid_file("--monitor", value.substr(eq + 1).c_str(), &c.edid))
                return 2;
            monitors.push_back(std::move(c));
        } else if (arg == "--option") {
            option_setting o{};
            // Tested apart from the value so that an unknown name is told by name. The word is
            // only looked at here; `i` moves on once the whole setting has passed.
            if (has_value && !find_option_word(argv[i + 1]))
                return usage(std::string("--option ") + argv[i + 1] + ": " +
                             std::string(argv[i + 1]).substr(0, std::string(argv[i + 1]).find('=')) +
                             " is none of the driver's option words (--help lists them)");
            // What is left to refuse is a missing argument, or a known name without a proper
            // decimal value.
            if (!has_value || !parse_option(argv[i + 1], &o))
                return usage("--option needs NAME=VALUE with one of the driver's option words and a decimal value");
            ++i;
            // Repeated settings of one word are all kept and stored in order after the session is
            // created, so the last one holds.
            options.push_back(o);
        } else if (arg == "--screenshot") {
            if (!has_value)
                return usage("--screenshot needs a file");
            screenshot_path = argv[++i];
        } else if (arg == "--echo") {
            config.echo_board = true;
        } else {
            return usage("unknown option " + arg);
        }
    }

    // A job the board cannot run is told before the boot.
    if (submitting) {
        // The dispatch table is chosen by family and by whether the board sits on PCIe, the one
        // flag passed. `count` is no table but the sign that there is none, so it must not be used
        // as an index.
        const vazodu_asic_table group =
            vazodu_asic_table_for(chosen->family, chosen->bus == sim::boards::board_bus::pcie ? VAZODU_IS_PCIE : 0);
        const vazodu_asic_ops* table =
            group == vazodu_asic_table::count ? nullptr : vazodu_asic_tables[static_cast<size_t>(group)];
        // The opening shared by the messages below. Inside this block the name hides the type
        // `board`.
        const std::string board = std::string("board ") + chosen->name + ": its chip family (" +
                                  vazodu_asic_table_name(group) + ")";
        // Has to come first: the checks below read through `table`.
        if (!table)
            return fail(2, "--submit: " + board + " has no dispatch table in this build");
        if (job.vm() && !table->vm.init)
            return fail(2, "--submit: \"va\": " + board + " has no VM manager");
        // The driver maps ring type 2 to no ring below RV770 and refuses it
        // without a word of its own.
        if (job.ring == VAZODU_CS_RING_DMA && chosen->family < CHIP_RV770)
            return fail(2, "--submit: \"ring\": 2: " + board + " takes no user stream on a DMA ring (rv770 and later do)");
        // Turns the job's ring type into a ring index for this family; a negative result means no
        // such ring. The DMA check above runs earlier so that its case gets its own message and
        // not the one about an unknown type.
        const int ring = vazodu_cs_ring_of(chosen->family, job.ring, 0);
        if (ring < 0)
            return fail(2, "--submit: \"ring\": " + std::to_string(job.ring) + ": not a ring type (0 to 4)");
        // May be null where the family has no functions for this ring, so each check below tests
        // it before reading through it.
        const vazodu_ring_ops* ops = table->ring[ring];
        // Empty for every ring type but UVD and VCE, which makes it the test for those two as well
        // as the name in the messages.
        const std::string engine = job.ring == VAZODU_CS_RING_UVD ? "UVD" : job.ring == VAZODU_CS_RING_VCE ? "VCE" : "";
        // A null entry is refused here for UVD and VCE. For another ring type the next two checks
        // skip it too, and the job goes on to the driver.
        if (!ops && !engine.empty())
            return fail(2, "--submit: \"ring\": " + std::to_string(job.ring) + ": " + board + " has no " + engine +
                               " engine");
        // From tahiti on a stream runs only in the client's VM: no checker
        // of a stream with relocations is left.
        if (ops && !job.vm() && !ops->cs_parse && ops->ib_parse)
            return fail(2, "--submit: " + board + " runs a job on ring " + std::to_string(ring) +
                               " only in the client's VM: give the buffers a \"va\"");
        // The reverse case: the job gives virtual addresses, but the ring has no ib_parse to take
        // a stream in a VM.
        if (ops && job.vm() && !ops->ib_parse)
            return fail(2, "--submit: \"va\": " + board + " runs no VM job on ring " + std::to_string(ring) +
                               (engine.empty() ? "" : " (" + engine + ")"));
    }
    std::printf("board: %s (%s)\n", chosen->name, chosen->description);
    runner::session s(*chosen, config);
    // Needs the session's GPU, so an unknown output is told only after the board line is out. It
    // has to come before load(), so that the driver finds the changed monitors when it starts.
    if (!plug_monitors(*chosen, s.gpu(), monitors))
        return 2;
    // The machine put the driver's words back to their built-in values.
    for (const option_setting& o : options)
        *o.word = o.value;
    // The driver starts here, so the monitors and option words must be in place by now.
    s.load(have_cmdline ? cmdline.c_str() : nullptr);
    // Taken once after the load and used for the rest of the run: without it no request is made
    // and no job submitted, and the exit status is 1.
    const bool registered = s.display_registered();

    std::printf("---- debug board ----\n%s", s.board_text().c_str());
    const std::string log = s.log_text();
    if (!log.empty())
        std::printf("---- log file ----\n%s", log.c_str());
    std::printf("----\n");

    // Gathers the results with &=, which, unlike &&, still calls the right-hand side after a
    // failure. One refused step therefore does not keep the later ones from running.
    bool commands_done = true;
    for (const command& c : commands) {
        // Handled before the test of `registered`, because the move goes through the host's hook
        // and not through a "DISPLAY" request.
        if (c.kind == command::CURSOR) {
            commands_done &= move_cursor(s, c.x, c.y);
            continue;
        }
        const uint32_t code = c.kind == command::MODE ? uint32_t(DISPLAY_REQ_SET_MODE) : c.code;
        // commands_done is left alone here: an unregistered driver gives status 1 at the end in
        // any case.
        if (!registered)
            std::printf("request %u: \"DISPLAY\" is not registered\n", code);
        else if (c.kind == command::MODE)
            commands_done &= set_mode(s, c.mode) == 0;
        else {
            // Marks the ends of both texts before the request. What lies beyond these offsets
            // afterwards is what the driver printed during it, on the board or, with -l, in its
            // log.
            const size_t board_from = s.board_text().size(), log_from = s.log_text().size();
            if (const int r = print_request(s, code)) {
                // The driver's reason: its error line meanwhile, else the
                // switch that turned the request off.
                const std::string said = s.board_text().substr(board_from) + s.log_text().substr(log_from);
                std::string why = submit::driver_reason(said);
                // The std::string is compared with NO_REASON by content. With mode setting off the
                // driver may refuse the mode list without an error line, so the switch itself is
                // given as the reason.
                if (why == submit::NO_REASON && !modeset_enabled && code == DISPLAY_REQ_LIST_MODES)
                    why = ": mode setting is off (-n): the driver refuses the mode-list and mode-set requests";
                // find_request() cannot give NULL here, as each code was looked up when the
                // arguments were read.
                complain("request " + std::to_string(code) + " (" + find_request(code)->what + "): result " +
                         std::to_string(r) + why);
                commands_done = false;
            }
        }
    }
    // Starts as true so that a run without a job, or with one that was never started, does not
    // fail on its account.
    bool submitted = true;
    // An engine the family has but the board did not bring up runs no job.
    bool runnable = true;
    if (submitting && registered && (job.ring == VAZODU_CS_RING_UVD || job.ring == VAZODU_CS_RING_VCE)) {
        // Can be asked only after the boot: the check before it knew the family's table, whereas
        // `ready` tells whether this board's engine came up.
        const vazodu_device* rdev = vazodu_get_device(display_drm_device);
        const int ring = vazodu_cs_ring_of(chosen->family, job.ring, 0);
        // The order matters: the device and the index are tested before the ring array is read.
        if (!rdev || ring < 0 || !rdev->ring[ring].ready) {
            complain("--submit: \"ring\": " + std::to_string(job.ring) + ": board " + chosen->name + " has no " +
                     (job.ring == VAZODU_CS_RING_UVD ? "UVD" : "VCE") + " engine running");
            runnable = false;
        }
    }
    if (submitting && registered && runnable) {
        const submit::outcome o = submit::run(s, job);
        // The full report goes to stdout for good and bad jobs alike; stderr gets the one line
        // from failure(), and only when there is one.
        std::fputs(submit::report(o).c_str(), stdout);
        const std::string why = submit::failure(o);
        if (!why.empty())
            complain("--submit: " + why);
        submitted = why.empty();
    }
    bool shot = true;
    // Taken after the commands and the job, so the picture shows what they left on the display.
    if (!screenshot_path.empty())
        shot = screenshot(s.gpu(), screenshot_path);
    print_monitors(*chosen, s.gpu());
    std::printf("DISPLAY %s\n", registered ? "registered" : "not registered");
    if (!registered)
        return fail(1, "the driver did not register \"DISPLAY\": its lines above say why");
    // Puts the remaining output out now, before the session is destroyed on the way out of main().
    std::fflush(stdout);
    // Outranks the flags below: a job the board could not run gives 2 even if a command failed as
    // well, which would give 1.
    if (!runnable)
        return 2;
    return commands_done && submitted && shot ? 0 : 1;
}
