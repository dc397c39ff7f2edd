// I2C and GPIO host services for the tuner drivers: buses in user space (bit-banged by emi2c) or
// behind the kernel I2C device, transfers with their debug trace, address probing, GPIO switching.
#include "common/hd_port.h"
#include "common/hd_port.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <type_traits>
#include <unistd.h>

#include "common/emi2c.h"
#include "platform/regbus.h"
#include "util/clock.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"

// These checks pin the layout of the bus structure for both pointer sizes, so moving or resizing a
// field stops the build. With 8-byte pointers RegBase is at 16, the two pin numbers at 20 and 21,
// fd at 36, and the size is 40; with 4-byte pointers RegBase is at 8, fd at 28, and the size is
// 32.
static_assert(std::is_standard_layout_v<hdi_i2c_bus>);
static_assert(offsetof(hdi_i2c_bus, llad) == 0);
static_assert(offsetof(hdi_i2c_bus, gbus) == sizeof(void *));
static_assert(offsetof(hdi_i2c_bus, RegBase) == 2 * sizeof(void *));
static_assert(offsetof(hdi_i2c_bus, scl_gpio) == 2 * sizeof(void *) + 4);
static_assert(offsetof(hdi_i2c_bus, sda_gpio) == 2 * sizeof(void *) + 5);
static_assert(offsetof(hdi_i2c_bus, delay_us) == 2 * sizeof(void *) + 8);
static_assert(offsetof(hdi_i2c_bus, stretch_retries) == 2 * sizeof(void *) + 12);
static_assert(offsetof(hdi_i2c_bus, spare) == 2 * sizeof(void *) + 16);
static_assert(offsetof(hdi_i2c_bus, fd) == 2 * sizeof(void *) + 20);
static_assert(sizeof(hdi_i2c_bus) == 2 * sizeof(void *) + 24);

namespace chansweep {
namespace {

int real_make_node(const char *path, mode_t mode, dev_t device) { return mknod(path, mode, device); }

// Descriptor 0 would mark the bus as a user-space one, so the device is kept on a higher descriptor.
int real_open_node(const char *path, int flags) {
  int fd = open(path, flags);
  // This returns ordinary descriptors and the -1 of a failed open alike.
  if (fd != 0) return fd;
  // F_DUPFD with 1 picks the lowest free descriptor from 1 up. If it fails, -1 is returned and the
  // caller treats it as a failed open.
  int moved = fcntl(fd, F_DUPFD, 1);
  close(fd);
  return moved;
}

int real_control(int fd, unsigned long request, unsigned long argument) { return ioctl(fd, request, argument); }

int real_close_node(int fd) { return close(fd); }

}  // namespace

I2cDeviceCalls default_i2c_device_calls() {
  return I2cDeviceCalls{real_make_node, real_open_node, real_control, real_close_node};
}

// One table serves the whole process and is returned by reference, so replacing an entry changes
// what later bus creation, kernel transfers, GPIO switching and closing call.
I2cDeviceCalls &i2c_device_calls() {
  static I2cDeviceCalls calls = default_i2c_device_calls();
  return calls;
}

}  // namespace chansweep

namespace {

// Switched on for good by the marker file at bus creation.
std::atomic<bool> debug_trace{false};

constexpr uint32_t kDefaultScl = 0;
constexpr uint32_t kDefaultSda = 1;
// Pause after a kernel transfer that carries HDI_I2C_STOP, whether or not it succeeded. User-space
// buses get their pause from emi2c_stop instead.
constexpr int64_t kKernelStopIdleUs = 1000;

// Unlike assert(), this check stays active in builds with NDEBUG.
void require(bool condition) {
  if (!condition) abort();
}

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  if (!debug_trace) return;
  va_list args;
  va_start(args, format);
  log_vdirect(format, args);
  va_end(args);
}

void trace_bytes(const uint8_t *data, long count) {
  for (long i = 0; i < count; ++i) trace(" %02x", data[i]);
}

// Calling a function of the wrong family ends the process instead of returning an error, so
// callers must stay with the variant that matches how the bus was created.
[[noreturn]] void exit_wrong_mode(const char *message) {
  log_direct("%s\n", message);
  exit(255);
}

// fd tells the two kinds of bus apart: 0 is a user-space bus, any other value the descriptor of a
// kernel device.
void check_user_space(const hdi_i2c_bus *bus, const char *message) {
  if (bus->fd != 0) exit_wrong_mode(message);
}

void check_kernel_space(const hdi_i2c_bus *bus, const char *message) {
  if (bus->fd == 0) exit_wrong_mode(message);
}

// Common base of both kinds of bus: a kernel bus holds the register handles too. Each failure
// closes what was opened before it and returns null.
hdi_i2c_bus *open_bus() {
  if (FS_path_exists(chansweep::root_path("/config/hdi_i2c_debug").c_str())) debug_trace = true;
  struct llad *device = llad_open("0");
  if (device == nullptr) {
    log_direct("llad_open failed\n\n");
    return nullptr;
  }
  struct gbus *registers = gbus_open(device);
  if (registers == nullptr) {
    llad_close(device);
    log_direct("gbus_open failed\n\n");
    return nullptr;
  }
  // Zeroed memory carries meaning here: fd 0 marks a user-space bus, delay_us 0 adds nothing to
  // the bus delays, and stretch_retries 0 makes emi2c use its default of 25.
  auto *bus = static_cast<hdi_i2c_bus *>(calloc(1, sizeof(hdi_i2c_bus)));
  if (bus == nullptr) abort();
  bus->llad = device;
  bus->gbus = registers;
  bus->RegBase = REGBUS_SYSTEM_BLOCK;
  bus->scl_gpio = kDefaultScl;
  bus->sda_gpio = kDefaultSda;
  return bus;
}

// Ends a failed user-space transfer: a line end, then a stop condition attempt.
int end_failed_transfer(hdi_i2c_bus *bus, bool write) {
  log_direct("\n");
  int status = emi2c_stop(bus);
  if (status != EMI2C_OK) {
    if (write) {
      log_direct("emi2c_write_subaddress - emi2c_stop() error %d\n", status);
    } else {
      log_direct("emi2c_read_subaddress - emi2c_stop() error %d\n", status);
    }
    log_direct("\n");
  }
  return 0;
}

// Sends the address byte and the data; false after the message of the first failure.
bool write_bytes(hdi_i2c_bus *bus, uint8_t address, const uint8_t *data, long count) {
  int nack = 0;
  int status = emi2c_sendbyte(bus, static_cast<uint8_t>(address & 0xfe), &nack);
  if (status != EMI2C_OK) {
    log_direct("emi2c_write_subaddress - Slave Address %x error %d\n", address, status);
    return false;
  }
  if (nack) {
    log_direct("emi2c_write_subaddress - Slave Address %x NACK %d\n", address, nack);
    return false;
  }
  for (long i = 0; i < count; ++i) {
    status = emi2c_sendbyte(bus, data[i], &nack);
    if (status != EMI2C_OK) {
      log_direct("emi2c_write_subaddress - Slave %x Data %x Count %ld error %d\n", address, data[i], i, status);
      return false;
    }
    if (nack) {
      log_direct("emi2c_write_subaddress - Slave %x Data %x Count %ld NACK %d\n", address, data[i], i, nack);
      return false;
    }
  }
  return true;
}

// Sends the address byte and receives the data, answering the last byte with NACK.
bool read_bytes(hdi_i2c_bus *bus, uint8_t address, uint8_t *data, long count) {
  int nack = 0;
  int status = emi2c_sendbyte(bus, static_cast<uint8_t>(address | 1), &nack);
  if (status != EMI2C_OK) {
    log_direct("emi2c_read_subaddress - Slave Address %x error %d\n", address, status);
    return false;
  }
  if (nack) {
    log_direct("emi2c_read_subaddress - Slave Address %x NACK %d\n", address, nack);
    return false;
  }
  for (long i = 0; i < count; ++i) {
    // The NACK tells the slave to stop sending and let go of SDA, so that a stop or repeated start
    // can follow. With count 3, bytes 0 and 1 are acknowledged and byte 2 is not.
    status = emi2c_readbyte(bus, &data[i], i == count - 1 ? EMI2C_NACK : 0);
    if (status != EMI2C_OK) {
      log_direct("emi2c_read_subaddress - Slave %x Data %x Count %ld error %d\n", address, data[i], i, status);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

hdi_i2c_bus *hdi_create_i2c_bus(void) noexcept { return open_bus(); }

hdi_i2c_bus *hdi_create_i2c_bus_ks(int bus_number) noexcept {
  hdi_i2c_bus *bus = open_bus();
  if (bus == nullptr) return nullptr;
  const chansweep::I2cDeviceCalls &calls = chansweep::i2c_device_calls();
  char name[32];
  snprintf(name, sizeof name, "/dev/i2c_%d", bus_number);
  std::string path = chansweep::root_path(name);
  // The bus number becomes the minor number, so bus 1 is /dev/i2c_1 with minor 1.
  dev_t device = makedev(chansweep::kI2cDeviceMajor, static_cast<unsigned>(bus_number));
  // A node that already exists is fine and is simply opened below; any other error gives up.
  if (calls.make_node(path.c_str(), S_IFCHR, device) != 0 && errno != EEXIST) {
    log_direct("create i2c device failed\n");
    // fd is still 0 here, so destroying the bus closes the register handles without calling
    // close_node.
    hdi_destroy_i2c_bus(bus);
    return nullptr;
  }
  int fd = calls.open_node(path.c_str(), O_RDONLY);
  if (fd < 0) {
    log_direct("open i2c device '%s' failed\n", path.c_str());
    hdi_destroy_i2c_bus(bus);
    return nullptr;
  }
  bus->fd = fd;
  trace("ready to use i2c %02x\n", bus_number);
  return bus;
}

// Accepts null. The register access is closed before the device it was opened on.
void hdi_destroy_i2c_bus(hdi_i2c_bus *bus) noexcept {
  if (bus == nullptr) return;
  gbus_close(bus->gbus);
  llad_close(bus->llad);
  if (bus->fd != 0) chansweep::i2c_device_calls().close_node(bus->fd);
  free(bus);
}

// Returns 1 on success and 0 on failure. Without HDI_I2C_START the call continues a transfer
// already begun, since emi2c_sendbyte needs SCL low. Without HDI_I2C_STOP the bus stays claimed,
// so a following call with HDI_I2C_START makes a repeated start, as when a register number is
// written and its value then read.
int hdi_Write_i2c_port(hdi_i2c_bus *bus, uint8_t address, const uint8_t *data, long count, int flags) noexcept {
  require(bus != nullptr && data != nullptr && count >= 0);
  check_user_space(bus, "hdi_Write_i2c_port: Driver opened in kernel-space mode");
  if (flags & HDI_I2C_START) {
    // No stop is attempted here, because no byte has been sent yet.
    if (emi2c_start(bus) != EMI2C_OK) return 0;
    trace(" st");
  }
  trace(" %02x", address);
  trace_bytes(data, count);
  if (!write_bytes(bus, address, data, count)) return end_failed_transfer(bus, true);
  if (flags & HDI_I2C_STOP) {
    int status = emi2c_stop(bus);
    if (status != EMI2C_OK) {
      log_direct("emi2c_write_subaddress - emi2c_stop() error %d\n", status);
      log_direct("\n");
      return 0;
    }
  }
  trace(" Sp\n");
  return 1;
}

int hdi_Read_i2c_port(hdi_i2c_bus *bus, uint8_t address, uint8_t *data, long count, int flags) noexcept {
  require(bus != nullptr && data != nullptr && count >= 0);
  check_user_space(bus, "hdi_Read_i2c_port: Driver opened in kernel-space mode");
  if (flags & HDI_I2C_START) {
    if (emi2c_start(bus) != EMI2C_OK) return 0;
    trace(" sr");
  }
  // The bytes are traced only after the transfer, when they are known, so a failed read leaves no
  // data in the trace.
  if (!read_bytes(bus, address, data, count)) return end_failed_transfer(bus, false);
  if (flags & HDI_I2C_STOP) {
    int status = emi2c_stop(bus);
    if (status != EMI2C_OK) {
      log_direct("emi2c_read_subaddress - emi2c_stop() error %d\n", status);
      log_direct("\n");
      return 0;
    }
  }
  trace(" %02x", address);
  trace_bytes(data, count);
  trace(" n sp\n");
  return 1;
}

// There is no address parameter: data and flags go to the driver as given. The count must fit the
// 32-bit field of the transfer structure, hence the upper limit.
int hdi_Write_i2c_port_ks(hdi_i2c_bus *bus, const uint8_t *data, long count, int flags) noexcept {
  require(bus != nullptr && data != nullptr && count >= 0 && static_cast<uint64_t>(count) <= UINT32_MAX);
  check_kernel_space(bus, "hdi_Write_i2c_port_ks: Driver opened in user-space mode");
  if (flags & HDI_I2C_START) trace(" st");
  trace(" 00");
  trace_bytes(data, count);
  trace((flags & HDI_I2C_STOP) ? " sp\n" : "\n");
  // The const is cast away because the read call fills the same structure with a buffer to be
  // written to.
  chansweep::I2cKernelTransfer transfer{static_cast<uint32_t>(flags), static_cast<uint32_t>(count),
                                        const_cast<uint8_t *>(data)};
  int result = chansweep::i2c_device_calls().control(bus->fd, chansweep::kI2cWriteRequest,
                                                     reinterpret_cast<unsigned long>(&transfer));
  if (result != 0) log_direct("i2c bus write failed\n");
  if (flags & HDI_I2C_STOP) chansweep::clock::sleep_us(kKernelStopIdleUs);
  // The control call reports success as 0, while callers of this interface expect 1.
  return result == 0 ? 1 : 0;
}

int hdi_Read_i2c_port_ks(hdi_i2c_bus *bus, uint8_t *data, long count, int flags) noexcept {
  require(bus != nullptr && data != nullptr && count >= 0 && static_cast<uint64_t>(count) <= UINT32_MAX);
  check_kernel_space(bus, "hdi_Read_i2c_port_ks: Driver opened in user-space mode");
  chansweep::I2cKernelTransfer transfer{static_cast<uint32_t>(flags), static_cast<uint32_t>(count), data};
  int result = chansweep::i2c_device_calls().control(bus->fd, chansweep::kI2cReadRequest,
                                                     reinterpret_cast<unsigned long>(&transfer));
  if (result != 0) log_direct("i2c bus read failed\n");
  if (flags & HDI_I2C_STOP) chansweep::clock::sleep_us(kKernelStopIdleUs);
  if (flags & HDI_I2C_START) trace(" st");
  trace(" 01");
  trace_bytes(data, count);
  trace((flags & HDI_I2C_STOP) ? " sp\n" : "\n");
  return result == 0 ? 1 : 0;
}

// Probes for a slave by sending only the address byte. The byte goes out unchanged, so its lowest
// bit, as the caller passes it, chooses between read and write.
int hdi_Check_i2c_address(hdi_i2c_bus *bus, uint8_t address) noexcept {
  require(bus != nullptr);
  if (emi2c_start(bus) != EMI2C_OK) return 0;
  // Starting from 1 means that only an acknowledgement actually received counts as a slave found.
  int nack = 1;
  int status = emi2c_sendbyte(bus, address, &nack);
  // The stop is made whatever the send returned, to free the bus, and its result does not affect
  // the answer.
  emi2c_stop(bus);
  return status == EMI2C_OK && nack == 0 ? 1 : 0;
}

void hdi_set_gpio(hdi_i2c_bus *bus, int gpio, int value) noexcept {
  require(bus != nullptr);
  uint32_t level = value != 0 ? 1u : 0u;
  if (bus->fd != 0) {
    // Pin numbers out of range are ignored silently, here and in the user-space branch, which
    // accepts only 0 to 15.
    if (gpio < 0 || gpio > 31) return;
    unsigned long argument = (level << 17) | (1u << gpio);
    if (chansweep::i2c_device_calls().control(bus->fd, chansweep::kI2cGpioRequest, argument) != 0) {
      log_direct("i2c bus set gpio failed\n");
    }
    return;
  }
  if (gpio < 0 || gpio > 15) return;
  // The upper 16 bits select the pins to change and the lower 16 hold their values, so other pins
  // keep their state. For gpio 3 this writes 0x80008 and makes the pin an output; the data write
  // below is 0x80008 for high and 0x80000 for low. A pin above 15 would shift its select bit out
  // of the word.
  gbus_write_uint32(bus->gbus, REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DIRECTION, ((1u << 16) | 1u) << gpio);
  gbus_write_uint32(bus->gbus, REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DATA, ((1u << 16) | level) << gpio);
}

}  // extern "C"
