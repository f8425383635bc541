// The device's set-up of its ATOM BIOS (the card callbacks, the interpreter
// context with its mutexes, the BIOS scratch registers and the firmware
// scratch buffer) and posting a card the system firmware left unposted. The
// families' start-up calls these once the BIOS is read.
#pragma once

struct vazodu_device;

// 0, or -ENOMEM when the callbacks, the context or its scratch buffer cannot
// be made (an image atom_parse refuses included).
int vazodu_atombios_init(vazodu_device* rdev);
void vazodu_atombios_fini(vazodu_device* rdev);
// Whether the card is posted, posting it through its BIOS when it is not.
bool vazodu_boot_test_post_card(vazodu_device* rdev);
// Posts a legacy board from its BIOS's init tables (display/combios).
void vazodu_combios_asic_init(vazodu_device* rdev);
