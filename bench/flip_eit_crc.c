/* flip_eit_crc FILE COUNT: breaks the CRC_32 of COUNT EIT sections spread over a transport
   stream (ISO/IEC 13818-1 2.4.3 packets on PID 0x0012), in place: the last byte of the first
   section of a packet, where that section starts and ends inside the packet, is inverted. */
#include <stdio.h>
#include <stdlib.h>

enum { kPacket = 188, kEitPid = 0x12 };

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE COUNT\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "r+b");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0) {
    perror(argv[1]);
    return 1;
  }
  const long packets = ftell(f) / kPacket;
  const long count = strtol(argv[2], NULL, 10);
  long flipped = 0;
  for (long k = 0; k < count; k++) {
    /* From an even spread of starting points, the first packet that qualifies. */
    for (long p = packets * (2 * k + 1) / (2 * count); p < packets; p++) {
      unsigned char b[kPacket];
      if (fseek(f, p * kPacket, SEEK_SET) != 0 || fread(b, 1, kPacket, f) != kPacket) break;
      const unsigned pid = ((b[1] & 0x1Fu) << 8) | b[2];
      if (b[0] != 0x47 || pid != kEitPid || !(b[1] & 0x40) || (b[3] & 0x30) != 0x10) continue;
      const unsigned start = 5u + b[4];
      if (start + 3 > kPacket) continue;
      const unsigned end = start + 3 + (((b[start + 1] & 0x0Fu) << 8) | b[start + 2]);
      if (end > kPacket || !(b[start + 1] & 0x80)) continue;
      b[end - 1] ^= 0xFF;
      if (fseek(f, p * kPacket, SEEK_SET) != 0 || fwrite(b, 1, kPacket, f) != kPacket) break;
      flipped++;
      break;
    }
  }
  if (fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  printf("%ld EIT sections with a bad CRC\n", flipped);
  return flipped == count ? 0 : 1;
}
