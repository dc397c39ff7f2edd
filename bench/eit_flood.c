/* eit_flood.c - writes a transport stream of valid EIT schedule sections, each with one event of
 * its own service and event id, as a hostile stream would bring them: GROUPS transport streams
 * of SECTIONS sections each, on PID 0x12, every section in packets of its own.
 * Build: cc -O2 -o eit_flood eit_flood.c     Run: eit_flood OUT.ts [GROUPS [SECTIONS]] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t crc_table[256];

static void make_crc_table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    crc_table[i] = c;
  }
}

static uint32_t crc32_mpeg(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n--) c = (c << 8) ^ crc_table[((c >> 24) ^ *p++) & 0xFF];
  return c;
}

static uint8_t bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

/* One EIT schedule section (table 0x50) with one event and its short event descriptor. */
static size_t eit_section(uint8_t *s, unsigned onid, unsigned tsid, unsigned sid, unsigned event_id, unsigned day) {
  char name[64];
  char text[600];
  int name_len = snprintf(name, sizeof name, "Programme %u of service %u", event_id, sid);
  int text_len = snprintf(text, sizeof text,
                          "What happens in programme %u of service %u on transport stream %u: a description "
                          "as long as broadcasters send them, with the cast, the plot and where it was filmed, "
                          "so that every event takes the room a real one would take in a guide, and then some more words "
                          "about the music, the director, the year it was made and why it is worth seeing again.",
                          event_id, sid, tsid);
  size_t n = 0;
  s[n++] = 0x50;
  n += 2; /* section_length, below */
  s[n++] = (uint8_t)(sid >> 8);
  s[n++] = (uint8_t)sid;
  s[n++] = 0xC1; /* version 0, current */
  s[n++] = 0;
  s[n++] = 0;
  s[n++] = (uint8_t)(tsid >> 8);
  s[n++] = (uint8_t)tsid;
  s[n++] = (uint8_t)(onid >> 8);
  s[n++] = (uint8_t)onid;
  s[n++] = 0;    /* segment_last_section_number */
  s[n++] = 0x50; /* last_table_id */
  s[n++] = (uint8_t)(event_id >> 8);
  s[n++] = (uint8_t)event_id;
  unsigned mjd = 61045 + day % 300; /* 2026-01-05 on */
  s[n++] = (uint8_t)(mjd >> 8);
  s[n++] = (uint8_t)mjd;
  s[n++] = bcd((int)(event_id % 24));
  s[n++] = 0;
  s[n++] = 0;
  s[n++] = 0x01; /* one hour */
  s[n++] = 0;
  s[n++] = 0;
  size_t loop_at = n;
  n += 2;
  s[n++] = 0x4D;
  s[n++] = (uint8_t)(3 + 1 + name_len + 1 + text_len);
  memcpy(s + n, "eng", 3);
  n += 3;
  s[n++] = (uint8_t)name_len;
  memcpy(s + n, name, (size_t)name_len);
  n += (size_t)name_len;
  s[n++] = (uint8_t)text_len;
  memcpy(s + n, text, (size_t)text_len);
  n += (size_t)text_len;
  size_t loop = n - loop_at - 2;
  s[loop_at] = (uint8_t)(0x80 | (loop >> 8)); /* running, not scrambled */
  s[loop_at + 1] = (uint8_t)loop;
  size_t length = n + 4 - 3;
  s[1] = (uint8_t)(0xF0 | (length >> 8));
  s[2] = (uint8_t)length;
  uint32_t crc = crc32_mpeg(s, n);
  s[n++] = (uint8_t)(crc >> 24);
  s[n++] = (uint8_t)(crc >> 16);
  s[n++] = (uint8_t)(crc >> 8);
  s[n++] = (uint8_t)crc;
  return n;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT.ts [GROUPS [SECTIONS]]\n", argv[0]);
    return 2;
  }
  unsigned groups = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 8;
  unsigned sections = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 10) : 60000;
  FILE *out = fopen(argv[1], "wb");
  if (out == NULL) {
    perror(argv[1]);
    return 1;
  }
  make_crc_table();
  unsigned cc = 0;
  uint8_t section[1024];
  for (unsigned g = 0; g < groups; g++) {
    for (unsigned i = 0; i < sections; i++) {
      size_t n = eit_section(section, 0x2000 + g, 0x0400 + g, (i % 65535) + 1, (i / 65535) * 1000 + g * 64 + 1, i);
      for (size_t at = 0; at < n || at == 0;) {
        uint8_t packet[188];
        memset(packet, 0xFF, sizeof packet);
        packet[0] = 0x47;
        packet[1] = (uint8_t)((at == 0 ? 0x40 : 0) | 0x00);
        packet[2] = 0x12;
        packet[3] = (uint8_t)(0x10 | (cc++ & 0x0F));
        size_t room = 184;
        size_t pos = 4;
        if (at == 0) {
          packet[pos++] = 0; /* pointer_field */
          room--;
        }
        size_t take = n - at < room ? n - at : room;
        memcpy(packet + pos, section + at, take);
        at += take;
        if (fwrite(packet, 1, sizeof packet, out) != sizeof packet) {
          perror(argv[1]);
          return 1;
        }
        if (at >= n) break;
      }
    }
  }
  return fclose(out) == 0 ? 0 : 1;
}
