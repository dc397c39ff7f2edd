/* The entry point of the Linux DVB driver library (drivers/linuxdvb): any front end that the
   Linux DVB API (linux/dvb/frontend.h, linux/dvb/dmx.h) offers, with its demux and DVR devices. */
#ifndef CHANSWEEP_PLATFORM_LINUX_DVB_H
#define CHANSWEEP_PLATFORM_LINUX_DVB_H

#include "platform/tuner_driver.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* The metadata of hardware id "linux_dvb"; its Tuner drives the devices that the configuration's
   linux_dvb_adapter and linux_dvb_frontend name. */
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_linux_dvb(void) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
