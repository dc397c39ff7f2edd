/* I2C and GPIO host services for the tuner driver libraries: buses bit-banged in user space or
   driven through the kernel I2C device, transfers, address probing and GPIO switching. */
#ifndef CHANSWEEP_COMMON_HD_PORT_H
#define CHANSWEEP_COMMON_HD_PORT_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct llad;
struct gbus;

/* One I2C bus. fd 0 means user-space mode (the pins are driven here); any other value is the open
   kernel I2C device of a kernel-space bus. */
typedef struct hdi_i2c_bus {
  struct llad *llad;        /* platform device handle */
  struct gbus *gbus;        /* register-bus handle on llad */
  uint32_t RegBase;         /* base of the system register block: 0x10000 */
  uint8_t scl_gpio;         /* GPIO used as SCL: 0 */
  uint8_t sda_gpio;         /* GPIO used as SDA: 1 */
  uint32_t delay_us;        /* microseconds added to every bus delay: 0 */
  uint32_t stretch_retries; /* extra SCL releases while a slave stretches the clock; 0 means 25 */
  int32_t spare;            /* 0, not read */
  int32_t fd;               /* kernel I2C device, or 0 */
} hdi_i2c_bus;

/* Transfer flags. */
#define HDI_I2C_START 1
#define HDI_I2C_STOP 2

/* A new user-space bus on GPIOs 0 (SCL) and 1 (SDA), or NULL after a message on standard error.
   The caller frees it with hdi_destroy_i2c_bus. */
CHANSWEEP_API hdi_i2c_bus *hdi_create_i2c_bus(void) CHANSWEEP_NOEXCEPT;
/* A new kernel-space bus on "/dev/i2c_<bus_number>" (made as character device 250/bus_number when
   missing), or NULL after a message on standard error. */
CHANSWEEP_API hdi_i2c_bus *hdi_create_i2c_bus_ks(int bus_number) CHANSWEEP_NOEXCEPT;
/* Closes the bus's handles and device and frees it; NULL is accepted. */
CHANSWEEP_API void hdi_destroy_i2c_bus(hdi_i2c_bus *bus) CHANSWEEP_NOEXCEPT;

/* User-space transfers of count bytes to or from the slave with the address byte address (bit 0 is
   replaced by the direction). HDI_I2C_START sends a start condition first, HDI_I2C_STOP a stop
   condition after a successful transfer; a failed transfer always ends with a stop condition.
   1 on success, 0 on failure (after a message on standard error). On a kernel-space bus the process
   ends with status 255. */
CHANSWEEP_API int hdi_Write_i2c_port(hdi_i2c_bus *bus, uint8_t address, const uint8_t *data, long count,
                                     int flags) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int hdi_Read_i2c_port(hdi_i2c_bus *bus, uint8_t address, uint8_t *data, long count,
                                    int flags) CHANSWEEP_NOEXCEPT;
/* Kernel-space transfers of count bytes, the slave address being part of the data; same flags and
   results. On a user-space bus the process ends with status 255. */
CHANSWEEP_API int hdi_Write_i2c_port_ks(hdi_i2c_bus *bus, const uint8_t *data, long count,
                                        int flags) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int hdi_Read_i2c_port_ks(hdi_i2c_bus *bus, uint8_t *data, long count, int flags) CHANSWEEP_NOEXCEPT;
/* Start, address byte, stop on a user-space bus: 1 when the address byte was acknowledged, else 0. */
CHANSWEEP_API int hdi_Check_i2c_address(hdi_i2c_bus *bus, uint8_t address) CHANSWEEP_NOEXCEPT;
/* Drives the GPIO as an output at level 0 or 1 (value nonzero). A user-space bus ignores GPIOs
   outside 0-15, a kernel-space bus those outside 0-31. */
CHANSWEEP_API void hdi_set_gpio(hdi_i2c_bus *bus, int gpio, int value) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
