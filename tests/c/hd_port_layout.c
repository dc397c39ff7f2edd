/* The I2C bus record as C sees it: the same field order and offsets the library asserts. */
#include <stddef.h>

#include "common/hd_port.h"

#define HANDLES (2 * sizeof(void *))

_Static_assert(offsetof(hdi_i2c_bus, llad) == 0, "llad");
_Static_assert(offsetof(hdi_i2c_bus, gbus) == sizeof(void *), "gbus");
_Static_assert(offsetof(hdi_i2c_bus, RegBase) == HANDLES, "RegBase");
_Static_assert(offsetof(hdi_i2c_bus, scl_gpio) == HANDLES + 4, "scl_gpio");
_Static_assert(offsetof(hdi_i2c_bus, sda_gpio) == HANDLES + 5, "sda_gpio");
_Static_assert(offsetof(hdi_i2c_bus, delay_us) == HANDLES + 8, "delay_us");
_Static_assert(offsetof(hdi_i2c_bus, stretch_retries) == HANDLES + 12, "stretch_retries");
_Static_assert(offsetof(hdi_i2c_bus, spare) == HANDLES + 16, "spare");
_Static_assert(offsetof(hdi_i2c_bus, fd) == HANDLES + 20, "fd");
_Static_assert(sizeof(hdi_i2c_bus) == HANDLES + 24, "size");
