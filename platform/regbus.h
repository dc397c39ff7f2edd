/* Register-bus access of the SoC: a device handle, a register-bus handle on it, and 32-bit
   register reads and writes at byte addresses. Implemented by the vendor's register library
   (libllad), or by the simulated register bus (emulated/regbus). */
#ifndef CHANSWEEP_PLATFORM_REGBUS_H
#define CHANSWEEP_PLATFORM_REGBUS_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct llad;
struct gbus;

/* Opens the platform device named device ("0", the SoC); NULL when there is no such device. */
CHANSWEEP_PLATFORM_API struct llad *llad_open(const char *device);
/* Closes a device handle; NULL is accepted. */
CHANSWEEP_PLATFORM_API void llad_close(struct llad *device);
/* Opens the register bus of an open device; NULL on failure. */
CHANSWEEP_PLATFORM_API struct gbus *gbus_open(struct llad *device);
/* Closes a register-bus handle; NULL is accepted. */
CHANSWEEP_PLATFORM_API void gbus_close(struct gbus *bus);
/* Reads the 32-bit register at the byte address; addresses without a register read 0. */
CHANSWEEP_PLATFORM_API uint32_t gbus_read_uint32(struct gbus *bus, uint32_t address);
/* Writes the 32-bit register at the byte address; writes to read-only or absent registers are ignored. */
CHANSWEEP_PLATFORM_API void gbus_write_uint32(struct gbus *bus, uint32_t address, uint32_t value);

/* The system register block and its registers, as offsets from the block's base. */
#define REGBUS_SYSTEM_BLOCK 0x10000u
/* GPIO direction: the upper 16 bits of a write select GPIOs 0-15, the lower 16 carry 1 for output,
   0 for input; a read returns the directions. */
#define REGBUS_GPIO_DIRECTION 0x500u
/* GPIO data: a write sets the output levels of the selected GPIOs the same way; a read returns the
   levels on the lines. */
#define REGBUS_GPIO_DATA 0x504u
/* Free-running 32-bit time counter, wrapping. */
#define REGBUS_TIME_COUNTER 0x48u
#define REGBUS_COUNTS_PER_US 27u

CHANSWEEP_END_DECLS

#endif
