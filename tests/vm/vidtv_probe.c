/*
 * Runs inside the test VM against the kernel's virtual DVB adapter (vidtv): prints the front
 * end's identity, tunes DVB-T on a frequency that locks and on one that does not, and DVB-S
 * through a universal LNB, and for each tune reads the whole transport stream from dvr0 for
 * about a second, counting packets per PID and decoding the PAT and the SDT it carries.
 * Uses nothing but the kernel's UAPI headers, so that what it shows is the driver's behaviour.
 *
 * Usage: vidtv_probe [ADAPTER_DIR]   (default /dev/dvb/adapter0)
 * Exit status: 0 when every ioctl did what it was asked; whether the facts are the expected
 * ones is for the caller to check in the output.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define TS_SIZE 188
#define PID_COUNT 8192
#define LOCK_WAIT_MS 3000
#define NO_LOCK_WAIT_MS 1000
#define READ_MS 1000

static const char *adapter = "/dev/dvb/adapter0";
static int failures;

/* Reports among the facts on standard output and makes the exit status 1 without stopping the run.
   It reads errno, so it has to be called before close() or anything else that may change it. */
static void fail(const char *what)
{
	printf("error: %s: %s\n", what, strerror(errno));
	failures++;
}

/* Monotonic, so setting the VM's clock cannot stretch or cut the waits measured with it. */
static int64_t now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void sleep_ms(int ms)
{
	struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000 };
	nanosleep(&ts, NULL);
}

/* Gaps in the table are null pointers and larger values lie past its end, so both are checked and
   give "?". */
static const char *delsys_name(unsigned d)
{
	static const char *const names[] = {
		[SYS_UNDEFINED] = "UNDEFINED", [SYS_DVBC_ANNEX_A] = "DVBC_ANNEX_A",
		[SYS_DVBC_ANNEX_B] = "DVBC_ANNEX_B", [SYS_DVBT] = "DVBT", [SYS_DSS] = "DSS",
		[SYS_DVBS] = "DVBS", [SYS_DVBS2] = "DVBS2", [SYS_DVBH] = "DVBH",
		[SYS_ISDBT] = "ISDBT", [SYS_ISDBS] = "ISDBS", [SYS_ISDBC] = "ISDBC",
		[SYS_ATSC] = "ATSC", [SYS_ATSCMH] = "ATSCMH", [SYS_DTMB] = "DTMB",
		[SYS_CMMB] = "CMMB", [SYS_DAB] = "DAB", [SYS_DVBT2] = "DVBT2",
		[SYS_TURBO] = "TURBO", [SYS_DVBC_ANNEX_C] = "DVBC_ANNEX_C",
	};
	return d < sizeof names / sizeof names[0] && names[d] ? names[d] : "?";
}

/* Works bit by bit, high bit first. Run over a section including its own four CRC bytes it gives 0
   when the section is intact, which is how print_pat and print_sdt check it. */
static uint32_t crc32_mpeg(const uint8_t *p, size_t n)
{
	uint32_t crc = 0xffffffff;
	while (n--) {
		crc ^= (uint32_t)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = crc & 0x80000000 ? crc << 1 ^ 0x04c11db7 : crc << 1;
	}
	return crc;
}

/* Prints a DVB text field without its character-table selector, escaping what is not ASCII. */
static void print_dvb_text(const uint8_t *p, size_t n)
{
	if (n && p[0] < 0x20) {
		/* The selector takes three bytes after 0x10 is seen first, two for 0x1f and otherwise one,
		   so 10 00 02 41 prints as "A". The clamp to n keeps a cut-off selector from wrapping the
		   unsigned n. */
		size_t skip = p[0] == 0x10 ? 3 : p[0] == 0x1f ? 2 : 1;
		skip = skip < n ? skip : n;
		p += skip;
		n -= skip;
	}
	putchar('"');
	for (size_t i = 0; i < n; i++) {
		if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\')
			putchar(p[i]);
		else
			printf("\\x%02x", p[i]);
	}
	putchar('"');
}

/* One section being gathered from the packets of one PID; the first complete one is kept. */
struct section {
	uint8_t data[4096];
	size_t have;
	int started, done;
};

/* Gathering starts at a packet with the payload start bit, since earlier payload belongs to a
   section whose beginning was missed; another start before completion begins again from nothing.
   Bytes that follow the section in its last packet are copied too and then cut off by setting have
   to len. */
static void section_feed(struct section *s, const uint8_t *pkt)
{
	if (s->done || !(pkt[3] & 0x10))
		return;
	size_t off = 4;
	/* An adaptation field comes before the payload: with pkt[4] = 7 the payload begins at 4 + 1 +
	   7 = 12. */
	if (pkt[3] & 0x20)
		off += 1 + pkt[4];
	if (off >= TS_SIZE)
		return;
	if (pkt[1] & 0x40) {
		/* The pointer byte counts the bytes that still belong to the previous section. Its value
		   can lead past the packet, so off is checked once more before copying. */
		off += 1 + pkt[off];
		s->have = 0;
		s->started = 1;
	} else if (!s->started) {
		return;
	}
	if (off >= TS_SIZE)
		return;
	size_t n = TS_SIZE - off;
	if (n > sizeof s->data - s->have)
		n = sizeof s->data - s->have;
	memcpy(s->data + s->have, pkt + off, n);
	s->have += n;
	if (s->have >= 3) {
		/* The 12-bit length counts the bytes after the first three: B0 0D gives 3 + 13 = 16. The
		   largest, 3 + 4095 = 4098, does not fit data, so such a section is given up. */
		size_t len = 3 + ((s->data[1] & 0x0f) << 8 | s->data[2]);
		if (len > sizeof s->data) {
			s->started = 0;
		} else if (s->have >= len) {
			s->have = len;
			s->done = 1;
		}
	}
}

static void print_pat(const struct section *s)
{
	const uint8_t *d = s->data;
	if (s->have < 12 || d[0] != 0x00) {
		printf("  pat: none\n");
		return;
	}
	printf("  pat: ts_id 0x%04x crc %s programs", d[3] << 8 | d[4],
	       crc32_mpeg(d, s->have) == 0 ? "ok" : "BAD");
	/* Programs take four bytes each between the 8-byte header and the 4-byte CRC; a 16-byte
	   section has one, at offset 8. */
	for (size_t i = 8; i + 4 <= s->have - 4; i += 4)
		printf(" 0x%04x->pid 0x%04x", d[i] << 8 | d[i + 1], (d[i + 2] & 0x1f) << 8 | d[i + 3]);
	putchar('\n');
}

static void print_sdt(const struct section *s)
{
	const uint8_t *d = s->data;
	if (s->have < 15 || d[0] != 0x42) {
		printf("  sdt: none\n");
		return;
	}
	printf("  sdt: ts_id 0x%04x onid 0x%04x crc %s\n", d[3] << 8 | d[4], d[8] << 8 | d[9],
	       crc32_mpeg(d, s->have) == 0 ? "ok" : "BAD");
	size_t end = s->have - 4;
	for (size_t i = 11; i + 5 <= end;) {
		unsigned sid = d[i] << 8 | d[i + 1];
		size_t dlen = (d[i + 3] & 0x0f) << 8 | d[i + 4];
		/* Clamped to the start of the CRC, so an overlong descriptor length cannot lead the loop
		   out of the section. */
		size_t j = i + 5, dend = j + dlen < end ? j + dlen : end;
		for (; j + 2 <= dend; j += 2 + d[j + 1]) {
			if (d[j] != 0x48 || j + 2 + d[j + 1] > dend || d[j + 1] < 3)
				continue;
			const uint8_t *p = d + j + 2;
			/* The descriptor holds type, provider length, provider, name length and name. left is
			   what follows the provider length: with 10 bytes in all it is 8, so a 3-byte provider
			   leaves at most 4 for the name. */
			size_t plen = p[1], left = d[j + 1] - 2;
			if (plen + 1 > left)
				break;
			size_t nlen = p[2 + plen];
			if (nlen > left - plen - 1)
				break;
			printf("  sdt: service 0x%04x type 0x%02x name ", sid, p[0]);
			print_dvb_text(p + 3 + plen, nlen);
			printf(" provider ");
			print_dvb_text(p + 2, plen);
			putchar('\n');
		}
		i += 5 + dlen;
	}
}

/* Reads the whole multiplex from dvr0 for READ_MS and reports what it carried. */
static void read_stream(void)
{
	char path[256];
	snprintf(path, sizeof path, "%s/dvr0", adapter);
	/* Opened before the filter is set, because DMX_IMMEDIATE_START begins the flow at once.
	   O_NONBLOCK leaves the waiting to poll(), which has the time limit. */
	int dvr = open(path, O_RDONLY | O_NONBLOCK);
	if (dvr < 0) {
		fail(path);
		return;
	}
	snprintf(path, sizeof path, "%s/demux0", adapter);
	int dmx = open(path, O_RDWR);
	if (dmx < 0) {
		fail(path);
		close(dvr);
		return;
	}
	/* PID 0x2000 asks the demux for the whole stream and not for one PID; DMX_OUT_TS_TAP delivers
	   it to dvr0 as TS packets. */
	struct dmx_pes_filter_params f = {
		.pid = 0x2000, .input = DMX_IN_FRONTEND, .output = DMX_OUT_TS_TAP,
		.pes_type = DMX_PES_OTHER, .flags = DMX_IMMEDIATE_START,
	};
	if (ioctl(dmx, DMX_SET_PES_FILTER, &f) < 0) {
		fail("DMX_SET_PES_FILTER");
		close(dmx);
		close(dvr);
		return;
	}
	static unsigned long per_pid[PID_COUNT];
	memset(per_pid, 0, sizeof per_pid);
	struct section pat = { .have = 0 }, sdt = { .have = 0 };
	/* Room for 512 packets plus the part of one left from the last read. carry stays below 188, so
	   read() has space each time. */
	static uint8_t buf[TS_SIZE * 512 + TS_SIZE];
	size_t carry = 0;
	unsigned long packets = 0, unsynced = 0;
	int64_t start = now_ms(), end = start + READ_MS, t;
	while ((t = now_ms()) < end) {
		struct pollfd pfd = { dvr, POLLIN, 0 };
		int r = poll(&pfd, 1, (int)(end - t));
		if (r < 0 && errno != EINTR) {
			fail("poll dvr0");
			break;
		}
		if (r <= 0)
			continue;
		ssize_t n = read(dvr, buf + carry, sizeof buf - carry);
		if (n < 0) {
			if (errno == EAGAIN || errno == EINTR)
				continue;
			if (errno == EOVERFLOW) {
				printf("  dvr0 overflowed\n");
				continue;
			}
			fail("read dvr0");
			break;
		}
		size_t have = carry + (size_t)n, i = 0;
		for (; i + TS_SIZE <= have; i += TS_SIZE) {
			const uint8_t *p = buf + i;
			packets++;
			if (p[0] != 0x47) {
				unsynced++;
				continue;
			}
			unsigned pid = (p[1] & 0x1f) << 8 | p[2];
			per_pid[pid]++;
			if (pid == 0x0000)
				section_feed(&pat, p);
			else if (pid == 0x0011)
				section_feed(&sdt, p);
		}
		/* A read may end inside a packet; the rest moves to the front and the next read continues
		   behind it. Of 400 bytes, two packets are used and 24 bytes carried. */
		carry = have - i;
		memmove(buf, buf + i, carry);
	}
	int64_t took = now_ms() - start;
	ioctl(dmx, DMX_STOP);
	close(dmx);
	close(dvr);
	printf("  stream: %lu packets in %" PRId64 " ms (%lu/s), %lu without sync byte\n", packets,
	       took, took > 0 ? (unsigned long)(packets * 1000 / (uint64_t)took) : 0UL, unsynced);
	for (unsigned pid = 0; pid < PID_COUNT; pid++)
		if (per_pid[pid])
			printf("  pid 0x%04x: %lu packets\n", pid, per_pid[pid]);
	if (packets) {
		print_pat(&pat);
		print_sdt(&sdt);
	}
}

static int set_props(int fe, struct dtv_property *p, unsigned n)
{
	struct dtv_properties props = { n, p };
	return ioctl(fe, FE_SET_PROPERTY, &props);
}

/* Tunes with the given properties (DTV_TUNE is appended) and waits up to wait_ms for a lock. */
static void tune(int fe, const char *label, struct dtv_property *p, unsigned n, int wait_ms)
{
	/* Drops the settings of the previous tune, so that DVB-T values do not linger in the DVB-S
	   one. */
	struct dtv_property clear = { .cmd = DTV_CLEAR };
	if (set_props(fe, &clear, 1) < 0) {
		fail("FE_SET_PROPERTY DTV_CLEAR");
		return;
	}
	/* The caller's array needs a free slot behind its n entries. n is a copy, so main can pass the
	   same array and count again and the slot is overwritten. */
	p[n++].cmd = DTV_TUNE;
	printf("tune %s\n", label);
	int64_t start = now_ms();
	if (set_props(fe, p, n) < 0) {
		fail("FE_SET_PROPERTY");
		return;
	}
	fe_status_t status = 0;
	int64_t t;
	do {
		if (ioctl(fe, FE_READ_STATUS, &status) < 0) {
			fail("FE_READ_STATUS");
			return;
		}
		t = now_ms() - start;
		if (status & FE_HAS_LOCK)
			break;
		sleep_ms(5);
	} while (t < wait_ms);
	if (status & FE_HAS_LOCK)
		printf("  lock after %" PRId64 " ms (status 0x%02x)\n", t, (unsigned)status);
	else
		printf("  no lock after %" PRId64 " ms (status 0x%02x)\n", t, (unsigned)status);
	/* Runs with or without a lock: a missing lock is a result to print, not a failure. */
	read_stream();
}

int main(int argc, char **argv)
{
	if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
		fprintf(stderr, "usage: %s [ADAPTER_DIR]\n", argv[0]);
		return 2;
	}
	if (argc == 2)
		adapter = argv[1];
	/* Line buffered even into a pipe or file, so finished lines are out before a later call
	   blocks. */
	setvbuf(stdout, NULL, _IOLBF, 0);

	char path[256];
	snprintf(path, sizeof path, "%s/frontend0", adapter);
	int fe = open(path, O_RDWR);
	if (fe < 0) {
		fail(path);
		return 1;
	}
	struct dvb_frontend_info info;
	if (ioctl(fe, FE_GET_INFO, &info) < 0)
		fail("FE_GET_INFO");
	else
		printf("frontend: %s\n", info.name);

	struct dtv_property q[2] = { { .cmd = DTV_API_VERSION }, { .cmd = DTV_ENUM_DELSYS } };
	struct dtv_properties qs = { 2, q };
	if (ioctl(fe, FE_GET_PROPERTY, &qs) < 0) {
		fail("FE_GET_PROPERTY");
	} else {
		/* The high byte is the major version and the low byte the minor: 0x050b prints 5.11. */
		printf("api: %u.%u\n", q[0].u.data >> 8, q[0].u.data & 0xff);
		printf("delivery systems:");
		for (unsigned i = 0; i < q[1].u.buffer.len && i < sizeof q[1].u.buffer.data; i++)
			printf(" %s", delsys_name(q[1].u.buffer.data[i]));
		putchar('\n');
	}

	struct dtv_property t[8] = {
		{ .cmd = DTV_DELIVERY_SYSTEM, .u.data = SYS_DVBT },
		{ .cmd = DTV_FREQUENCY, .u.data = 474000000 },
		{ .cmd = DTV_BANDWIDTH_HZ, .u.data = 8000000 },
	};
	tune(fe, "DVB-T 474000000 Hz bandwidth 8 MHz", t, 3, LOCK_WAIT_MS);
	t[1].u.data = 482000000;
	tune(fe, "DVB-T 482000000 Hz bandwidth 8 MHz", t, 3, NO_LOCK_WAIT_MS);

	/* 11362 MHz is in a universal LNB's low band: 9750 MHz oscillator, no 22 kHz tone. */
	if (ioctl(fe, FE_SET_VOLTAGE, SEC_VOLTAGE_13) < 0)
		fail("FE_SET_VOLTAGE");
	if (ioctl(fe, FE_SET_TONE, SEC_TONE_OFF) < 0)
		fail("FE_SET_TONE");
	/* For satellite the frequency is the LNB's output in kHz, 11362000 - 9750000 = 1612000,
	   whereas the DVB-T entries above are in Hz. */
	struct dtv_property s[8] = {
		{ .cmd = DTV_DELIVERY_SYSTEM, .u.data = SYS_DVBS },
		{ .cmd = DTV_FREQUENCY, .u.data = 11362000 - 9750000 },
		{ .cmd = DTV_SYMBOL_RATE, .u.data = 27500000 },
		{ .cmd = DTV_MODULATION, .u.data = QPSK },
		{ .cmd = DTV_INNER_FEC, .u.data = FEC_AUTO },
		{ .cmd = DTV_INVERSION, .u.data = INVERSION_AUTO },
	};
	tune(fe, "DVB-S 11362 MHz via universal LNB: IF 1612000 kHz, 13 V, tone off, 27500 kBd",
	     s, 6, LOCK_WAIT_MS);
	close(fe);
	return failures ? 1 : 0;
}
