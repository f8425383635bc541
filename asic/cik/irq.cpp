// Interrupts of the CIK chips (being filled in).
#include "asic/cik/cik.h"

#include "host/lib/errno.h"

int cik_irq_init(vazodu_device*) { return -EINVAL; }
int cik_irq_set(vazodu_device*) { return -EINVAL; }
int cik_irq_process(vazodu_device*) { return 0; }
uint32_t cik_get_ih_wptr(vazodu_device*) { return 0; }
void cik_ih_disable(vazodu_device*) {}
void cik_irq_state_reset(vazodu_device*) {}
void cik_irq_disable(vazodu_device*) {}
void cik_irq_suspend(vazodu_device*) {}
void cik_irq_fini(vazodu_device*) {}
