// The two process-wide settings the entry point exports: the antenna-power switch read by the
// tuner drivers and the character table assumed for text without a selector byte.
#include "dvb/text/charset_tools.h"
#include "platform/tuner_driver.h"

extern "C" {

int dvbt_enable_antenna_power = 1;
int dvb_default_encoding = 1;

}  // extern "C"
