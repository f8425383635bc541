// The option words of the display code. Nothing sets them at run time; the
// tests that need another value set it and the machine restores it.
#include "display/vazodu_mode.h"

int vazodu_tv = 1;
int vazodu_audio = -1;
int vazodu_native_aux = -1;
int vazodu_runtime_pm = -1;
int vazodu_deep_color = 0;
int vazodu_disp_priority = 0;
int vazodu_r4xx_atom = 0;
int vazodu_mst = 0;
int vazodu_backlight = 0;
int vazodu_pflip_irq_mode = 2;
