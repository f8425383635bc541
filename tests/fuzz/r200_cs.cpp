// The R200 checker (families 5 to 8) on arbitrary IBs; the
// first dword picks the family, flags and ownership (fuzz/support/pre_r600_world.h).
#include "fuzz/support/pre_r600_world.h"

namespace {
constexpr uint32_t families[] = {CHIP_R200, CHIP_RV250, CHIP_RS300, CHIP_RV280};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_pre_r600("r200_cs", data, size, families, r100_cs_parse);
}
