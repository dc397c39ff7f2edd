/*
 * Ends the test VM with a status: the byte written to qemu's isa-debug-exit port (0xf4) makes
 * qemu exit with (byte << 1) | 1, which is how the in-VM status reaches the host. Statuses
 * above 127 do not fit and are sent as 127.
 * Usage: debug_exit STATUS
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s STATUS\n", argv[0]);
		return 2;
	}
	long status = strtol(argv[1], NULL, 10);
	if (status < 0 || status > 127)
		status = 127;
	if (ioperm(0xf4, 1, 1) < 0) {
		perror("debug_exit: ioperm");
		return 1;
	}
	outb((unsigned char)status, 0xf4);
	/* Still here: no isa-debug-exit device at that port. */
	fprintf(stderr, "debug_exit: qemu did not exit\n");
	return 1;
}
