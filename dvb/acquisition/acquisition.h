/* The SI acquisition: a demultiplexer task with section filters fed from a live input or a file,
   and the SI parser behind it. */
#ifndef CHANSWEEP_DVB_ACQUISITION_ACQUISITION_H
#define CHANSWEEP_DVB_ACQUISITION_ACQUISITION_H

#include <stdint.h>
#include "dvb/si/si_parser.h"
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Media SDK handles (opaque here). */
struct RUA;
struct RUABufferPool;
struct RMFile;

typedef void (*dvb_recorder_callback)(const uint8_t *buffer, uint32_t size);

typedef struct DvbTsSiParser {
  int32_t input_type;
  struct RUA *rua;
  uint32_t task_dram;
  int32_t output_count;
  struct RUABufferPool *output_pools[7];
  uint32_t output_cached_dram[7];
  uint32_t output_uncached_dram[7];
  int32_t pid_entries[100]; /* -1 marks a free slot */
  uint16_t pids[100];
  uint32_t pid_outputs[100];
  uint8_t pmt_filters_set;
  uint8_t pat_filter_set;
  uint8_t si_filters_set;
  uint8_t atsc_filters_set;
  dvb_si_parser *si_parser;
  dvb_bouquet *bouquets;
  uint8_t started;
  uint8_t single_service;
  dvb_recorder_callback recorder_callback;
  int32_t outputs_per_task;
  uint8_t read_from_file;
  const char *file_name; /* not owned */
  uint32_t bytes_read;
  uint32_t byte_limit;
  struct RMFile *file;
  struct RUABufferPool *send_pool;
  uint8_t *send_buffer;
  uint32_t send_size;
  uint8_t fifo_busy;
  uint8_t end_of_stream;
  uint8_t set_system_time;
  /* File input: the position up to which sections may have passed before filters opened for
     them (0: none), the readings of the file so far, and the position of a second reading. */
  uint32_t late_filters_position;
  uint8_t readings;
  uint32_t reading_position;
} DvbTsSiParser;

CHANSWEEP_API DvbTsSiParser *dvb_ts_si_parser_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_read_from_file(DvbTsSiParser *acq, const char *file_name, uint32_t byte_limit) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_set_single_service_mode(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_set_system_time(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_set_service_id(DvbTsSiParser *acq, int service_id) CHANSWEEP_NOEXCEPT;
/* 1 on success, 0 on failure (finish must still be called). */
CHANSWEEP_API int dvb_ts_si_parser_start(DvbTsSiParser *acq, int input_type) CHANSWEEP_NOEXCEPT;
/* 0 not finished, 1 finished, 2 error. */
CHANSWEEP_API int dvb_ts_si_parser_next(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
/* Ends the run; playable channels are appended to *channels_out (may be NULL) and point to params
   (may be NULL), which receives the transponder's ids. */
CHANSWEEP_API void dvb_ts_si_parser_finish(DvbTsSiParser *acq, dvb_channel **channels_out, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_free(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_got_service_pids(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet *dvb_ts_si_parser_get_dvb_bouquets(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_switch_to_recorder_mode(DvbTsSiParser *acq, dvb_recorder_callback callback) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API uint32_t dvb_ts_si_parser_get_demux_task(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API uint32_t dvb_ts_si_parser_get_demux_output(const DvbTsSiParser *acq, int index) CHANSWEEP_NOEXCEPT;

/* Demultiplexer task and section filters (SDK statuses: 6 success). */
CHANSWEEP_API int dvb_demux_open(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
/* Routes the PID to the output; RM_NO_RESOURCES (logged) when all 100 PID slots hold other PIDs. */
CHANSWEEP_API int dvb_add_pid_filter(DvbTsSiParser *acq, int pid, int output) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_remove_pid_filter(DvbTsSiParser *acq, int pid, int output) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int issue_demux_task_command(DvbTsSiParser *acq, int command) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_demux_close(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
