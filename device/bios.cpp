// Fetching the video BIOS: a copy left in the integrated GPU's stolen VRAM (or
// a posted card's VRAM), the PCI option ROM or its legacy shadow, and last the
// ROM of a board whose system firmware disabled it, re-enabled for one read.
// Whatever the source, the copy is checked before anything reads into it.
#include "device/bios_regs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/memory.h"
#include "host/lib/byte_reader.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/pci.h"
#include "platform/cpu.h"

using namespace bios_regs;

namespace {

constexpr uint8_t ROM_SIGNATURE_0 = 0x55;
constexpr uint8_t ROM_SIGNATURE_1 = 0xAA;
// These two offsets count from the start of the image; the PCIR offsets below count from the
// structure the 16-bit pointer at 0x18 leads to. With 0x01C0 stored there, the image length is
// read at 0x01D0.
constexpr reg16 ROM_PCIR_POINTER{0x18};
constexpr reg16 ROM_BIOS_HEADER_POINTER{0x48};
constexpr reg32 PCIR_SIGNATURE{0x00};
// The value is compared after a little-endian read, so it stands for the bytes 0x50, 0x43, 0x49,
// 0x52 in ascending order.
constexpr uint32_t PCIR_SIGNATURE_VALUE = 0x52494350;   // "PCIR"
constexpr reg16 PCIR_LENGTH{0x0A};                       // of the structure, bytes
constexpr reg16 PCIR_IMAGE_LENGTH{0x10};                 // of the image, 512-byte units
constexpr reg8 PCIR_CODE_TYPE{0x14};
// A structure of this length reaches past the last field read here, the code type at 0x14, so one
// range check covers every PCIR field.
constexpr uint32_t PCIR_MIN_LENGTH = 0x18;
constexpr uint8_t PCIR_CODE_TYPE_X86 = 0;
constexpr uint32_t ROM_IMAGE_UNIT = 512;
constexpr uint32_t BIOS_HEADER_SIGNATURE = 4;            // "ATOM" or "MOTA" for an AtomBIOS
constexpr uint32_t VRAM_BAR = 0;

// The size is tested first, so a mapping of zero or one byte is refused without being touched.
bool starts_with_signature(const volatile uint8_t* image, uint32_t size)
{
    return size >= 2 && readb(image) == ROM_SIGNATURE_0 && readb(image + 1) == ROM_SIGNATURE_1;
}

// Copies `size` bytes of a device mapping into a new driver-owned image.
bool take_copy(vazodu_device* rdev, const void* image, uint32_t size)
{
    // When the allocation fails, the image fields of the device stay as they were and the caller
    // sees the same result as for a missing image.
    auto* copy = static_cast<uint8_t*>(kmalloc(size));
    if (!copy)
        return false;
    memcpy(copy, image, size);
    rdev->bios = copy;
    rdev->bios_size = size;
    return true;
}

// Pointer and size are cleared together, so no later reader finds a size that belongs to freed
// memory.
void drop_copy(vazodu_device* rdev)
{
    kfree(rdev->bios);
    rdev->bios = nullptr;
    rdev->bios_size = 0;
}

// The registers a disabled-ROM read changes, saved in order and put back in
// the same order whatever the read gave.
class saved_registers {
public:
    explicit saved_registers(vazodu_device* rdev) : rdev_(rdev) {}
    saved_registers(const saved_registers&) = delete;
    saved_registers& operator=(const saved_registers&) = delete;
    // Because this runs when the reader's scope ends, the ROM read in the return statement is
    // finished before the first register goes back. Only registers passed to save() are restored,
    // which lets a reader skip those a chip does not have.
    ~saved_registers()
    {
        for (uint32_t i = 0; i < count_; i++)
            wreg(rdev_, saved_[i].reg, saved_[i].value);
    }

    // Returns the value as found, from which the caller derives what it writes. It has to be
    // called before the register is changed, or the changed value would be the one put back.
    uint32_t save(reg32 r)
    {
        const uint32_t value = rreg(rdev_, r);
        if (count_ < MAX)
            saved_[count_++] = {r, value};
        return value;
    }

private:
    // The R600 reader fills all twelve entries. A register saved beyond that is read but not
    // recorded, so raise this before adding one there.
    static constexpr uint32_t MAX = 12;
    struct entry {
        reg32 reg;
        uint32_t value;
    };
    vazodu_device* rdev_;
    entry saved_[MAX] = {};
    uint32_t count_ = 0;
};

// Bits 0 and 8, so the mask is 0x101. The same layout serves both D1VGA_CONTROL and D2VGA_CONTROL.
constexpr uint32_t DVGA_OFF = DVGA_CONTROL_MODE_ENABLE.mask() | DVGA_CONTROL_TIMING_SELECT.mask();

// The VGA engine and its timing must not claim the ROM's address range.
void disable_vga(vazodu_device* rdev, uint32_t d1vga, uint32_t d2vga, uint32_t vga_render)
{
    // The new values come from the saved ones with bits cleared, so the other settings in these
    // registers survive the ROM read.
    wreg(rdev, D1VGA_CONTROL, d1vga & ~DVGA_OFF);
    wreg(rdev, D2VGA_CONTROL, d2vga & ~DVGA_OFF);
    wreg(rdev, VGA_RENDER_CONTROL, vga_render & ~VGA_VSTATUS_CNTL.mask());
}

bool ni_read_disabled_bios(vazodu_device* rdev)
{
    // HAINAN has no display engine to keep off the ROM.
    const bool has_vga = rdev->family != CHIP_HAINAN;
    saved_registers saved(rdev);
    const uint32_t bus_cntl = saved.save(R600_BUS_CNTL);
    uint32_t d1vga = 0, d2vga = 0, vga_render = 0;
    // Without the VGA registers the three values stay 0 and are not used, and the destructor has
    // nothing of theirs to write back.
    if (has_vga) {
        d1vga = saved.save(D1VGA_CONTROL);
        d2vga = saved.save(D2VGA_CONTROL);
        vga_render = saved.save(VGA_RENDER_CONTROL);
    }
    const uint32_t rom_cntl = saved.save(ROM_CNTL);

    wreg(rdev, R600_BUS_CNTL, bus_cntl & ~R600_BIOS_ROM_DIS.mask());
    if (has_vga)
        disable_vga(rdev, d1vga, d2vga, vga_render);
    wreg(rdev, ROM_CNTL, rom_cntl | SCK_OVERWRITE.mask());
    // The result is computed while the ROM is still exposed; `saved` then restores the registers
    // on the way out, for success and failure alike.
    return vazodu_read_bios_from_rom(rdev);
}

// What R600 and R700 save first and how they free the ROM, before each
// sets its ROM clock its own way.
struct r600_rom_state {
    uint32_t viph;
    uint32_t bus_cntl;
    uint32_t d1vga;
    uint32_t d2vga;
    uint32_t vga_render;
    uint32_t rom_cntl;
};

// Changes nothing itself. The caller owns `saved`, so the restore waits until the caller's ROM
// read is over, and the returned values are the base for the writes that follow.
r600_rom_state save_r600_rom_state(saved_registers& saved)
{
    r600_rom_state st;
    st.viph = saved.save(VIPH_CONTROL);
    st.bus_cntl = saved.save(R600_BUS_CNTL);
    st.d1vga = saved.save(D1VGA_CONTROL);
    st.d2vga = saved.save(D2VGA_CONTROL);
    st.vga_render = saved.save(VGA_RENDER_CONTROL);
    st.rom_cntl = saved.save(ROM_CNTL);
    return st;
}

// Leaves ROM_CNTL alone, since R600, RV730 and the other R700 chips each need a different value
// there. The saved state must be complete before this runs.
void free_r600_rom(vazodu_device* rdev, const r600_rom_state& st)
{
    wreg(rdev, VIPH_CONTROL, st.viph & ~VIPH_EN.mask());
    wreg(rdev, R600_BUS_CNTL, st.bus_cntl & ~R600_BIOS_ROM_DIS.mask());
    disable_vga(rdev, st.d1vga, st.d2vga, st.vga_render);
}

// RV730 reads its ROM on the bypassed engine PLL; the switch is acknowledged
// in the PLL status, which a broken chip never sets, so the wait is bounded
// like every poll.
void wait_spll_change(vazodu_device* rdev)
{
    // A timeout is only logged. The read goes on, and a bad image is still caught by the signature
    // test and the later image check.
    if (!vazodu_wait_reg(rdev, CG_SPLL_STATUS, SPLL_CHG_STATUS.mask(), SPLL_CHG_STATUS.mask()))
        print_log("Error %s engine PLL did not acknowledge the bypass\n", "r700_read_disabled_bios");
}

bool r700_read_disabled_bios(vazodu_device* rdev)
{
    const bool rv730 = rdev->family == CHIP_RV730;
    saved_registers saved(rdev);
    const r600_rom_state st = save_r600_rom_state(saved);
    free_r600_rom(rdev, st);

    uint32_t spll = 0;
    if (rv730) {
        // Kept in a local instead of `saved`, because putting this register back must be followed
        // by another wait for the PLL, which the destructor does not do.
        spll = rreg(rdev, CG_SPLL_FUNC_CNTL);
        wreg(rdev, CG_SPLL_FUNC_CNTL, spll | SPLL_BYPASS_EN.mask());
        wait_spll_change(rdev);
        // On the bypassed PLL the clock override is cleared, whereas the other chips of this
        // reader need it set.
        wreg(rdev, ROM_CNTL, st.rom_cntl & ~SCK_OVERWRITE.mask());
    } else {
        wreg(rdev, ROM_CNTL, st.rom_cntl | SCK_OVERWRITE.mask());
    }

    const bool found = vazodu_read_bios_from_rom(rdev);

    // The PLL leaves the bypass and acknowledges it first; the ROM, bus and VGA registers are
    // restored after that, when `saved` goes out of scope.
    if (rv730) {
        wreg(rdev, CG_SPLL_FUNC_CNTL, spll);
        wait_spll_change(rdev);
    }
    return found;
}

bool r600_read_disabled_bios(vazodu_device* rdev)
{
    saved_registers saved(rdev);
    const r600_rom_state st = save_r600_rom_state(saved);
    // These six registers join the six saved above. All are read before free_r600_rom() makes the
    // first change.
    const uint32_t pwrmgt = saved.save(GENERAL_PWRMGT);
    const uint32_t low_vid = saved.save(LOW_VID_LOWER_GPIO_CNTL);
    const uint32_t medium_vid = saved.save(MEDIUM_VID_LOWER_GPIO_CNTL);
    const uint32_t high_vid = saved.save(HIGH_VID_LOWER_GPIO_CNTL);
    const uint32_t ctxsw_vid = saved.save(CTXSW_VID_LOWER_GPIO_CNTL);
    const uint32_t lower_gpio = saved.save(LOWER_GPIO_ENABLE);

    free_r600_rom(rdev, st);
    wreg(rdev, ROM_CNTL, SCK_PRESCALE_CRYSTAL_CLK.set(st.rom_cntl, 1) | SCK_OVERWRITE.mask());
    wreg(rdev, GENERAL_PWRMGT, pwrmgt & ~OPEN_DRAIN_PADS.mask());
    // Pin 10 is cleared in all four voltage-level registers and then enabled in LOWER_GPIO_ENABLE,
    // so it is already low in each of them when the enable is written.
    const uint32_t pin10 = VID_LOWER_GPIO_PIN10.mask();
    wreg(rdev, LOW_VID_LOWER_GPIO_CNTL, low_vid & ~pin10);
    wreg(rdev, MEDIUM_VID_LOWER_GPIO_CNTL, medium_vid & ~pin10);
    wreg(rdev, HIGH_VID_LOWER_GPIO_CNTL, high_vid & ~pin10);
    wreg(rdev, CTXSW_VID_LOWER_GPIO_CNTL, ctxsw_vid & ~pin10);
    wreg(rdev, LOWER_GPIO_ENABLE, lower_gpio | pin10);
    return vazodu_read_bios_from_rom(rdev);
}

bool avivo_read_disabled_bios(vazodu_device* rdev)
{
    saved_registers saved(rdev);
    const uint32_t seprom = saved.save(SEPROM_CNTL1);
    const uint32_t viph = saved.save(VIPH_CONTROL);
    const uint32_t bus_cntl = saved.save(RV370_BUS_CNTL);
    const uint32_t d1vga = saved.save(D1VGA_CONTROL);
    const uint32_t d2vga = saved.save(D2VGA_CONTROL);
    const uint32_t vga_render = saved.save(VGA_RENDER_CONTROL);
    // The three pad registers are overwritten with 0 and not derived from their old values, so the
    // returned values are dropped; saving them still matters for the restore.
    saved.save(GPIOPAD_A);
    saved.save(GPIOPAD_EN);
    saved.save(GPIOPAD_MASK);

    wreg(rdev, SEPROM_CNTL1, SEPROM_SCK_PRESCALE.set(seprom, SEPROM_SCK_PRESCALE_ROM_READ));
    wreg(rdev, GPIOPAD_A, 0);
    wreg(rdev, GPIOPAD_EN, 0);
    wreg(rdev, GPIOPAD_MASK, 0);
    wreg(rdev, VIPH_CONTROL, viph & ~VIPH_EN.mask());
    wreg(rdev, RV370_BUS_CNTL, bus_cntl & ~RV370_BUS_BIOS_DIS_ROM.mask());
    disable_vga(rdev, d1vga, d2vga, vga_render);
    return vazodu_read_bios_from_rom(rdev);
}

bool legacy_read_disabled_bios(vazodu_device* rdev)
{
    const bool pcie = rdev->flags & VAZODU_IS_PCIE;
    const bool two_crtcs = !(rdev->flags & VAZODU_SINGLE_CRTC);
    const bool fp2 = rdev->pdev->device == FP2_DEVICE;
    // PCI Express boards have the disable bit in another register and at another position: bit 2
    // of RV370_BUS_CNTL against bit 12 of BUS_CNTL. Register and mask must be chosen together.
    const reg32 bus_reg = pcie ? RV370_BUS_CNTL : BUS_CNTL;
    const uint32_t bus_rom_dis = pcie ? RV370_BUS_BIOS_DIS_ROM.mask() : BUS_BIOS_DIS_ROM.mask();
    saved_registers saved(rdev);
    const uint32_t seprom = saved.save(SEPROM_CNTL1);
    const uint32_t viph = saved.save(VIPH_CONTROL);
    const uint32_t bus_cntl = saved.save(bus_reg);
    const uint32_t crtc_gen = saved.save(CRTC_GEN_CNTL);
    const uint32_t crtc_ext = saved.save(CRTC_EXT_CNTL);
    // A board without the second CRTC, or a device other than FP2_DEVICE, has the register neither
    // read nor written; the 0 is a filler that the matching tests below keep from being used.
    const uint32_t crtc2_gen = two_crtcs ? saved.save(CRTC2_GEN_CNTL) : 0;
    const uint32_t fp2_gen = fp2 ? saved.save(FP2_GEN_CNTL) : 0;

    wreg(rdev, SEPROM_CNTL1, SEPROM_SCK_PRESCALE.set(seprom, SEPROM_SCK_PRESCALE_ROM_READ));
    wreg(rdev, VIPH_CONTROL, viph & ~VIPH_EN.mask());
    wreg(rdev, bus_reg, bus_cntl & ~bus_rom_dis);
    // The CRTCs stop and stop requesting memory while the ROM is read.
    wreg(rdev, CRTC_GEN_CNTL,
         (crtc_gen & ~(CRTC_EXT_DISP_EN.mask() | CRTC_EN.mask() | CRTC_DISP_REQ_EN_B.mask()))
             | CRTC_EXT_DISP_EN.mask() | CRTC_DISP_REQ_EN_B.mask());
    // Clears bit 25 and sets bit 26: a saved 0x02000000 is written as 0x04000000.
    if (two_crtcs)
        wreg(rdev, CRTC2_GEN_CNTL,
             (crtc2_gen & ~(CRTC2_EN.mask() | CRTC2_DISP_REQ_EN_B.mask())) | CRTC2_DISP_REQ_EN_B.mask());
    // Sets bits 10 and 11 and clears bit 15: a saved 0x00008000 is written as 0x00000C00.
    wreg(rdev, CRTC_EXT_CNTL,
         (crtc_ext & ~(CRTC_SYNC_TRISTATE.mask() | CRTC_DISPLAY_DIS.mask() | CRTC_CRT_ON.mask()))
             | CRTC_SYNC_TRISTATE.mask() | CRTC_DISPLAY_DIS.mask());
    if (fp2)
        wreg(rdev, FP2_GEN_CNTL, fp2_gen & ~FP2_ON.mask());
    return vazodu_read_bios_from_rom(rdev);
}

// An integrated GPU has its BIOS copy in stolen VRAM, so there is no disabled ROM to expose and
// the VRAM read is simply tried once more.
bool igp_read_bios_again(vazodu_device* rdev)
{
    return vazodu_read_bios_from_vram(rdev);
}

// One row of the table below. The row serves every family from first_family up to the one before
// the row above it.
struct disabled_rom_reader {
    uint32_t first_family;
    bool (*read)(vazodu_device* rdev);
};

// Newest generation first: the first row at or below the family applies.
constexpr disabled_rom_reader disabled_rom_readers[] = {
    {CHIP_BARTS, ni_read_disabled_bios},
    {CHIP_RV770, r700_read_disabled_bios},
    {CHIP_R600, r600_read_disabled_bios},
    {CHIP_RS600, avivo_read_disabled_bios},
    {CHIP_R100, legacy_read_disabled_bios},
};

}  // namespace

bool vazodu_read_disabled_bios(vazodu_device* rdev)
{
    if (rdev->flags & VAZODU_IS_IGP)
        return igp_read_bios_again(rdev);
    // For example RV730, family 36, lies below the BARTS row and stops at the RV770 row, so
    // r700_read_disabled_bios() handles it. Rows out of descending order would hide the newer
    // readers.
    for (const disabled_rom_reader& reader : disabled_rom_readers) {
        if (rdev->family >= reader.first_family)
            return reader.read(rdev);
    }
    return false;
}

bool vazodu_check_bios_image(vazodu_device* rdev)
{
    byte_reader bios(rdev->bios, rdev->bios_size);
    const uint8_t sig0 = bios.u8(0);
    const uint8_t sig1 = bios.u8(1);
    if (!bios.ok() || sig0 != ROM_SIGNATURE_0 || sig1 != ROM_SIGNATURE_1) {
        print_log("BIOS signature incorrect %x %x\n", sig0, sig1);
        return false;
    }

    // The three reads are judged together by ok() below, so a pointer leading outside the image is
    // refused before its values count.
    const uint16_t pcir = bios.le(ROM_PCIR_POINTER);
    const uint32_t pcir_signature = bios.le(PCIR_SIGNATURE, pcir);
    const uint16_t pcir_length = bios.le(PCIR_LENGTH, pcir);
    // The length is the structure's own claim, so the whole claimed range must lie in the image as
    // well, not just the fields read here.
    if (!bios.ok() || pcir_signature != PCIR_SIGNATURE_VALUE || pcir_length < PCIR_MIN_LENGTH
        || !bios.has(pcir, pcir_length)) {
        print_log("DRM Error vazodu: BIOS image without a PCI data structure inside it\n");
        return false;
    }
    // An image that claims more bytes than the source gave is not what the
    // board holds.
    const uint64_t image_bytes = uint64_t(bios.le(PCIR_IMAGE_LENGTH, pcir)) * ROM_IMAGE_UNIT;
    // The length is in units of 512 bytes: 0x80 stands for 65536 bytes, which passes for a 64 KiB
    // copy and fails for a 32 KiB one. Zero is refused too.
    if (image_bytes == 0 || image_bytes > rdev->bios_size) {
        print_log("DRM Error vazodu: BIOS image length %llu does not fit the %u bytes read\n",
                  static_cast<unsigned long long>(image_bytes), rdev->bios_size);
        return false;
    }
    if (bios.le(PCIR_CODE_TYPE, pcir) != PCIR_CODE_TYPE_X86)
        return false;

    // Zero means there is no BIOS header; the image is then refused without a message.
    const uint16_t header = bios.le(ROM_BIOS_HEADER_POINTER);
    if (header == 0)
        return false;
    // The signature lies 4 bytes into the header, so a header at 0x01F0 has it at 0x01F4. A null
    // pointer means the four bytes are not all inside the image.
    const uint8_t* signature = bios.ptr(uint64_t(header) + BIOS_HEADER_SIGNATURE, 4);
    if (!signature) {
        print_log("DRM Error vazodu: BIOS header at 0x%04x lies outside the image\n", header);
        return false;
    }
    // Both fields are set after the last check, so a refused image does not change them. An image
    // with neither signature is still accepted, with is_atom_bios false.
    rdev->bios_header_start = header;
    rdev->is_atom_bios = memcmp(signature, "ATOM", 4) == 0 || memcmp(signature, "MOTA", 4) == 0;
    return true;
}

bool vazodu_read_bios_from_vram(vazodu_device* rdev)
{
    // VRAM of a discrete card holds a BIOS copy only once the card is posted. Integrated GPUs skip
    // the test.
    if (!(rdev->flags & VAZODU_IS_IGP) && !vazodu_card_posted(rdev))
        return false;
    rdev->bios = nullptr;
    const uint32_t start = drm_device_resource_start(rdev->ddev, VRAM_BAR);
    const uint32_t len = drm_device_resource_len(rdev->ddev, VRAM_BAR);
    const uint32_t size = len < VAZODU_MAX_BIOS_SIZE ? len : VAZODU_MAX_BIOS_SIZE;
    if (!size)
        return false;
    void* vram = map_io_uncached(start, size);
    if (!vram)
        return false;
    // The signature is tested on the mapping, so nothing is allocated for memory that holds no
    // BIOS.
    const bool found = starts_with_signature(static_cast<const volatile uint8_t*>(vram), size)
                       && take_copy(rdev, vram, size);
    // The mapping can go in either case, as a successful take_copy() left the image in memory of
    // its own.
    unmap_io(vram);
    return found;
}

bool vazodu_read_bios_from_rom(vazodu_device* rdev)
{
    rdev->bios = nullptr;
    size_t size = 0;
    void* image = pci_map_rom(rdev->pdev, &size);
    if (!image)
        return false;
    // The ROM walk never reports more than it mapped; 32 bits are plenty.
    const uint32_t bytes = size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
    // A size that does not fit 32 bits was turned into 0 above, which the signature test refuses.
    const bool found = starts_with_signature(static_cast<const volatile uint8_t*>(image), bytes)
                       && take_copy(rdev, image, bytes);
    pci_unmap_rom(rdev->pdev, image);
    return found;
}

// The sources are tried in order and the first to return a copy ends the search, so the register
// changes of the disabled-ROM readers happen only after both plain reads failed.
bool vazodu_get_bios(vazodu_device* rdev)
{
    const bool found = vazodu_read_bios_from_vram(rdev) || vazodu_read_bios_from_rom(rdev)
                       || vazodu_read_disabled_bios(rdev);
    if (!found || !rdev->bios) {
        print_log("DRM Error Unable to locate a BIOS ROM\n");
        rdev->bios = nullptr;
        return false;
    }
    // The check runs once, on the copy that was found. If it fails the copy is freed, and the
    // caller gets false with no image left on the device.
    if (!vazodu_check_bios_image(rdev)) {
        drop_copy(rdev);
        return false;
    }
    return true;
}
