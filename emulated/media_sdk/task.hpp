// The demultiplexer of the media SDK stand-in: tasks with their input FIFO, PID entries, PAT filter
// and outputs, fed from file data or a live source, and the events they signal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "emulated/media_sdk/memory.hpp"
#include "emulated/media_sdk/reassembly.hpp"
#include "platform/media_sdk.h"
#include "platform/mpeg_ts.h"
#include "platform/ts_live_source.h"

namespace chansweep::media_sdk {

inline constexpr uint32_t kTaskCount = 2;
inline constexpr uint32_t kOutputsPerTask = 7;
inline constexpr uint32_t kOutputCount = kTaskCount * kOutputsPerTask;
inline constexpr uint8_t kAllOutputs = (1u << kOutputsPerTask) - 1;
inline constexpr uint32_t kPidEntryCount = 100;
inline constexpr uint32_t kMatchEntryCount = 16;
inline constexpr uint32_t kInputFile = 0;
inline constexpr uint32_t kInputSerial = 1;
inline constexpr uint32_t kInputParallel = 2;
inline constexpr uint32_t kCommandRun = 0;
inline constexpr uint32_t kCommandStop = 2;
inline constexpr uint32_t kEndOfStreamRecordSize = 64;
// Live input is pulled in steps of this many bytes.
inline constexpr size_t kLiveStepBytes = 128 * TS_PACKET_SIZE;

// Task index of a task module id, or -1.
int task_of_module(uint32_t module_id);
// Output index of an output module id, or -1.
int output_of_module(uint32_t module_id);

struct Task;

// One output: a receive pool filled with whole sections (or whole packets), and the status
// reports queued for the program.
struct Output {
  static constexpr size_t kStageItems = 1 + TS_PACKET_SIZE / kSectionHeaderSize;
  // One packet completes at most the section it continues plus new sections within its payload.
  static constexpr size_t kStageBytes = kMaxSectionSize + TS_PACKET_SIZE;
  static constexpr size_t kStreamReportSlots = 4;
  static constexpr size_t kDropReportSlots = 8;

  bool opened = false;
  Task *task = nullptr;
  uint8_t bit = 0;           // 1 << the output's number within its task
  bool enabled = false;      // property 4550
  bool stopped = false;      // between 4549 and 4547
  bool packet_mode = false;  // property 4551: raw packets instead of sections
  RUABufferPool *pool = nullptr;
  int filling = -1;  // receive buffer being filled, or -1

  // File input only: items that found no free buffer, waiting for one (the input stalls meanwhile).
  std::array<uint8_t, kStageBytes> stage{};
  std::array<uint16_t, kStageItems> stage_length{};
  size_t stage_items = 0;
  size_t stage_used = 0;

  std::array<std::array<uint8_t, kEndOfStreamRecordSize>, kStreamReportSlots> stream_reports{};
  size_t stream_report_count = 0;
  std::array<std::array<uint32_t, 2>, kDropReportSlots> drop_reports{};
  size_t drop_report_count = 0;

  bool active() const { return opened && enabled && !stopped && pool != nullptr; }
  bool holds_data() const;

  // Puts one whole item into the buffers; false when none has room.
  bool place(const uint8_t *data, size_t length);
  bool stage_push(const uint8_t *data, size_t length);
  // Moves staged items into free buffers, in order; true when the stage is empty.
  bool unstage();
  // Discards undelivered data: buffers not held by the caller become free.
  void flush();
  // The oldest buffer holding data, now held by the caller; false when there is none.
  bool receive(uint8_t **buffer, uint32_t *size);

  void report_drop(uint32_t kind, uint64_t count);
  void report_stream(const uint8_t *record);
  // The oldest queued report; false when none is queued.
  bool pop_stream_report(uint8_t *record);
  bool pop_drop_report(uint32_t *kind, uint32_t *count);
};

struct PidEntry {
  bool allocated = false;
  bool has_pid = false;
  bool enabled = false;
  uint16_t pid = 0;
  uint8_t outputs = 0;
};

// One demultiplexer task: its input FIFO, PID entries, PAT filter and bound outputs.
struct Task : private PacketSink {
  // Every PID entry and the PAT filter can route a distinct PID.
  static constexpr uint32_t kSlotCount = kPidEntryCount + 1;

  // A routed PID: the outputs it goes to and its sections in the making.
  struct Slot {
    uint8_t route = 0;
    SectionAssembler sections;
  };

  bool opened = false;
  bool running = false;
  bool input_set = false;
  uint32_t input = kInputFile;
  bool command_done = false;

  std::unique_ptr<uint8_t[]> fifo;
  size_t capacity = 0;
  size_t head = 0;
  size_t tail = 0;
  Framer framer;
  uint32_t refused_size = 0;
  bool eos_pending = false;
  uint8_t eos_record[kEndOfStreamRecordSize] = {};

  std::array<PidEntry, kPidEntryCount> entries{};
  std::array<bool, kMatchEntryCount> match_entries{};
  bool pat_configured = false;
  bool pat_enabled = false;
  uint8_t pat_outputs = 0;

  std::array<uint8_t, kPidCount> slot_of{};
  std::unique_ptr<Slot[]> slots;
  std::array<uint8_t, kSlotCount> free_slots{};
  size_t free_slot_count = 0;

  std::array<Output *, kOutputsPerTask> outputs{};
  uint8_t active_mask = 0;
  uint8_t packet_mask = 0;
  uint8_t blocked_mask = 0;

  ts_live_source *live_source = nullptr;
  uint64_t live_generation = 0;
  bool live_ended = false;

  media_sdk_counters counters{};

  bool live() const { return input == kInputSerial || input == kInputParallel; }

  // A fresh opened task with a FIFO of fifo_bytes; false when the host memory is exhausted.
  bool open(uint32_t fifo_bytes);
  // Run (kCommandRun) or stop (kCommandStop); sets the command-done event.
  RMstatus command(uint32_t command);
  // Switches to another input: the stream starts anew.
  void select_input(uint32_t new_input);
  // File input: the end of the stream, once everything before it is processed.
  void end_of_stream(const uint8_t *record);
  // File input: data of a send buffer; RM_FIFO_FULL (nothing taken) while the FIFO cannot hold it.
  RMstatus send(const uint8_t *data, uint32_t size);

  // The outputs a PID goes to, from the enabled entries holding it and the PAT filter.
  void update_route(unsigned pid);
  void refresh_masks();
  uint32_t data_mask() const;
  bool fifo_ready() const { return refused_size != 0 && capacity - (tail - head) >= refused_size; }

  // A break in the stream (sync loss, overrun, new source, end of stream): no partial section
  // or continuity count survives it.
  void restart_assembly();
  // Processes what the FIFO holds as far as the outputs allow.
  void pump();
  // An output's buffer came back: staged items move on and the input may go on.
  void buffer_released(Output &o);

  // Live input: drops what came before the task ran, as a stopped demultiplexer does not see it.
  void skip_backlog();
  // Live input: takes in, in steps, all the stream due by now.
  void pull();
  // When the live source has its next packet due, or INT64_MAX when it has none.
  int64_t next_due_us() const;

 private:
  // Hands the complete sections of a packet to the outputs of its PID.
  struct Emitter final : SectionSink {
    Emitter(Task &task, uint8_t to) : task(task), to(to) {}
    void section(const uint8_t *data, size_t length) override { task.emit(data, length, to); }
    Task &task;
    uint8_t to;
  };

  bool packet(const uint8_t *p) override;
  void deliver(Output &o, const uint8_t *data, size_t length, bool packet);
  void emit(const uint8_t *section, size_t length, uint8_t to);
  size_t consume(const uint8_t *data, size_t length, bool at_end);
  void finish_stream();
  // Contiguous room for n more bytes at the tail; false when the FIFO cannot hold them.
  bool make_room(size_t n);
  void append(const uint8_t *data, size_t n);
  void take(const uint8_t *data, size_t n);
  void restart_stream();
  ts_live_source *current_source();
  uint64_t skip_until(ts_live_source *source, int64_t cutoff_us);
};

// The demultiplexer of an SDK instance: its tasks and their outputs.
struct Demux {
  std::array<Task, kTaskCount> tasks;
  std::array<Output, kOutputCount> outputs;

  // The task or output a module id names, when opened; NULL otherwise.
  Task *opened_task(uint32_t module_id);
  Output *opened_output(uint32_t module_id);
  // RUAWaitForMultipleEvents on modules already checked to be tasks.
  RMstatus wait(const RUAEvent *events, uint32_t event_count, uint32_t timeout_us, uint32_t *index);

 private:
  bool signalled(const RUAEvent &event);
  int first_signalled(const RUAEvent *events, uint32_t count);
};

// The live sources of the inputs, shared by every instance.
void set_live_source(int input, ts_live_source *source);
void set_default_source_provider(ts_live_source *(*provider)(int input));

}  // namespace chansweep::media_sdk
