/* The SoC vendor's media SDK as the scanner calls it: instances, properties, DRAM, buffer pools,
   events, data transfer, status texts and file reading (the RUA and RM calls of librua, librmcore
   and librmcw). The stand-in over a software demultiplexer (emulated/media_sdk) implements the
   same calls; the notes on numbers and behaviour say what it gives them. */
#ifndef CHANSWEEP_PLATFORM_MEDIA_SDK_H
#define CHANSWEEP_PLATFORM_MEDIA_SDK_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Results of every call: a plain number, so that any value (also one this stand-in does not
   name) can be carried and printed. */
typedef int32_t RMstatus;
enum {
  RM_OK = 6,
  RM_PENDING = 7,             /* nothing available now (no free buffer, no data) */
  RM_ERROR = 8,               /* an operating-system call failed */
  RM_INVALID_PARAMETER = 9,   /* a value, size, module or handle is not acceptable */
  RM_NOT_SUPPORTED = 10,      /* a property the module does not know (get and exchange) */
  RM_INVALID_STATE = 11,      /* the module is not opened or configured for the request */
  RM_TIMEOUT = 12,            /* a wait ended without one of its events */
  RM_FIFO_FULL = 13,          /* the input FIFO cannot take the data now */
  RM_NOT_FOUND = 14,          /* no status report is queued */
  RM_NO_RESOURCES = 15,       /* every entry of the kind asked for is in use */
  RM_OUT_OF_MEMORY = 40,      /* DRAM or host memory exhausted */
  RM_END_OF_FILE = 49
};

/* Module ids: low byte the category, next byte the instance index. */
enum {
  RM_MODULE_ENUMERATOR = 1,          /* property 1: instance count of a category */
  RM_CATEGORY_DEMUX_ENGINE = 23,     /* 1 instance */
  RM_CATEGORY_DEMUX_TASK = 44,       /* 2 instances */
  RM_CATEGORY_DEMUX_OUTPUT = 45      /* 14 instances, 7 per task */
};

/* Event masks, on a demultiplexer task. */
enum {
  RUA_EVENT_COMMAND_DONE = 0x1,      /* set after each run or stop command, cleared by a reset */
  RUA_EVENT_FIFO_READY = 0x20000,    /* level: a refused chunk of file data would now be accepted */
  RUA_EVENT_SECTION_DATA = 0x100000  /* level: an output of the task holds data */
};

/* Property numbers the stand-in gives meaning to. Setting any other number succeeds without
   effect; getting or exchanging any other number fails with RM_NOT_SUPPORTED. */
enum {
  RMEnumeratorPropertyID_CategoryCount = 1,               /* exchange: category -> count */
  RMDemuxTaskPropertyID_EndOfStream = 4132,               /* set, 64 bytes */
  RMDemuxTaskPropertyID_DRAMSize = 4420,                  /* exchange: 6 words -> {protected, unprotected} */
  RMDemuxTaskPropertyID_Open = 4421,                      /* set, 14 words */
  RMDemuxTaskPropertyID_Close = 4422,                     /* set {0} */
  RMDemuxTaskPropertyID_Command = 4424,                   /* set: 0 run, 2 stop */
  RMDemuxTaskPropertyID_InputSource = 4427,               /* set {0 file, 1 serial, 2 parallel; 4} */
  RMDemuxTaskPropertyID_OutputsWithData = 4429,           /* get: bit n = output n holds data */
  RMDemuxTaskPropertyID_AllocateMatchSectionEntry = 4435, /* get: entry index */
  RMDemuxTaskPropertyID_FreeMatchSectionEntry = 4436,     /* set {0} */
  RMDemuxTaskPropertyID_MatchSectionEntry = 4437,         /* set, 44 bytes */
  RMDemuxTaskPropertyID_AllocatePidEntry = 4439,          /* get: entry index (100 entries) */
  RMDemuxTaskPropertyID_FreePidEntry = 4441,              /* set {entry} */
  RMDemuxTaskPropertyID_PidEntry = 4442,                  /* set {entry, pid, 1, 6} */
  RMDemuxTaskPropertyID_PidEntryEnable = 4444,            /* set {entry} */
  RMDemuxTaskPropertyID_PidEntryDisable = 4445,           /* set {entry} */
  RMDemuxTaskPropertyID_PidEntryAddOutputs = 4446,        /* set {entry, output mask} */
  RMDemuxTaskPropertyID_PidEntryRemoveOutputs = 4447,     /* set {entry, output mask} */
  RMDemuxTaskPropertyID_PATPidEntry = 4450,               /* set, 8 bytes */
  RMDemuxTaskPropertyID_PATPidEntryEnable = 4452,         /* set {match-section entry} */
  RMDemuxTaskPropertyID_PATPidEntryDisable = 4453,        /* set, 4 bytes (value unused) */
  RMDemuxTaskPropertyID_PATPidEntryAddOutputs = 4454,     /* set {output mask} */
  RMDemuxTaskPropertyID_PATPidEntryRemoveOutputs = 4455,  /* set {output mask} */
  RMDemuxTaskPropertyID_ClockEnable = 4473,               /* set {1} */
  RMDemuxTaskPropertyID_ClockSetup = 4474,                /* set {900000, 90000} */
  RMDemuxTaskPropertyID_PidEntryScrambling = 4512,        /* set {entry, 0} */
  RMDemuxOutputPropertyID_Notification = 4166,            /* set {1, 0} for sections, {0, 0} for packets */
  RMDemuxOutputPropertyID_StreamReport = 4132,            /* get, 64 bytes: the end-of-stream record */
  RMDemuxOutputPropertyID_DRAMSize = 4540,                /* exchange: 5 words -> {cached, uncached} */
  RMDemuxOutputPropertyID_Open = 4541,                    /* set, 11 words */
  RMDemuxOutputPropertyID_Close = 4544,                   /* set, 4 bytes (value unused) */
  RMDemuxOutputPropertyID_Start = 4547,                   /* set, 4 bytes (value unused) */
  RMDemuxOutputPropertyID_Stop = 4549,                    /* set, 4 bytes (value unused) */
  RMDemuxOutputPropertyID_Enable = 4550,                  /* set {0 or 1} */
  RMDemuxOutputPropertyID_Mode = 4551,                    /* set {byte 1 sections / 0 packets, 3 bytes, word} */
  RMDemuxOutputPropertyID_SectionFiltering = 4552,        /* set {1 for sections, 0 for packets} */
  RMDemuxOutputPropertyID_DropReport = 4557               /* get, 8 bytes {kind, count} */
};

/* Kinds of the 8-byte reports read with RMDemuxOutputPropertyID_DropReport. */
enum {
  RM_REPORT_SECTIONS_DROPPED = 1, /* count: sections (or packets) that found no free buffer */
  RM_REPORT_INPUT_OVERRUN = 2     /* count: packets the live input lost by falling behind */
};

enum { RUA_POOL_SEND = 54, RUA_POOL_RECEIVE = 55 }; /* RUAOpenPool directions */
enum { RM_FILE_OPEN_READ = 0 };                      /* RMOpenFile mode */

struct RUA;           /* an SDK instance: its DRAM, tasks, outputs and pools; used from one thread */
struct RUABufferPool; /* buffers for sending data to a task or receiving it from an output */
struct RMFile;

struct RUAEvent {
  uint32_t module_id;
  uint32_t mask;
};

/* Instances. board_index must be 0. */
CHANSWEEP_PLATFORM_API RMstatus RUACreateInstance(struct RUA **rua, uint32_t board_index) CHANSWEEP_NOEXCEPT;
/* Frees the instance with all its modules, pools and DRAM. */
CHANSWEEP_PLATFORM_API RMstatus RUADestroyInstance(struct RUA *rua) CHANSWEEP_NOEXCEPT;

/* Properties: value sizes are checked for every number the stand-in knows. */
CHANSWEEP_PLATFORM_API RMstatus RUASetProperty(struct RUA *rua, uint32_t module_id, uint32_t property_id, const void *value,
                        uint32_t value_size, uint32_t timeout_us) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RUAGetProperty(struct RUA *rua, uint32_t module_id, uint32_t property_id, void *value,
                        uint32_t value_size) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RUAExchangeProperty(struct RUA *rua, uint32_t module_id, uint32_t property_id, const void *in,
                             uint32_t in_size, void *out, uint32_t out_size) CHANSWEEP_NOEXCEPT;

/* DRAM: 32-bit addresses in a simulated address space (never dereferenced by the caller);
   0 when the block cannot be allocated. dram_index must be 0. */
CHANSWEEP_PLATFORM_API uint32_t RUAMalloc(struct RUA *rua, uint32_t dram_index, uint32_t memory_type, uint32_t size) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RUAFree(struct RUA *rua, uint32_t address) CHANSWEEP_NOEXCEPT;

/* Pools of buffer_count buffers of 2^log2_buffer_size bytes: a send pool on a task
   (RUA_POOL_SEND), or the receive pool of an opened output (module id with bit 31 set,
   RUA_POOL_RECEIVE). The pool owns its buffers; closing it ends their use. */
CHANSWEEP_PLATFORM_API RMstatus RUAOpenPool(struct RUA *rua, uint32_t module_id, uint32_t buffer_count, uint32_t log2_buffer_size,
                     uint32_t direction, struct RUABufferPool **pool) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RUAClosePool(struct RUABufferPool *pool) CHANSWEEP_NOEXCEPT;
/* A free buffer of a send pool; RM_PENDING at once when none is free (buffers come back only
   through RUAReleaseBuffer, so waiting could not help). */
CHANSWEEP_PLATFORM_API RMstatus RUAGetBuffer(struct RUABufferPool *pool, uint8_t **buffer, uint32_t timeout_us) CHANSWEEP_NOEXCEPT;
/* Gives back a buffer taken with RUAGetBuffer or RUAReceiveData. */
CHANSWEEP_PLATFORM_API RMstatus RUAReleaseBuffer(struct RUABufferPool *pool, uint8_t *buffer) CHANSWEEP_NOEXCEPT;
/* Makes every buffer of a receive pool that the caller does not hold free again, discarding
   undelivered data; used after an output was reconfigured. */
CHANSWEEP_PLATFORM_API RMstatus RUAPreparePoolForReceiveData(struct RUABufferPool *pool) CHANSWEEP_NOEXCEPT;

/* File input: data of a send-pool buffer into the task's input FIFO, processed at once while the
   task runs. RM_FIFO_FULL (nothing taken) while the outputs are too full for the FIFO to drain;
   RUA_EVENT_FIFO_READY follows once the same size would be accepted. info is unused. */
CHANSWEEP_PLATFORM_API RMstatus RUASendData(struct RUA *rua, uint32_t module_id, struct RUABufferPool *pool, uint8_t *data,
                     uint32_t size, void *info, uint32_t info_size) CHANSWEEP_NOEXCEPT;
/* The oldest buffer of an output: one or more whole sections back to back in stream order (or
   whole 188-byte packets in packet mode). RM_PENDING with *buffer NULL and *size 0 when the
   output holds nothing. info is unused. */
CHANSWEEP_PLATFORM_API RMstatus RUAReceiveData(struct RUA *rua, uint32_t module_id, struct RUABufferPool *pool, uint8_t **buffer,
                        uint32_t *size, void *info, uint32_t *info_size) CHANSWEEP_NOEXCEPT;

/* Events: a reset clears the latched command-done event; the level events stay signalled while
   their condition holds. A wait returns RM_OK with the index of the first signalled event, or
   RM_TIMEOUT. A wait on a running live task first takes in all the stream due by now (sections
   that find no free buffer are dropped, stream more than 1 s behind is lost as an overrun), then
   sleeps on the program's clock until the next packet falls due and takes that in, until an
   event is signalled or the time-out has passed. With file input nothing can change while
   waiting, so a wait with nothing signalled returns RM_TIMEOUT at once. */
CHANSWEEP_PLATFORM_API RMstatus RUAResetEvent(struct RUA *rua, const struct RUAEvent *event) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RUAWaitForMultipleEvents(struct RUA *rua, const struct RUAEvent *events, uint32_t event_count,
                                  uint32_t timeout_us, uint32_t *index) CHANSWEEP_NOEXCEPT;

/* The status name ("RM_OK", ...); "RM_UNKNOWN_STATUS" for other numbers. */
CHANSWEEP_PLATFORM_API const char *RMstatusToString(RMstatus status) CHANSWEEP_NOEXCEPT;

/* Files. RMOpenFile: NULL when the file cannot be opened for reading. RMReadFile fills up to
   size bytes and sets *count; RM_END_OF_FILE (count 0) once nothing is left. */
CHANSWEEP_PLATFORM_API struct RMFile *RMOpenFile(const char *name, uint32_t mode) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RMReadFile(struct RMFile *file, uint8_t *buffer, uint32_t size, uint32_t *count) CHANSWEEP_NOEXCEPT;
CHANSWEEP_PLATFORM_API RMstatus RMCloseFile(struct RMFile *file) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
