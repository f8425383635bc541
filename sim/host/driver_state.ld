/* Gathers the driver's writable data into one section so that each simulated
   machine can start the driver from its load-time state. */
SECTIONS
{
  .velmor_state :
  {
    __velmor_state_start = .;
    *libvelmor_driver.a:*(.data .data.* .bss .bss.* COMMON)
    __velmor_state_end = .;
  }
}
INSERT AFTER .data;
