// Interrupts of the Evergreen and Northern Islands chips (families 39 to
// 51): the sources the device's requests enable, the acknowledgements of the
// DCE4 display and the handler that drains the interrupt ring. The ring
// itself is R600's (asic/r600/r600.h).
#pragma once

#include <cstdint>

struct vazodu_device;

// The sources the device's requests want, with interrupts off: 0, or -22
// without an installed handler.
int evergreen_irq_set(vazodu_device* rdev);
// Drains the ring: 1 when it did, 0 when another drainer holds it or the
// ring is off.
int evergreen_irq_process(vazodu_device* rdev);
// Every source off (the IH ring itself is left alone).
void evergreen_disable_interrupt_state(vazodu_device* rdev);
// Latches the display's interrupt status into rdev->irq and acknowledges it.
void evergreen_irq_ack(vazodu_device* rdev);
// The write pointer in bytes, masked; after an overflow the read pointer
// moves past the overwritten entry. Called with the ring's lock held.
uint32_t evergreen_get_ih_wptr(vazodu_device* rdev);
void evergreen_irq_suspend(vazodu_device* rdev);

// Cayman's per-ring CP interrupt controls and its VM fault decode; they do
// nothing until the Cayman code provides them.
void cayman_cp_int_cntl_setup(vazodu_device* rdev, int ring, uint32_t cp_int_cntl);
void cayman_vm_decode_fault(vazodu_device* rdev, uint32_t status, uint32_t addr);
