// The R300-to-R520 checker (families 9 to 26) on arbitrary IBs; the
// first dword picks the family, flags and ownership (fuzz/support/pre_r600_world.h).
#include "fuzz/support/pre_r600_world.h"

namespace {
constexpr uint32_t families[] = {CHIP_R300, CHIP_R350, CHIP_RV350, CHIP_RV380, CHIP_R420, CHIP_RS400, CHIP_RS690, CHIP_RV515, CHIP_RV530, CHIP_R580};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_pre_r600("r300_cs", data, size, families, r300_cs_parse);
}
