// The R600 command processor's microcode ports and the packets of the
// generation beyond the common ones. The micro engine runs only with the
// family's ME and PFP images loaded word for word; with anything else in its
// RAMs it stays dead, as a chip fed the wrong microcode does.
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

// The chip name of a family's CP images (families 27 to 51 but the integrated
// Evergreens' own; RV740 runs RV730's), and of families 52 to 61.
const char* cp_image_chip(uint32_t family)
{
    static constexpr const char* R600_NAMES[] = {"R600",  "RV610", "RV630", "RV670", "RV620", "RV635",
                                                 "RS780", "RS780", "RV770", "RV730", "RV710", "RV730"};
    static constexpr const char* EVERGREEN_NAMES[] = {"CEDAR", "REDWOOD", "JUNIPER", "CYPRESS", "CYPRESS", "PALM",
                                                      "SUMO",  "SUMO2",   "BARTS",   "TURKS",   "CAICOS"};
    if (family >= 27 && family <= 38)
        return R600_NAMES[family - 27];
    if (family >= 39 && family <= 49)
        return EVERGREEN_NAMES[family - 39];
    if (family == 50)
        return "CAYMAN";
    if (family == 51)
        return "ARUBA";
    static constexpr const char* SI_NAMES[] = {"TAHITI", "PITCAIRN", "VERDE", "OLAND", "HAINAN"};
    if (family >= 52 && family <= 56)
        return SI_NAMES[family - 52];
    static constexpr const char* CIK_NAMES[] = {"BONAIRE", "KAVERI", "KABINI", "HAWAII", "MULLINS"};
    if (family >= 57 && family <= 61)
        return CIK_NAMES[family - 57];
    return nullptr;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint32_t> image_words(const char* chip, const char* kind)
{
    if (!chip)
        return {};
    return builtin_image_words(std::string("vazodu/") + chip + "_" + kind + ".bin");
}

// One microcode RAM behind its address and data ports; the data port steps
// the address.
struct ucode_ram {
    std::vector<uint32_t> expected;
    std::vector<uint32_t> words;
    uint32_t address = 0;

    explicit ucode_ram(std::vector<uint32_t> image) : expected(std::move(image)), words(expected.size()) {}
    void write(uint32_t value)
    {
        if (address < words.size())
            words[address] = value;
        ++address;
    }
    bool loaded() const { return !expected.empty() && words == expected; }
};

// The SI chips add the constant engine's RAM; it must hold its image too.
struct microcode {
    ucode_ram me, pfp, ce;
    microcode(uint32_t family)
        : me(image_words(cp_image_chip(family), "me")), pfp(image_words(cp_image_chip(family), "pfp")),
          ce(image_words(family >= 52 ? cp_image_chip(family) : nullptr, "ce"))
    {
    }
    bool alive() const { return me.loaded() && pfp.loaded() && (ce.expected.empty() || ce.loaded()); }
};

constexpr reg32 CP_CE_UCODE_ADDR{0xC168};
constexpr reg32 CP_CE_UCODE_DATA{0xC16C};

// ---- packets ----

void no_operation(command_processor&, std::span<const uint32_t>) {}

// ME_INITIALIZE and SURFACE_SYNC: the model has no contexts to size and no
// caches to write back.
template <size_t Words>
void fixed_no_effect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        cp.bad_packet();
}

// With an address, the event's counter pair is written: no samples, result
// valid (bit 63).
void event_write(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    if (p.size() >= 3) {
        const uint32_t result[2] = {0, 0x80000000u};
        cp.write(r600::address_of(p[1], p[2]), result, sizeof result);
    }
}

constexpr field WAIT_FUNCTION{0, 3};
constexpr field WAIT_MEM_SPACE{4, 1};

void wait_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 6)
        return cp.bad_packet();
    const uint32_t function = WAIT_FUNCTION.get(p[0]);
    if (function == 7)
        return cp.bad_packet();
    // A register operand is a dword index, decoded 64 bits wide: one past
    // the register space never aliases a register in it.
    uint32_t value = 0;
    if (WAIT_MEM_SPACE.get(p[0]) ? !cp.read(r600::address_of(p[1], p[2]), &value, sizeof value)
                                 : !cp.operand_read(uint64_t(p[1]) * 4, &value))
        return;
    if (!poll_compare(function, value & p[4], p[3]))
        cp.hold();
}

void mem_semaphore(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    const uint64_t address = r600::address_of(p[0], p[1]);
    switch (r600::SEMAPHORE_SELECT.get(p[1])) {
    case r600::SEMAPHORE_SIGNAL: return cp.semaphore_signal(address);
    case r600::SEMAPHORE_WAIT: return cp.semaphore_wait(address);
    default: return cp.bad_packet();
    }
}

// One dword from a register or memory to a register or memory.
constexpr field COPY_SRC_MEMORY{0, 1};
constexpr field COPY_DST_MEMORY{1, 1};

void copy_dw(command_processor& cp, std::span<const uint32_t> p)
{
    // The high dword of the destination is read only for memory.
    if (p.size() < 4 || (COPY_DST_MEMORY.get(p[0]) && p.size() < 5))
        return cp.bad_packet();
    // A register operand is a dword index, decoded 64 bits wide: one past
    // the register space never aliases a register in it.
    uint32_t value = 0;
    if (COPY_SRC_MEMORY.get(p[0]) ? !cp.read(r600::address_of(p[1], p[2]), &value, sizeof value)
                                  : !cp.operand_read(uint64_t(p[1]) * 4, &value))
        return;
    if (COPY_DST_MEMORY.get(p[0]))
        cp.write(r600::address_of(p[3], p[4]), &value, sizeof value);
    else
        cp.operand_write(uint64_t(p[3]) * 4, value);
}

}  // namespace

bool poll_compare(uint32_t function, uint32_t value, uint32_t reference)
{
    switch (function) {
    case 0: return true;
    case 1: return value < reference;
    case 2: return value <= reference;
    case 3: return value == reference;
    case 4: return value != reference;
    case 5: return value >= reference;
    case 6: return value > reference;
    default: return false;
    }
}

std::vector<uint32_t> builtin_image_words(const std::string& name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table) {
        if (name == e.name) {
            std::vector<uint32_t> words(e.size / 4);
            for (size_t i = 0; i < words.size(); ++i)
                words[i] = be32(e.data + 4 * i);
            return words;
        }
    }
    return {};
}

void install_r600_microcode(device& d, command_processor& cp)
{
    register_file& r = d.regs();
    auto ucode = std::make_shared<microcode>(d.family());
    acting(r, r600::CP_ME_RAM_WADDR, [ucode](uint32_t v) { ucode->me.address = v; });
    acting(r, r600::CP_PFP_UCODE_ADDR, [ucode](uint32_t v) { ucode->pfp.address = v; });
    r.on_write(r600::CP_ME_RAM_DATA, [ucode](uint32_t v) { ucode->me.write(v); });
    r.on_write(r600::CP_PFP_UCODE_DATA, [ucode](uint32_t v) { ucode->pfp.write(v); });
    if (!ucode->ce.expected.empty()) {
        acting(r, CP_CE_UCODE_ADDR, [ucode](uint32_t v) { ucode->ce.address = v; });
        r.on_write(CP_CE_UCODE_DATA, [ucode](uint32_t v) { ucode->ce.write(v); });
    }
    // Unhalting runs the engine only over the right microcode.
    acting(r, r600::CP_ME_CNTL, [ucode, &cp](uint32_t v) { cp.set_halted(r600::CP_ME_HALT.get(v) || !ucode->alive()); });
}

void add_r600_packets(command_processor& cp)
{
    cp.set_packet(r600::PACKET3_ME_INITIALIZE, fixed_no_effect<6>);
    cp.set_packet(r600::PACKET3_SURFACE_SYNC, fixed_no_effect<4>);
    cp.set_packet(r600::PACKET3_PFP_SYNC_ME, no_operation);
    cp.set_packet(r600::PACKET3_EVENT_WRITE, event_write);
    cp.set_packet(r600::PACKET3_WAIT_REG_MEM, wait_reg_mem);
    cp.set_packet(r600::PACKET3_MEM_SEMAPHORE, mem_semaphore);
    cp.set_packet(r600::PACKET3_COPY_DW, copy_dw);
    cp.set_packet(r600::PACKET3_SET_CONTEXT_REG, set_registers_from<r600::SET_CONTEXT_REG_BASE>);
    cp.set_packet(r600::PACKET3_SET_ALU_CONST, set_registers_from<r600::ALU_CONST_FIRST>);
    cp.set_packet(r600::PACKET3_SET_BOOL_CONST, set_registers_from<r600::BOOL_CONST_FIRST>);
    cp.set_packet(r600::PACKET3_SET_LOOP_CONST, set_registers_from<r600::LOOP_CONST_FIRST>);
    cp.set_packet(r600::PACKET3_SET_RESOURCE, set_registers_from<r600::RESOURCE_FIRST>);
    cp.set_packet(r600::PACKET3_SET_SAMPLER, set_registers_from<r600::SAMPLER_FIRST>);
    cp.set_packet(r600::PACKET3_SET_CTL_CONST, set_registers_from<r600::CTL_CONST_FIRST>);
}

}  // namespace sim::gpu
