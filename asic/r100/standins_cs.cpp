// Stand-ins for the pre-R600 command-stream checkers and the R200 DMA copy
// until their code is part of the build: every stream is refused and the
// DMA copy fails, so buffer moves take the blit.
#include "asic/r100/r100.h"

#include "host/lib/errno.h"

int r100_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}

int r300_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}

constinit const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_reg_safe_bm{};
constinit const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_quirk_reg_safe_bm{};
constinit const std::array<uint32_t, R300_REG_SAFE_BM_WORDS> r300_reg_safe_bm{};

void r200_set_safe_registers(vazodu_device* rdev)
{
    rdev->r100.reg_safe_bm = r100_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = R100_REG_SAFE_BM_WORDS;
}

vazodu_fence* r200_copy_dma(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*)
{
    return ERR_PTR<vazodu_fence>(-EINVAL);
}
