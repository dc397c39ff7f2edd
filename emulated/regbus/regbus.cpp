// Simulated register bus of the SoC: GPIO direction and data registers with select masks, the
// 27 MHz time counter, and I2C slaves (I2C-bus standard, NXP UM10204) on open-drain lines.
#include "platform/regbus.h"
#include "emulated/regbus/regbus.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "util/clock.hpp"

// Models open-drain GPIO lines in software. A register access updates the master's side, then
// settle recomputes the line levels and passes each change to the slaves, whose answers pull lines
// low in a later round. A slave therefore sees only edges, as on a real bus, and never the
// register writes behind them. Everything lives in one State behind one mutex: the public
// functions take the lock, and the helpers in the anonymous namespace rely on it being held.
// Handles carry no data and serve only to be counted.
struct llad {};
struct gbus {};

namespace chansweep::regbus {
namespace {

constexpr uint32_t kDirectionRegister = REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DIRECTION;
constexpr uint32_t kDataRegister = REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DATA;
constexpr uint32_t kCounterRegister = REGBUS_SYSTEM_BLOCK + REGBUS_TIME_COUNTER;

bool bit_of(uint16_t levels, unsigned gpio) { return ((levels >> gpio) & 1u) != 0; }

std::string hex_byte(uint8_t value) {
  char text[4];
  snprintf(text, sizeof text, "%02x", value);
  return text;
}

// One slave's protocol state machine, driven by the edges of its two lines.
class Slave {
 public:
  explicit Slave(const SlaveConfig &config) : config_(config) {}

  bool pulls_scl() const { return scl_low_; }
  // A stuck slave keeps SDA low whatever its state machine wants, but still follows the edges.
  bool pulls_sda() const { return config_.hold_sda_low || sda_low_; }
  const SlaveConfig &config() const { return config_; }
  const std::string &transcript() const { return transcript_; }
  std::array<uint8_t, 256> &registers() { return registers_; }

  // When both lines change in the same round, SCL wins: the SDA change is no start or stop, and a
  // rising SCL samples the new SDA level.
  void on_lines(uint16_t before, uint16_t after, int64_t now) {
    bool scl_before = bit_of(before, config_.scl_gpio);
    bool scl_after = bit_of(after, config_.scl_gpio);
    bool sda_before = bit_of(before, config_.sda_gpio);
    bool sda_after = bit_of(after, config_.sda_gpio);
    if (scl_before == scl_after) {
      // SDA moving while SCL stays high is a start (falling) or a stop (rising).
      if (scl_after && sda_before != sda_after) on_condition(!sda_after);
      return;
    }
    if (scl_after) {
      on_scl_rise(sda_after);
    } else {
      on_scl_fall(now);
    }
  }

  // Ends clock stretching once its time has come; true when SCL was released.
  bool on_time(int64_t now) {
    // settle asks this only once the levels are steady; the release then shows up as an SCL edge
    // in the next round.
    if (!scl_low_ || now < stretch_until_) return false;
    scl_low_ = false;
    return true;
  }

 private:
  // Idle and Ignore disregard clock edges; only a start leads out of them to Address. Ignore
  // follows a foreign or refused address, or the master's NACK of a read byte.
  enum class Mode { Idle, Address, Receive, Transmit, Ignore };

  bool in_byte() const { return mode_ == Mode::Address || mode_ == Mode::Receive || mode_ == Mode::Transmit; }

  void token(const std::string &text) {
    if (!transcript_.empty()) transcript_ += ' ';
    transcript_ += text;
  }

  // Works in every mode, so a start always resynchronises the slave. pointer_ is left alone on
  // purpose: a register number written before a repeated start selects where the following read
  // begins.
  void on_condition(bool start) {
    // In a regular stop the last acknowledge clock has already fallen, so bits_ is 0 and nothing
    // is logged. A stop after three complete bits logs "~3".
    if (in_byte() && bits_ > 0) token("~" + std::to_string(bits_));
    if (start) {
      token(in_transaction_ ? "Sr" : "S");
      mode_ = Mode::Address;
    } else {
      token("P");
      mode_ = Mode::Idle;
    }
    in_transaction_ = start;
    bits_ = 0;
    shift_ = 0;
    sampled_ = false;
    sda_low_ = false;
    data_index_ = 0;
  }

  // SDA is sampled while SCL is high; the bit counts once SCL falls again, so the clock pulse that
  // carries a start or stop condition is no bit.
  void on_scl_rise(bool sda) {
    if (!in_byte()) return;
    sample_ = sda;
    sampled_ = true;
  }

  void on_scl_fall(int64_t now) {
    // The first fall after a start has no sample, because on_condition cleared sampled_, so it
    // does not count as a bit.
    if (!in_byte() || !sampled_) return;
    sampled_ = false;
    if (bits_ < 8) {
      shift_ = static_cast<uint8_t>((shift_ << 1) | (sample_ ? 1 : 0));
      ++bits_;
      if (bits_ < 8) {
        // Bits go out highest first and change only while SCL is low. After one bit is clocked,
        // bits_ is 1 and bit 6 is next.
        if (mode_ == Mode::Transmit) sda_low_ = ((out_byte_ >> (7 - bits_)) & 1) == 0;
        return;
      }
      // Eight bits are in: the acknowledge clock follows.
      if (mode_ == Mode::Address) {
        // The XOR leaves only differing bits and the mask drops the direction bit, so with address
        // 0xc0 both 0xc0 and 0xc1 match.
        matched_ = ((shift_ ^ config_.address) & 0xfe) == 0 && config_.acknowledge_address;
        reading_ = (shift_ & 1) != 0;
        sda_low_ = matched_;
      } else if (mode_ == Mode::Receive) {
        // With nack_from_byte 2, the register number and the first data byte are taken; the third
        // byte and those after it are refused and not stored.
        bool accept = config_.nack_from_byte < 0 || data_index_ < config_.nack_from_byte;
        if (accept) {
          if (data_index_ == 0) {
            pointer_ = shift_;
          } else {
            // pointer_ has eight bits, so after register 255 the next byte goes to register 0.
            registers_[pointer_++] = shift_;
          }
        }
        ++data_index_;
        sda_low_ = accept;
      } else {
        sda_low_ = false;  // the master answers
      }
      return;
    }
    // End of the acknowledge clock.
    bool acknowledged = !sample_;
    // The answer comes from the sampled line, not from what this slave intended: another slave's
    // ACK on the same lines also appears as '+'.
    char answer = acknowledged ? '+' : '-';
    token((mode_ == Mode::Transmit ? "r" : "") + hex_byte(shift_) + answer);
    bits_ = 0;
    shift_ = 0;
    sda_low_ = false;
    if (mode_ == Mode::Address) {
      if (!matched_) {
        // The address byte is already in the transcript; the bytes after it are skipped until the
        // next start.
        mode_ = Mode::Ignore;
        return;
      }
      mode_ = reading_ ? Mode::Transmit : Mode::Receive;
    } else if (mode_ == Mode::Transmit && !acknowledged) {
      // SDA stays released after the master's NACK, so that the master can form a stop or a
      // repeated start.
      mode_ = Mode::Ignore;
      return;
    }
    if (mode_ == Mode::Transmit) {
      // Bit 7 must be on the line before the next SCL rise, so the byte is loaded right at the end
      // of the acknowledge clock. The pointer moves on here, even if the master never clocks the
      // byte out.
      out_byte_ = registers_[pointer_++];
      sda_low_ = (out_byte_ & 0x80) == 0;
    }
    // Reached only while addressed, since the paths to Ignore return earlier. on_time ends the
    // hold.
    if (config_.stretch_us > 0) {
      scl_low_ = true;
      stretch_until_ = now + config_.stretch_us;
    }
  }

  SlaveConfig config_;
  std::array<uint8_t, 256> registers_{};
  uint8_t pointer_ = 0;
  std::string transcript_;
  Mode mode_ = Mode::Idle;
  bool in_transaction_ = false;
  int bits_ = 0;  // bits of the current byte whose clock pulse has ended; 8 during the acknowledge clock
  uint8_t shift_ = 0;
  bool sample_ = false;
  // True from an SCL rise within a byte until the fall that consumes the sample; a start or stop
  // in between clears it.
  bool sampled_ = false;
  bool matched_ = false;
  bool reading_ = false;
  int data_index_ = 0;
  uint8_t out_byte_ = 0;
  bool sda_low_ = false;
  bool scl_low_ = false;
  int64_t stretch_until_ = 0;
};

// The mutex guards every other member. A set bit in direction makes that GPIO an output; output
// keeps its bits while the GPIO is an input; levels holds the result of the last settling.
struct State {
  std::mutex mutex;
  uint16_t direction = 0;
  uint16_t output = 0;
  uint16_t levels = 0xffff;
  std::vector<Slave> slaves;
  bool recording = false;
  std::vector<LineChange> changes;
  int devices = 0;
  int buses = 0;
  bool fail_device = false;
  bool fail_bus = false;
};

State &state() {
  static State s;
  return s;
}

uint16_t driven_levels(const State &s) {
  // An output at level 1 is merely released, so a slave can still pull it low. Direction 0x0003
  // with output 0x0001 pulls only GPIO 1 low, giving 0xfffd when no slave pulls.
  uint16_t low = static_cast<uint16_t>(s.direction & ~s.output);
  for (const Slave &slave : s.slaves) {
    if (slave.pulls_scl()) low = static_cast<uint16_t>(low | (1u << slave.config().scl_gpio));
    if (slave.pulls_sda()) low = static_cast<uint16_t>(low | (1u << slave.config().sda_gpio));
  }
  return static_cast<uint16_t>(~low);
}

// Lets the lines and the slaves settle after an access: one level change per round, each seen by
// every slave before the next, so a slave's answer to an edge is a separate, later change.
void settle(State &s, int64_t now) {
  // The limit ends the loop even if the slaves keep changing the lines. When SCL falls after an
  // address match, round 0 carries the SCL edge, round 1 the slave's SDA pull, and round 2 finds
  // nothing new.
  for (int round = 0; round < 64; ++round) {
    uint16_t next = driven_levels(s);
    if (next == s.levels) {
      bool released = false;
      // on_time stands first in the expression so that it runs for every slave; the other way
      // round, the first release would short-circuit the rest.
      for (Slave &slave : s.slaves) released = slave.on_time(now) || released;
      if (!released) return;
      continue;
    }
    uint16_t before = s.levels;
    s.levels = next;
    if (s.recording) s.changes.push_back({now, next});
    for (Slave &slave : s.slaves) slave.on_lines(before, next, now);
  }
}

// The upper half of the value selects bits and the lower half supplies them: 0x00030001 sets bit
// 0, clears bit 1 and keeps the other fourteen.
uint16_t masked_update(uint16_t current, uint32_t value) {
  uint16_t select = static_cast<uint16_t>(value >> 16);
  uint16_t bits = static_cast<uint16_t>(value & 0xffff);
  return static_cast<uint16_t>((current & ~select) | (bits & select));
}

}  // namespace

SlaveId attach_slave(const SlaveConfig &config) {
  // The level words have 16 bits, and a slave cannot tell clock from data on a shared line.
  if (config.scl_gpio > 15 || config.sda_gpio > 15 || config.scl_gpio == config.sda_gpio) abort();
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.slaves.emplace_back(config);
  settle(s, clock::monotonic_peek_us());
  // The id is an index, so it survives growth of the vector but not reset, after which ids start
  // at 0 again.
  return static_cast<SlaveId>(s.slaves.size() - 1);
}

std::string slave_transcript(SlaveId slave) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An id that was never handed out, negative ones included, makes at() throw std::out_of_range.
  return s.slaves.at(static_cast<size_t>(slave)).transcript();
}

uint8_t slave_register(SlaveId slave, uint8_t reg) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.slaves.at(static_cast<size_t>(slave)).registers()[reg];
}

void set_slave_register(SlaveId slave, uint8_t reg, uint8_t value) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.slaves.at(static_cast<size_t>(slave)).registers()[reg] = value;
}

void start_recording() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Changes already due are settled first, so the opening entry is current. Starting again
  // discards an earlier recording.
  settle(s, clock::monotonic_peek_us());
  s.changes.assign(1, LineChange{clock::monotonic_peek_us(), s.levels});
  s.recording = true;
}

std::vector<LineChange> stop_recording() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.recording = false;
  std::vector<LineChange> changes;
  changes.swap(s.changes);
  return changes;
}

uint16_t line_levels() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A stretch that has run out by now ends here, so even this query can move the lines.
  settle(s, clock::monotonic_peek_us());
  return s.levels;
}

uint16_t gpio_directions() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.direction;
}

uint16_t gpio_outputs() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.output;
}

int open_device_handles() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.devices;
}

int open_bus_handles() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.buses;
}

void fail_opens(bool device, bool bus) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_device = device;
  s.fail_bus = bus;
}

// The handle counts are kept, because handles that are still open will be closed later and counted
// down then.
void reset() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.direction = 0;
  s.output = 0;
  s.slaves.clear();
  s.recording = false;
  s.changes.clear();
  s.fail_device = false;
  s.fail_bus = false;
  s.levels = driven_levels(s);
}

}  // namespace chansweep::regbus

using chansweep::regbus::State;
using chansweep::regbus::state;

extern "C" {

llad *llad_open(const char *device) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fail_device || device == nullptr || strcmp(device, "0") != 0) return nullptr;
  llad *handle = new (std::nothrow) llad{};
  if (handle != nullptr) ++s.devices;
  return handle;
}

void llad_close(llad *device) {
  if (device == nullptr) return;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.devices;
  delete device;
}

gbus *gbus_open(llad *device) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fail_bus || device == nullptr) return nullptr;
  gbus *handle = new (std::nothrow) gbus{};
  if (handle != nullptr) ++s.buses;
  return handle;
}

void gbus_close(gbus *bus) {
  if (bus == nullptr) return;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.buses;
  delete bus;
}

uint32_t gbus_read_uint32(gbus *bus, uint32_t address) {
  if (bus == nullptr) abort();
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Reading the counter is what moves the virtual clock on; other accesses only look at it.
  int64_t now = address == chansweep::regbus::kCounterRegister ? chansweep::clock::monotonic_us()
                                                               : chansweep::clock::monotonic_peek_us();
  // Settling before the read lets a stretch that has just expired show in the value returned.
  chansweep::regbus::settle(s, now);
  switch (address) {
    case chansweep::regbus::kDirectionRegister:
      return s.direction;
    case chansweep::regbus::kDataRegister:
      // Reads give the actual line levels, not the output register, so an output released at 1 but
      // held low by a slave reads 0.
      return s.levels;
    case chansweep::regbus::kCounterRegister:
      // The cast keeps the low 32 bits, so at 27 MHz the counter wraps about every 159 seconds.
      return static_cast<uint32_t>(static_cast<uint64_t>(now) * REGBUS_COUNTS_PER_US);
    default:
      return 0;
  }
}

void gbus_write_uint32(gbus *bus, uint32_t address, uint32_t value) {
  if (bus == nullptr) abort();
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (address == chansweep::regbus::kDirectionRegister) {
    s.direction = chansweep::regbus::masked_update(s.direction, value);
  } else if (address == chansweep::regbus::kDataRegister) {
    s.output = chansweep::regbus::masked_update(s.output, value);
  }
  // The slaves have reacted before the write returns. A write to another address changes no
  // register but still settles the bus.
  chansweep::regbus::settle(s, chansweep::clock::monotonic_peek_us());
}

}  // extern "C"
