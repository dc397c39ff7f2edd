// The kernel's DVB device calls (open(2), ioctl(2), read(2), close(2) on /dev/dvb) and the media
// SDK's live input, behind a table that tests replace.
#include "drivers/linuxdvb/device.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace chansweep::linuxdvb {
namespace {

int real_open(const char *path, int flags) { return open(path, flags | O_CLOEXEC); }
int real_control(int fd, unsigned long request, unsigned long argument) { return ioctl(fd, request, argument); }
ssize_t real_read(int fd, void *buffer, size_t size) { return read(fd, buffer, size); }
int real_close(int fd) { return close(fd); }

}  // namespace

DeviceCalls default_device_calls() {
  return DeviceCalls{real_open, real_control, real_read, real_close, media_sdk_set_live_source};
}

DeviceCalls &device_calls() {
  static DeviceCalls calls = default_device_calls();
  return calls;
}

}  // namespace chansweep::linuxdvb
