/* I2C master bit-banged on two GPIO pins of a user-space bus: start and stop conditions, byte
   transmission and reception with acknowledgement and clock stretching (NXP UM10204). */
#ifndef CHANSWEEP_COMMON_EMI2C_H
#define CHANSWEEP_COMMON_EMI2C_H

#include <stdint.h>
#include "common/hd_port.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Results of the bit-level operations. */
#define EMI2C_OK 6
#define EMI2C_FAILED (-1)

/* nackConfiguration of emi2c_readbyte: answer with NACK, or with NACK when the byte differs from
   the low 8 bits. */
#define EMI2C_NACK 0x10000u
#define EMI2C_NACK_UNLESS_EQUAL 0x20000u

/* Start condition (a repeated start when SCL is low); EMI2C_FAILED when SDA is held low or SCL
   cannot be raised. */
CHANSWEEP_API int emi2c_start(hdi_i2c_bus *bus) CHANSWEEP_NOEXCEPT;
/* Stop condition, then 5 ms of bus idle time; EMI2C_FAILED when SCL cannot be raised. */
CHANSWEEP_API int emi2c_stop(hdi_i2c_bus *bus) CHANSWEEP_NOEXCEPT;
/* Sends byte (SCL must be low); *nack_out becomes 1 when the slave did not acknowledge. */
CHANSWEEP_API int emi2c_sendbyte(hdi_i2c_bus *bus, uint8_t byte, int *nack_out) CHANSWEEP_NOEXCEPT;
/* Receives a byte into *byte_out (SCL must be low) and answers it as nackConfiguration says:
   EMI2C_NACK, EMI2C_NACK_UNLESS_EQUAL with the expected value in the low 8 bits, or 0 for ACK. */
CHANSWEEP_API int emi2c_readbyte(hdi_i2c_bus *bus, uint8_t *byte_out, uint32_t nackConfiguration) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
