/* Transport-stream constants of ISO/IEC 13818-1 (clause 2.4.3) and ATSC A/65 that the scanner,
   the demultiplexer and the tools share. */
#ifndef CHANSWEEP_PLATFORM_MPEG_TS_H
#define CHANSWEEP_PLATFORM_MPEG_TS_H

enum {
  TS_PACKET_SIZE = 188,   /* bytes of a transport packet */
  TS_SYNC_BYTE = 0x47,    /* first byte of every packet */
  TS_NULL_PID = 0x1FFF,   /* stuffing packets */
  ATSC_BASE_PID = 0x1FFB  /* the PSIP base tables: MGT, TVCT, CVCT, STT */
};

#endif
