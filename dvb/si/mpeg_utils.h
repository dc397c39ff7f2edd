/* MPEG-2 section helpers: the CRC-32 of ISO/IEC 13818-1 Annex A and checks of whole sections and
   of sections at the start of one transport packet (ISO/IEC 13818-1 clauses 2.4.3 and 2.4.4). */
#ifndef CHANSWEEP_DVB_SI_MPEG_UTILS_H
#define CHANSWEEP_DVB_SI_MPEG_UTILS_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Entry i is the CRC register after shifting the byte i through eight steps of 0x04C11DB7. */
CHANSWEEP_API extern const uint32_t mpeg_utils_crc32_table[256];

/* The MPEG-2 CRC-32 of len bytes (initial value 0xFFFFFFFF, no final inversion); 0 over a whole
   intact section including its CRC_32 field. A len of 0 or less gives 0xFFFFFFFF. */
CHANSWEEP_API uint32_t mpeg_utils_calculate_crc_32(const uint8_t *data, int len) CHANSWEEP_NOEXCEPT;

/* The 12-bit section_length of a section header; the caller holds at least 3 bytes. */
CHANSWEEP_API int mpeg_utils_get_section_length(const uint8_t *section) CHANSWEEP_NOEXCEPT;

/* 1 when the available bytes at section hold a whole long-form section (section_length + 3
   bytes, with room for its CRC_32) of table_id (any table when table_id is -1), with the section
   syntax indicator set and a CRC_32 field equal to the CRC of the bytes before it; 0 otherwise. */
CHANSWEEP_API int mpeg_utils_verify_extracted_section(const uint8_t *section, int table_id, int available) CHANSWEEP_NOEXCEPT;

/* For one 188-byte transport packet: the section that starts right after a zero pointer field
   when the packet starts a payload unit and that section passes
   mpeg_utils_verify_extracted_section within the packet; NULL otherwise, also when the
   adaptation field leaves no room for a section. */
CHANSWEEP_API const uint8_t *mpeg_utils_verify_section(const uint8_t *packet, int table_id) CHANSWEEP_NOEXCEPT;

/* 1 when mpeg_utils_verify_section(packet, 2) finds a PMT section; 0 otherwise. */
CHANSWEEP_API int mpeg_utils_verify_pmt(const uint8_t *packet) CHANSWEEP_NOEXCEPT;

/* Compares two whole sections, ignoring version and CRC: 1 when table id and section_length
   match (for PMTs also the program number) and the bytes from offset 6 up to the CRC_32 field
   are equal; 0 otherwise. Each argument holds section_length + 3 bytes. */
CHANSWEEP_API int mpeg_utils_are_sections_equal(const uint8_t *a, const uint8_t *b) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
