/* The scanner's whole C interface: every exported header of libchansweep's scanner in one. */
#ifndef CHANSWEEP_DVB_CHANSWEEP_H
#define CHANSWEEP_DVB_CHANSWEEP_H

#include "dvb/acquisition/acquisition.h"
#include "dvb/acquisition/scanner.h"
#include "dvb/config/tuner_config.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "dvb/text/charset_tools.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"

#endif
