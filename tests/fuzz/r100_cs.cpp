// The R100 checker (families 0 to 4, either bitmap) on arbitrary IBs; the
// first dword picks the family, flags and ownership (fuzz/support/pre_r600_world.h).
#include "fuzz/support/pre_r600_world.h"

namespace {
constexpr uint32_t families[] = {CHIP_R100, CHIP_RV100, CHIP_RS100, CHIP_RV200, CHIP_RS200};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_pre_r600("r100_cs", data, size, families, r100_cs_parse);
}
