// Internal part of the I2C host services: the kernel I2C device's calls, replaceable by tests, and
// the records and numbers of its requests.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace chansweep {

// Calls made on "/dev/i2c_%d"; the real ones are mknod, open, ioctl and close.
struct I2cDeviceCalls {
  int (*make_node)(const char *path, mode_t mode, dev_t device);
  int (*open_node)(const char *path, int flags);
  int (*control)(int fd, unsigned long request, unsigned long argument);
  int (*close_node)(int fd);
};

// The calls in use; tests assign their own and put back default_i2c_device_calls().
I2cDeviceCalls &i2c_device_calls();
I2cDeviceCalls default_i2c_device_calls();

inline constexpr unsigned kI2cDeviceMajor = 250;
inline constexpr unsigned long kI2cReadRequest = 0x20005200;
inline constexpr unsigned long kI2cWriteRequest = 0x20005201;
// The GPIO request shares the read request's number; its argument is an integer, not a record.
inline constexpr unsigned long kI2cGpioRequest = kI2cReadRequest;

// The record a transfer request points to. Three 32-bit words on the box; the buffer pointer takes
// the platform's pointer width elsewhere.
struct I2cKernelTransfer {
  uint32_t flags;  // bit 0 start condition first, bit 1 stop condition at the end
  uint32_t count;
  uint8_t *data;
};
static_assert(sizeof(void *) != 4 || sizeof(I2cKernelTransfer) == 12);

}  // namespace chansweep
