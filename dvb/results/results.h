/* The results of a scan as records: the transponders it found with their tuning, the services
   with their identifiers, names, numbers and PIDs, and the EPG; for programs that write channel
   lists and guides in other formats. */
#ifndef CHANSWEEP_DVB_RESULTS_RESULTS_H
#define CHANSWEEP_DVB_RESULTS_RESULTS_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* One programme of the EPG; a list through next, sorted by start. */
typedef struct dvb_result_event {
  int64_t start; /* seconds since 1970 UTC */
  int64_t end;
  struct dvb_result_event *next;
  char *title;       /* UTF-8, never NULL */
  char *description; /* UTF-8, or NULL */
  int32_t event_id;  /* the EIT's (DVB) or the ATSC EIT's event_id; -1 when the event has none */
  int32_t content;   /* content_nibble_level_1 << 4 | content_nibble_level_2 of the first content
                        descriptor (ETSI EN 300 468 6.2.9); -1 when none */
  char language[4];  /* ISO 639-2 code of the texts as broadcast, NUL-terminated; "" when none */
} dvb_result_event;

struct dvb_result_transponder;

/* One service: one line of chansweep's output. */
typedef struct dvb_result_service {
  struct dvb_result_service *next;
  const struct dvb_result_transponder *transponder; /* the transponder that carries it */
  char *name;                 /* UTF-8 service name as the line writes it (made unique) */
  char *provider;             /* UTF-8 provider name, or NULL */
  char *line;                 /* the line chansweep prints: a channel URL, or a test line */
  char *url;                  /* the channel URL (the printed one, or one made from the tuning that
                                 the NIT gives a recording); NULL without tuning */
  dvb_result_event *events;   /* its EPG */
  int32_t event_count;
  int32_t service_id;
  int32_t original_network_id;
  int32_t transport_stream_id;
  int32_t service_type;       /* DVB service_type, or the ATSC service_type when atsc is set */
  int32_t lcn;                /* logical channel number; 0 when none */
  int32_t major_channel_number; /* ATSC virtual channel, when atsc is set */
  int32_t minor_channel_number;
  int32_t source_id;          /* ATSC source_id */
  int32_t video_pid;          /* 0 when none */
  int32_t audio_pid;
  int32_t teletext_pid;
  int32_t ca_system_id;       /* CA_system_ID of the PMT's first CA descriptor; 0 when none */
  uint8_t scrambled;          /* the PMT names a CA descriptor */
  uint8_t atsc;               /* a virtual channel of an ATSC TVCT */
} dvb_result_service;

/* One transponder (multiplex) with its services; a list through next. */
typedef struct dvb_result_transponder {
  struct dvb_result_transponder *next;
  dvb_result_service *services;
  int32_t service_count;
  int32_t orbital_position; /* satellite, when position_known: tenths of a degree, west negative */
  uint8_t tuning_known;     /* tuning holds the transponder's parameters */
  uint8_t tuning_from_nit;  /* they come from the NIT's delivery descriptor (a recording) */
  uint8_t position_known;   /* from the satellite list's element or the satellite descriptor */
  uint8_t atsc;             /* the stream is described by ATSC tables */
  dvb_tune_params tuning;   /* frequency in Hz (satellite: kHz); identifiers of the stream */
} dvb_result_transponder;

/* The EPG of a service that no line names (another stream's EIT, or a service that cannot be
   played); a list through next, by key. */
typedef struct dvb_result_epg_channel {
  struct dvb_result_epg_channel *next;
  dvb_result_event *events;
  int32_t event_count;
  int32_t original_network_id;
  int32_t transport_stream_id;
  int32_t service_id;
} dvb_result_epg_channel;

typedef struct dvb_result_list {
  dvb_result_transponder *transponders; /* in the order chansweep prints their lines */
  dvb_result_epg_channel *unlisted;
  int32_t transponder_count;
  int32_t service_count;
  int32_t event_count; /* of the services and of the unlisted channels */
} dvb_result_list;

/* Where a scan is, handed to the progress function after each step. */
typedef struct dvb_result_progress {
  int64_t elapsed_us;           /* since the scan began, on the library's clock */
  uint64_t bytes_read;          /* file input: read so far */
  uint64_t bytes_total;         /* file input: the file's size; 0 when not known */
  int32_t transponders_done;    /* transponders whose scan has ended */
  int32_t transponders_total;   /* of a transponder list; 0 when not known in advance */
  uint32_t frequency;           /* the transponder being scanned, or the range's position (Hz;
                                   kHz for satellite); 0 when none */
  int32_t range_percent;        /* how far a driver-walked range is; -1 for other scans */
  int32_t channels_found;
} dvb_result_progress;

typedef void (*dvb_result_progress_function)(void *context, const dvb_result_progress *progress);

enum dvb_results_flag {
  /* Tuned scans collect EPG too: a live SI parser hands the EIT sections it sees to the EPG
     extraction (a recording's always do), and ATSC events (with the texts of their ETTs) go to
     the results, which the EPG cache never holds. */
  DVB_RESULTS_LIVE_EPG = 1
};

enum dvb_results_status {
  DVB_RESULTS_DONE = 0,   /* *list holds the results (possibly none) */
  DVB_RESULTS_FAILED = 1, /* the scan could not be done; *error says why */
  DVB_RESULTS_USAGE = 2   /* the arguments are not a scan chansweep does; *error says why */
};

/* Runs the scan that chansweep's arguments args[0] to args[count - 1] describe (any scan form of
   chansweep's command line, without the program name; the same decision and scanning, its log
   and direct diagnostics to the log), calling progress (may be NULL) with context as it goes.
   On DVB_RESULTS_DONE *list receives the results (free them with dvb_result_list_free); otherwise
   *error receives a malloc'd UTF-8 text in a person's words (the details are in the log). The EPG
   is the one the process's EPG cache holds at the end. Not reentrant. */
CHANSWEEP_API int dvb_results_scan(int count, const char *const *args, int flags, dvb_result_progress_function progress,
                                   void *context, dvb_result_list **list, char **error) CHANSWEEP_NOEXCEPT;
/* Frees the list with everything in it; NULL is ignored. */
CHANSWEEP_API void dvb_result_list_free(dvb_result_list *list) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
