/* The transponder scanner: a tuner coupled with an SI acquisition, for one transponder or a range
   the driver walks. */
#ifndef CHANSWEEP_DVB_ACQUISITION_SCANNER_H
#define CHANSWEEP_DVB_ACQUISITION_SCANNER_H

#include <stdint.h>
#include "dvb/acquisition/acquisition.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"
#include "util/export.h"

/* Declares the C interface to a scanner that joins a tuner to an SI acquisition. A scan is a
   sequence: create a scanner on a tuner, start it with tuning parameters, call next while it
   returns 0, then let finish hand the channels over through its out pointer. Zero differs in
   meaning between the two polled calls: from start it means the scan is running, from next that it
   has not ended yet. */
CHANSWEEP_BEGIN_DECLS

typedef struct DvbTsScanner {
  /* Two separate bytes, the same number as the flag arguments dvb_ts_scanner_start takes. */
  uint8_t start_flags[2];
  int32_t spi_type;
  /* Borrowed, so the caller's record must stay alive for as long as the scanner may read it. */
  dvb_tune_params *params; /* not owned */
  DvbTsSiParser *si_acquisition;
  /* Borrowed as well: freeing a scanner leaves the tuner's release to its owner. */
  Tuner *tuner; /* not owned */
  uint8_t started;
  uint8_t si_started;
} DvbTsScanner;

/* Groups the scanner, a transponder holder and a channel list behind one pointer, as a callback
   with a single void pointer for its context needs. */
typedef struct dvb_scan_callback_data {
  DvbTsScanner *scanner;
  dvb_transponder_holder *transponders;
  dvb_channel *channels;
} dvb_scan_callback_data;

CHANSWEEP_API DvbTsScanner *dvb_ts_scanner_create(Tuner *tuner, int spi_type) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_free(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API Tuner *dvb_ts_scanner_get_tuner(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
/* 0 started, 2 no lock, 3 fatal error. */
CHANSWEEP_API int dvb_ts_scanner_start(DvbTsScanner *scanner, uint8_t flag_a, uint8_t flag_b, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
/* 0 not finished, 1 finished, 2 lock lost, 3 fatal error. */
CHANSWEEP_API int dvb_ts_scanner_next(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
/* Takes a pointer to the caller's list pointer, so the caller's variable itself can be changed. */
CHANSWEEP_API void dvb_ts_scanner_finish(DvbTsScanner *scanner, dvb_channel **channels_out) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_scan_range(DvbTsScanner *scanner, dvb_scan_range *range, int arg) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_callback(void *data, int percent, const dvb_tune_params *found) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_set_system_time(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_set_single_service_mode(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet *dvb_ts_scanner_get_dvb_bouquets(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_switch_to_recorder_mode(DvbTsScanner *scanner, dvb_recorder_callback callback) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_got_service_pids(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_scan_callback_data *dvb_scan_callback_data_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_scan_callback_data_free(dvb_scan_callback_data *data) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
