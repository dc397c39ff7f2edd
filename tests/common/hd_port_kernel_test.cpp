// The I2C host services on a kernel-space bus, through replaced device calls: the node, the
// requests and their records, the stop's sleep, GPIO, the trace, and the mode-mismatch exits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "common/hd_port.h"
#include "common/hd_port.hpp"
#include "emulated/regbus/regbus.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace regbus = chansweep::regbus;
using chansweep::I2cKernelTransfer;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Runs the kernel-space I2C functions against four fake device calls, so no real bus is needed.
// The fakes write what they receive into the global device record and take their answers from it;
// a test sets the answers, calls the hdi functions, then reads the record back. The fixture clears
// that record and installs the fakes before each test, and puts the default calls back afterwards.
// Time is virtual, so the sleep after a stop can be measured exactly. The last tests cover exits,
// which happen in child processes.
constexpr int kFakeFd = 42;

// What the fake device calls saw, and how they answer.
struct Device {
  std::string node_path;
  mode_t node_mode = 0;
  dev_t node_device = 0;
  int node_errno = 0;  // make_node fails with this when nonzero
  std::string open_path;
  // Starts at -1 because O_RDONLY is 0 on Linux, so an open that never happened can't pass for a
  // read-only one.
  int open_flags = -1;
  bool open_fails = false;
  struct Request {
    int fd;
    unsigned long request;
    unsigned long argument;
    I2cKernelTransfer transfer;  // copied for transfer requests
    std::vector<uint8_t> bytes;  // the buffer at the time of a write request
    int64_t time_us;
  };
  std::vector<Request> requests;
  // Returned by every fake control call; tests set it to -1 to make requests fail.
  int request_result = 0;
  bool gpio_requests = false;  // arguments are integers, not records
  std::vector<uint8_t> read_answer;
  std::vector<int> closed;
};
Device device;

// Notes the arguments even when it is told to fail, then answers as mknod does: 0, or -1 with
// errno set.
int fake_make_node(const char *path, mode_t mode, dev_t dev) {
  device.node_path = path;
  device.node_mode = mode;
  device.node_device = dev;
  if (device.node_errno == 0) return 0;
  errno = device.node_errno;
  return -1;
}

int fake_open(const char *path, int flags) {
  device.open_path = path;
  device.open_flags = flags;
  if (!device.open_fails) return kFakeFd;
  errno = ENOENT;
  return -1;
}

// Stands in for ioctl. It copies the transfer record at the time of the call, since the caller's
// record need not outlive it, and for any request other than a write it fills the caller's buffer
// from read_answer.
int fake_control(int fd, unsigned long request, unsigned long argument) {
  Device::Request r{fd, request, argument, {}, {}, chansweep::clock::monotonic_us()};
  // A GPIO argument is a plain integer, and following it as a pointer would crash, so a test must
  // set gpio_requests before it calls hdi_set_gpio.
  if (!device.gpio_requests) {
    auto *transfer = reinterpret_cast<I2cKernelTransfer *>(argument);
    r.transfer = *transfer;
    if (request == chansweep::kI2cWriteRequest) {
      r.bytes.assign(transfer->data, transfer->data + transfer->count);
    } else {
      // Stops at the shorter of the two lengths: with two answer bytes and a count of 1, only the
      // first is stored.
      for (uint32_t i = 0; i < transfer->count && i < device.read_answer.size(); ++i) transfer->data[i] = device.read_answer[i];
    }
  }
  device.requests.push_back(r);
  return device.request_result;
}

int fake_close(int fd) {
  device.closed.push_back(fd);
  return 0;
}

class KernelSpaceBus : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    regbus::reset();
    // Drops requests, answers and failure settings left by the previous test, since the record is
    // global.
    device = Device{};
    chansweep::i2c_device_calls() = {fake_make_node, fake_open, fake_control, fake_close};
  }
  // The call table is global too, so the fakes would otherwise stay in place for later tests in
  // the same process.
  void TearDown() override { chansweep::i2c_device_calls() = chansweep::default_i2c_device_calls(); }

  hdi_i2c_bus *create(int number = 3) {
    hdi_i2c_bus *bus = hdi_create_i2c_bus_ks(number);
    // ASSERT_NE can't be used in a function that returns a value, so this only records the
    // failure, and a null bus still reaches the caller.
    EXPECT_NE(bus, nullptr);
    return bus;
  }
};

TEST_F(KernelSpaceBus, MakesTheCharacterDeviceNodeAndOpensItReadOnly) {
  hdi_i2c_bus *bus = create(3);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(device.node_path, chansweep::test::rooted("/dev/i2c_3"));
  EXPECT_EQ(device.node_mode, static_cast<mode_t>(S_IFCHR));  // no permission bits
  EXPECT_EQ(major(device.node_device), 250u);
  EXPECT_EQ(minor(device.node_device), 3u);
  EXPECT_EQ(device.open_path, chansweep::test::rooted("/dev/i2c_3"));
  EXPECT_EQ(device.open_flags, O_RDONLY);
  EXPECT_EQ(bus->fd, kFakeFd);
  EXPECT_EQ(bus->RegBase, 0x10000u);
  EXPECT_EQ(regbus::open_device_handles(), 1);
  hdi_destroy_i2c_bus(bus);
  EXPECT_EQ(device.closed, std::vector<int>{kFakeFd});
  EXPECT_EQ(regbus::open_device_handles(), 0);
  EXPECT_EQ(regbus::open_bus_handles(), 0);
}

// EEXIST counts as success because the node is already there; another error from node creation, or
// a failed open, gives a null bus and its own message.
TEST_F(KernelSpaceBus, AcceptsAnExistingNodeAndReportsOtherFailures) {
  device.node_errno = EEXIST;
  hdi_i2c_bus *bus = create(0);
  ASSERT_NE(bus, nullptr);
  hdi_destroy_i2c_bus(bus);

  device.node_errno = EPERM;
  CaptureStderr();
  EXPECT_EQ(hdi_create_i2c_bus_ks(1), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "create i2c device failed\n");

  device.node_errno = 0;
  device.open_fails = true;
  CaptureStderr();
  EXPECT_EQ(hdi_create_i2c_bus_ks(2), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "open i2c device '" + chansweep::test::rooted("/dev/i2c_2") + "' failed\n");
  // Both failed creations must have released what they took, so the handle counts are back at
  // zero.
  EXPECT_EQ(regbus::open_device_handles(), 0);
  EXPECT_EQ(regbus::open_bus_handles(), 0);
}

TEST_F(KernelSpaceBus, WriteSendsTheRecordAndSleepsOneMillisecondAfterAStop) {
  hdi_i2c_bus *bus = create();
  const uint8_t bytes[] = {0xc0, 0x01, 0x02};
  int64_t before = chansweep::clock::monotonic_us();
  EXPECT_EQ(hdi_Write_i2c_port_ks(bus, bytes, 3, HDI_I2C_START | HDI_I2C_STOP), 1);
  int64_t after = chansweep::clock::monotonic_us();
  EXPECT_EQ(hdi_Write_i2c_port_ks(bus, bytes, 2, HDI_I2C_START), 1);
  int64_t unstopped = chansweep::clock::monotonic_us();
  ASSERT_EQ(device.requests.size(), 2u);
  const Device::Request &r = device.requests[0];
  EXPECT_EQ(r.fd, kFakeFd);
  // The request is spelled out as a number, so a changed kI2cWriteRequest fails here even though
  // the fake compares with that constant.
  EXPECT_EQ(r.request, 0x20005201ul);
  // Start is 1 and stop is 2, so both together give 3; the second write, with start alone, gives
  // 1.
  EXPECT_EQ(r.transfer.flags, 3u);
  EXPECT_EQ(r.transfer.count, 3u);
  EXPECT_EQ(r.transfer.data, bytes);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xc0, 0x01, 0x02}));
  // The request is stamped inside the fake. At least 1000 us after the stamp and less than 1000 us
  // before it place the sleep behind the request.
  EXPECT_GE(after - r.time_us, 1000);  // the sleep follows the request
  EXPECT_LT(r.time_us - before, 1000);
  EXPECT_EQ(device.requests[1].transfer.flags, 1u);
  EXPECT_LT(unstopped - after, 1000);  // no stop, no sleep

  device.request_result = -1;
  CaptureStderr();
  EXPECT_EQ(hdi_Write_i2c_port_ks(bus, bytes, 3, HDI_I2C_STOP), 0);
  EXPECT_EQ(GetCapturedStderr(), "i2c bus write failed\n");
  hdi_destroy_i2c_bus(bus);
}

TEST_F(KernelSpaceBus, ReadFillsTheBufferThroughTheReadRequest) {
  hdi_i2c_bus *bus = create();
  device.read_answer = {0xaa, 0xbb};
  uint8_t data[2] = {0, 0};
  int64_t before = chansweep::clock::monotonic_us();
  EXPECT_EQ(hdi_Read_i2c_port_ks(bus, data, 2, HDI_I2C_START | HDI_I2C_STOP), 1);
  // A read that ends with a stop sleeps for at least 1 ms as well.
  EXPECT_GE(chansweep::clock::monotonic_us() - before, 1000);
  ASSERT_EQ(device.requests.size(), 1u);
  EXPECT_EQ(device.requests[0].request, 0x20005200ul);
  EXPECT_EQ(device.requests[0].transfer.flags, 3u);
  EXPECT_EQ(device.requests[0].transfer.count, 2u);
  EXPECT_EQ(device.requests[0].transfer.data, data);
  EXPECT_EQ(data[0], 0xaa);
  EXPECT_EQ(data[1], 0xbb);

  device.request_result = -1;
  CaptureStderr();
  EXPECT_EQ(hdi_Read_i2c_port_ks(bus, data, 2, 0), 0);
  EXPECT_EQ(GetCapturedStderr(), "i2c bus read failed\n");
  hdi_destroy_i2c_bus(bus);
}

TEST_F(KernelSpaceBus, TraceShowsTheDirectionByteAndTheConditions) {
  // The file is empty, so its presence is enough for the trace; it is written before the bus is
  // created because the expected text begins with the ready line.
  chansweep::test::write_rooted_file("/config/hdi_i2c_debug", "");
  CaptureStderr();
  hdi_i2c_bus *bus = create(3);
  const uint8_t bytes[] = {0x01, 0x02};
  hdi_Write_i2c_port_ks(bus, bytes, 2, HDI_I2C_START | HDI_I2C_STOP);
  hdi_Write_i2c_port_ks(bus, bytes, 1, 0);
  device.read_answer = {0xaa, 0xbb};
  uint8_t data[2] = {0, 0};
  hdi_Read_i2c_port_ks(bus, data, 2, HDI_I2C_START | HDI_I2C_STOP);
  hdi_Read_i2c_port_ks(bus, data, 1, HDI_I2C_START);
  // The byte 00 marks a write and 01 a read; st and sp appear only when the start and stop flags
  // were passed. The last read asks for one byte, so bb is missing from its line.
  EXPECT_EQ(GetCapturedStderr(), "ready to use i2c 03\n st 00 01 02 sp\n 00 01\n st 01 aa bb sp\n st 01 aa\n");
  hdi_destroy_i2c_bus(bus);
}

TEST_F(KernelSpaceBus, SetGpioSendsLevelAndPinInOneInteger) {
  hdi_i2c_bus *bus = create();
  device.gpio_requests = true;
  hdi_set_gpio(bus, 4, 1);
  hdi_set_gpio(bus, 9, 0);
  // A nonzero level counts as high: 5 sets the same bit 17 as 1 does.
  hdi_set_gpio(bus, 31, 5);
  hdi_set_gpio(bus, 32, 1);  // beyond the integer: nothing sent
  hdi_set_gpio(bus, -1, 1);
  // Five calls leave three requests, since pins 32 and -1 are dropped.
  ASSERT_EQ(device.requests.size(), 3u);
  // This is the same number as the read request, so the fake can't tell the two apart by it and
  // depends on gpio_requests.
  EXPECT_EQ(device.requests[0].request, 0x20005200ul);
  // Bit 17 carries the level and the pin number selects the other bit: pin 4 set high gives
  // 0x20010, and a low level leaves only the pin's bit.
  EXPECT_EQ(device.requests[0].argument, (1ul << 17) | (1ul << 4));
  EXPECT_EQ(device.requests[1].argument, 1ul << 9);
  EXPECT_EQ(device.requests[2].argument, (1ul << 17) | (1ul << 31));
  EXPECT_EQ(regbus::gpio_directions(), 0);  // the pins are the kernel driver's

  device.request_result = -1;
  CaptureStderr();
  hdi_set_gpio(bus, 4, 0);
  EXPECT_EQ(GetCapturedStderr(), "i2c bus set gpio failed\n");
  hdi_destroy_i2c_bus(bus);
}

using KernelSpaceBusDeathTest = KernelSpaceBus;

// EXPECT_EXIT runs each call in a child process, so the exit leaves this process running and both
// buses can still be destroyed at the end. The patterns are anchored, so the message must be the
// whole error output.
TEST_F(KernelSpaceBusDeathTest, TransfersOfTheOtherModeEndTheProcessWith255) {
  hdi_i2c_bus *kernel = create();
  hdi_i2c_bus *user = hdi_create_i2c_bus();
  ASSERT_NE(user, nullptr);
  uint8_t data[1] = {0};
  EXPECT_EXIT(hdi_Write_i2c_port(kernel, 0xc0, data, 1, 3), testing::ExitedWithCode(255),
              "^hdi_Write_i2c_port: Driver opened in kernel-space mode\n$");
  EXPECT_EXIT(hdi_Read_i2c_port(kernel, 0xc0, data, 1, 3), testing::ExitedWithCode(255),
              "^hdi_Read_i2c_port: Driver opened in kernel-space mode\n$");
  EXPECT_EXIT(hdi_Write_i2c_port_ks(user, data, 1, 3), testing::ExitedWithCode(255),
              "^hdi_Write_i2c_port_ks: Driver opened in user-space mode\n$");
  EXPECT_EXIT(hdi_Read_i2c_port_ks(user, data, 1, 3), testing::ExitedWithCode(255),
              "^hdi_Read_i2c_port_ks: Driver opened in user-space mode\n$");
  hdi_destroy_i2c_bus(user);
  hdi_destroy_i2c_bus(kernel);
}

// With standard input closed, open() hands out descriptor 0, which would read as user-space mode.
TEST_F(KernelSpaceBusDeathTest, DeviceOpenedOnDescriptorZeroMovesAway) {
  // The real open and close are needed here because the test is about actual descriptor numbers;
  // only node creation stays fake, as making a device node takes privileges.
  chansweep::i2c_device_calls() = chansweep::default_i2c_device_calls();
  chansweep::i2c_device_calls().make_node = fake_make_node;
  // An ordinary file takes the place of the device node, so the real open succeeds.
  chansweep::test::write_rooted_file("/dev/i2c_7", "");
  // Descriptor 0 is closed only in the child. The exit code is 0 when the bus holds a descriptor
  // above 0 and descriptor 0 is closed again, which shows that the device was moved and not merely
  // duplicated.
  EXPECT_EXIT(
      {
        close(0);
        hdi_i2c_bus *bus = hdi_create_i2c_bus_ks(7);
        bool moved = bus != nullptr && bus->fd > 0 && fcntl(0, F_GETFD) == -1;
        hdi_destroy_i2c_bus(bus);
        exit(moved ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
