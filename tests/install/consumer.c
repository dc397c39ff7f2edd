/* A program of the box built against an installed chansweep through pkg-config: it includes the
   headers by their current and their former paths, parses a channel URL, decodes an LNB and a
   broadcast text, and reads an EPG record's 64-bit times. Exit status 0 when all is as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dvb/chansweep.h"
#include "dvb/dvb_url.h"
#include "dvb/epg/epg_cache.h"
#include "dvb/lnb.h"

int main(void) {
  dvb_tune_params params;
  memset(&params, 0, sizeof params);
  if (!dvb_parse_url("dvb:///News:474000000:T:BW_8:QAM_64:8464:1041:273:.ts", &params)) return 1;
  if (params.frequency != 474000000u || params.service_id != 273) return 2;
  lnb_params lnb;
  if (lnb_decode("UNIVERSAL", &lnb) != 1 || lnb.low_lo != 9750000u) return 3;
  const uint8_t text[] = {0x01, 0xBF, 0xD5};
  char *decoded = decode_dvb_str(text, (int)sizeof text);
  const int text_ok = strcmp(decoded, "\xD0\x9F\xD0\xB5") == 0;
  free(decoded);
  if (!text_ok) return 4;
  epg_program *program = epg_program_create(2222164800LL, 2222168400LL, "After 2038", NULL);
  const int times_ok = program->end - program->start == 3600 && program->start > 2147483647LL;
  epg_program_free(program);
  if (!times_ok) return 5;
  puts("consumer: ok");
  return 0;
}
