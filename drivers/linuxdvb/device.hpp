// The calls the Linux DVB driver makes on the kernel's DVB devices (open, ioctl, read, close) and
// on the media SDK's live input, replaceable by tests as the I2C host services' device calls are.
#pragma once

#include <sys/types.h>

#include <utility>

#include "platform/ts_live_source.h"

namespace chansweep::linuxdvb {

struct DeviceCalls {
  int (*open_device)(const char *path, int flags);
  int (*control)(int fd, unsigned long request, unsigned long argument);
  ssize_t (*read_device)(int fd, void *buffer, size_t size);
  int (*close_device)(int fd);
  // Where a locked front end's stream goes: media_sdk_set_live_source.
  void (*set_live_source)(int input, ts_live_source *source);
};

// The calls in use; tests assign their own and put back default_device_calls().
DeviceCalls &device_calls();
DeviceCalls default_device_calls();

// ioctl with a pointer argument.
template <typename T>
int control(int fd, unsigned long request, T *argument) {
  return device_calls().control(fd, request, reinterpret_cast<unsigned long>(argument));
}

// An open device, closed through the device calls when it goes.
class DeviceFd {
 public:
  explicit DeviceFd(int fd = -1) : fd_(fd) {}
  ~DeviceFd() { reset(); }
  DeviceFd(const DeviceFd &) = delete;
  DeviceFd &operator=(const DeviceFd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) device_calls().close_device(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace chansweep::linuxdvb
