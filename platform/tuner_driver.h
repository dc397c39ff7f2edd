/* The tuner driver interface: the records and operations through which the scanner drives a
   front end, the entry points every driver library provides, and what the program provides to
   the drivers in return. */
#ifndef CHANSWEEP_PLATFORM_TUNER_DRIVER_H
#define CHANSWEEP_PLATFORM_TUNER_DRIVER_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

enum dvb_kind { DVB_KIND_DVBT = 0, DVB_KIND_DVBC = 1, DVB_KIND_DVBS = 2, DVB_KIND_ATSC = 3, DVB_KIND_J83B = 4 };

/* One fitted front end, as the tuner configuration describes it. */
typedef struct dvb_ts_tuner_config {
  char *hardware_id;
  int32_t spi_type; /* 0 serial, 1 parallel */
  int32_t i2c_address;
  int32_t cxd2831_power_gpio_number;
  int32_t cxd2831_power_gpio_poweron_value;
  int32_t dvbt_antenna_power_gpio_number;
  int32_t dvbt_antenna_power_gpio_poweron_value;
  char *supported_dvb_kinds;
  /* The linux_dvb driver's devices: /dev/dvb/adapterN/frontendM with its demuxM and dvrM. */
  int32_t linux_dvb_adapter;
  int32_t linux_dvb_frontend;
} dvb_ts_tuner_config;

/* A range walk, and what it reports: found is NULL for a progress report, else the transponder
   just locked. */
typedef void (*dvb_scan_callback)(void *callback_data, int percent, const dvb_tune_params *found);

typedef struct dvb_scan_range {
  dvb_tune_params params;
  uint32_t end_frequency; /* Hz, inclusive */
  void *callback_data;
  dvb_scan_callback callback;
} dvb_scan_range;

typedef struct dvb_signal_info {
  int8_t snr;
  int8_t strength;
  int32_t ber;
} dvb_signal_info;

typedef struct Tuner Tuner;

/* A driver's tuner: its first seven words are its operations; non-zero means success. */
struct Tuner {
  int (*init)(Tuner *self);
  int (*tune)(Tuner *self, dvb_tune_params *params, uint8_t flags); /* may update params (e.g. the modulation found) */
  int (*scan_range)(Tuner *self, struct dvb_scan_range *range, int arg);
  int (*get_signal_info)(Tuner *self, dvb_signal_info *info);
  int (*is_locked)(Tuner *self);
  int (*finalize)(Tuner *self);
  int (*destroy)(Tuner *self);
};

/* A driver's metadata record, returned by its dvb_ts_tuner_get_metadata_<hardware id>(). */
typedef struct dvb_ts_tuner_metadata {
  int default_spi_type;
  int (*supports_kind)(int kind);
  int (*is_default_kind)(int kind);
  void *unused;
  Tuner *(*create)(const dvb_ts_tuner_config *config);
} dvb_ts_tuner_metadata;

/* The entry points of the driver libraries, one per hardware id. */
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mxl241sf(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_ds3000_and_ts2022(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mn88436_and_mxl603(void) CHANSWEEP_NOEXCEPT;

/* Provided by the program to the drivers (beside the I2C and GPIO services of common/hd_port.h).
   Antenna power of terrestrial front ends: 1 at start, 0 during every scan. */
CHANSWEEP_API extern int dvbt_enable_antenna_power;
/* The generic range walk, which a driver may use as its scan_range; 1 or 0. */
CHANSWEEP_API int scan_dvb_ts_tuner(Tuner *tuner, dvb_scan_range *range) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
