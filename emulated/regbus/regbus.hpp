// Test controls of the simulated register bus: I2C slaves wired to GPIO lines, a recorder of line
// changes, the GPIO registers, handle counts and failing opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chansweep::regbus {

// Lines are open-drain with pull-ups: a line is low while the master drives it as an output at level
// 0 or any slave pulls it low, else high. Slaves react at every register access, and they and the
// recorder take the time from the clock module's monotonic clock; only counter readings move the
// virtual clock on.
struct SlaveConfig {
  uint8_t address = 0xc0;  // address byte; bit 0, the direction, is ignored
  unsigned scl_gpio = 0;
  unsigned sda_gpio = 1;
  bool acknowledge_address = true;
  int nack_from_byte = -1;     // index of the first written byte (0: the register number) answered with NACK; -1 none
  int64_t stretch_us = 0;      // bus time SCL is held low after each acknowledge clock while addressed
  bool hold_sda_low = false;   // a stuck slave that never releases SDA
};

using SlaveId = int;

// Wires a slave to its lines. Its register file has 256 registers, all 0: the first byte written
// after the address selects a register, later bytes go to the following registers, and reads
// continue from the selected one, wrapping after 255.
SlaveId attach_slave(const SlaveConfig &config);

// What the slave saw, tokens separated by blanks: "S" a start, "Sr" a repeated start, "P" a stop; a
// byte the master sent (the address byte included) as "%02x" followed by the acknowledgement seen on
// the bus, '+' for ACK and '-' for NACK; a byte the slave sent as "r%02x" followed by the master's
// answer; "~%d" the bits of a byte cut short by a start or stop. Bytes after an address that is not
// the slave's are not listed.
std::string slave_transcript(SlaveId slave);
uint8_t slave_register(SlaveId slave, uint8_t reg);
void set_slave_register(SlaveId slave, uint8_t reg, uint8_t value);

// One change of the line levels (bit n for GPIO n), stamped with bus time.
struct LineChange {
  int64_t time_us;
  uint16_t levels;
};

// Records every change from now on; the first entry holds the present levels.
void start_recording();
std::vector<LineChange> stop_recording();

uint16_t line_levels();
uint16_t gpio_directions();
uint16_t gpio_outputs();

int open_device_handles();
int open_bus_handles();
// Makes the following llad_open or gbus_open calls fail.
void fail_opens(bool device, bool bus);

// No slaves, every GPIO an input with output level 0, no recording, opens succeed.
void reset();

}  // namespace chansweep::regbus
