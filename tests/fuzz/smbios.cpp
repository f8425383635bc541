// The SMBIOS scan: the entry point found in the BIOS area (SMBIOS 3, SMBIOS 2
// with its DMI part, or legacy DMI), the walk of the structure table it names
// and the decoding of its structures and strings. Entry points are built with
// correct checksums (then possibly damaged) or taken raw from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "host/smbios.h"
#include "sim/boards/smbios_tables.h"

namespace {

constexpr uint32_t BIOS_AREA = 0xF0000;
constexpr uint32_t BIOS_AREA_SIZE = 0x10000;
constexpr uint32_t ENTRY = 0xF4000;
constexpr uint32_t TABLE = 0x90000;
constexpr size_t TABLE_MAX = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sim::boards;
    sim::machine& m = fuzz::machine();
    fuzz::run_checked("smbios", [&] {
        FuzzedDataProvider in(data, size);

        const uint8_t how = in.ConsumeIntegral<uint8_t>();
        const smbios_version version{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                                     in.ConsumeIntegral<uint8_t>()};
        const size_t damage_at = in.ConsumeIntegral<uint8_t>();
        const uint8_t damage = in.ConsumeIntegral<uint8_t>();
        std::vector<uint8_t> raw_entry;
        if ((how & 3) == 3)
            raw_entry = in.ConsumeBytes<uint8_t>(32);
        smbios_table_builder table;
        table.add_raw(in.ConsumeBytes<uint8_t>(TABLE_MAX));

        std::vector<uint8_t> entry;
        switch (how & 3) {
        case 0:
            entry = smbios3_entry_point(version, static_cast<uint32_t>(table.bytes().size()), TABLE);
            break;
        case 1:
            entry = smbios2_entry_point(version, table, TABLE);
            break;
        case 2:
            entry = legacy_dmi_entry_point(version.major, table, TABLE);
            break;
        default:
            entry = raw_entry;
            break;
        }
        // A damaged field, with the checksums still right when asked: the
        // table's length, address or count may then lie.
        if ((how & 4) && damage_at < entry.size()) {
            entry[damage_at] = damage;
            if (how & 8) {
                if ((how & 3) == 0) {
                    fix_checksum(entry, 0, entry.size(), 5);
                } else if ((how & 3) == 1) {
                    fix_checksum(entry, 0x10, 15, 0x15);
                    fix_checksum(entry, 0, entry.size(), 4);
                } else if ((how & 3) == 2) {
                    fix_checksum(entry, 0, entry.size(), 5);
                }
            }
        }

        std::memset(m.ram() + BIOS_AREA, 0, BIOS_AREA_SIZE);
        std::memset(m.ram() + TABLE, 0, TABLE_MAX);
        place_smbios(m, ENTRY, entry, TABLE, table.bytes());
        scan_smbios();
        smbios_release();
    });
    return 0;
}
