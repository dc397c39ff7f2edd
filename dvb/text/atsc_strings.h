/* The ATSC multiple string structure and its Huffman-coded text. */
#ifndef CHANSWEEP_DVB_TEXT_ATSC_STRINGS_H
#define CHANSWEEP_DVB_TEXT_ATSC_STRINGS_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* ATSC multiple string structure: heap UTF-8 string, empty when nothing decodable, NULL when cut
   short. language is a 4-byte area whose first byte is 0 on entry. */
CHANSWEEP_API char *dvb_si_parser_parse_atsc_mss(const uint8_t *data, int length, char *language) CHANSWEEP_NOEXCEPT;
/* Huffman text with the A/65 tree of compression_type 1 (titles) or 2 (descriptions). */
CHANSWEEP_API char *atsc_huffman1_to_string(const uint8_t *data, int length, int compression_type) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
