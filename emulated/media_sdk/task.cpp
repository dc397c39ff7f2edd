// The demultiplexer of the media SDK stand-in: PID routing to outputs, whole sections (or packets,
// ISO/IEC 13818-1 clause 2.4.3) in receive buffers, the input FIFO, file and live input, events.
#include "emulated/media_sdk/task.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "util/clock.hpp"

namespace chansweep::media_sdk {
namespace {

// Live input: stream more than this far behind is lost.
constexpr int64_t kLiveBacklogUs = 1000000;
// Shortest sleep of a live wait, against a source that says data is due but returns none.
constexpr int64_t kLiveMinSleepUs = 100;
// Bounds one skip_until() call, so a source whose due time never moves forward cannot keep it
// looping.
constexpr int kMaxSkipReads = 1 << 16;

// A module number holds its category in the low byte and its index in the next: 0x0203 is index 2
// of category 0x03.
uint32_t module_category(uint32_t module_id) { return module_id & 0xFF; }
uint32_t module_index(uint32_t module_id) { return (module_id >> 8) & 0xFF; }

// Live sources of the serial and parallel inputs, and the provider asked when none is set.
struct LiveRegistry {
  // Guards the three fields below; live_source_of() holds it only while it copies them.
  std::mutex mutex;
  // Indexed directly by the input number. NULL means none is set, and the provider is asked
  // instead.
  std::array<ts_live_source *, 3> sources{};
  // Raised by each set_live_source(), so setting the same pointer again still counts as a new
  // source.
  std::array<uint64_t, 3> generations{};
  ts_live_source *(*provider)(int input) = nullptr;
};

LiveRegistry &live_registry() {
  static LiveRegistry registry;
  return registry;
}

// What current_source() compares to notice a change. Generation 0 marks a source that came from
// the provider, or none; one that was set has at least 1.
struct LiveBinding {
  ts_live_source *source = nullptr;
  uint64_t generation = 0;
};

// A source that was set wins over the provider. The provider is asked again at each lookup, and a
// change in its answer shows by the pointer alone.
LiveBinding live_source_of(uint32_t input) {
  LiveRegistry &r = live_registry();
  ts_live_source *(*provider)(int) = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sources[input] != nullptr) return {r.sources[input], r.generations[input]};
    provider = r.provider;
  }
  // Called without the lock: a provider may set sources itself.
  return {provider != nullptr ? provider(static_cast<int>(input)) : nullptr, 0};
}

}  // namespace

// Gives -1 for a number of another category or beyond the last task. Numbers above 0xFFFF are
// refused first because module_index() masks the higher bits away: 0x10000 plus a valid number
// would otherwise pass as that number.
int task_of_module(uint32_t module_id) {
  if (module_id > 0xFFFF || module_category(module_id) != RM_CATEGORY_DEMUX_TASK) return -1;
  return module_index(module_id) < kTaskCount ? static_cast<int>(module_index(module_id)) : -1;
}

int output_of_module(uint32_t module_id) {
  if (module_id > 0xFFFF || module_category(module_id) != RM_CATEGORY_DEMUX_OUTPUT) return -1;
  return module_index(module_id) < kOutputCount ? static_cast<int>(module_index(module_id)) : -1;
}

// ---- outputs -------------------------------------------------------------------------------

bool Output::holds_data() const {
  if (pool == nullptr) return false;
  // A buffer being filled counts only once it has bytes, the same condition under which receive()
  // hands it out.
  return pool->ready_count > 0 || (filling >= 0 && pool->fill[filling] > 0);
}

// Items are kept whole, never split over two buffers, so an item must fit an empty one. With a
// buffer size of 1000 and 900 bytes filled, an item of 150 closes that buffer at 900 and starts
// the next.
bool Output::place(const uint8_t *data, size_t length) {
  RUABufferPool &p = *pool;
  if (filling >= 0) {
    if (length <= p.size - p.fill[filling]) {
      memcpy(p.buffer(filling) + p.fill[filling], data, length);
      p.fill[filling] += static_cast<uint32_t>(length);
      return true;
    }
    // Done before a free buffer is looked for: even when none is found and the item is refused,
    // the closed buffer is ready to be received.
    p.push_ready(static_cast<uint32_t>(filling));
    filling = -1;
  }
  uint32_t index;
  if (!p.take_free(&index)) return false;
  p.state[index] = BufferState::kFilling;
  memcpy(p.buffer(index), data, length);
  p.fill[index] = static_cast<uint32_t>(length);
  filling = static_cast<int>(index);
  return true;
}

// Staged items lie back to back in stage, with their lengths in stage_length. An item is refused
// whole when either the item slots or the bytes run out.
bool Output::stage_push(const uint8_t *data, size_t length) {
  if (stage_items == kStageItems || length > kStageBytes - stage_used) return false;
  memcpy(stage.data() + stage_used, data, length);
  stage_length[stage_items++] = static_cast<uint16_t>(length);
  stage_used += length;
  return true;
}

// Moves staged items to buffers, oldest first, and stops at the first that finds no room, so their
// order holds. If items of 100, 200 and 300 bytes wait and two are placed, offset is 300 and the
// last item slides to the front. True means the stage is empty.
bool Output::unstage() {
  size_t moved = 0;
  size_t offset = 0;
  while (moved < stage_items && place(stage.data() + offset, stage_length[moved])) {
    offset += stage_length[moved];
    ++moved;
  }
  memmove(stage.data(), stage.data() + offset, stage_used - offset);
  std::copy(stage_length.begin() + moved, stage_length.begin() + stage_items, stage_length.begin());
  stage_items -= moved;
  stage_used -= offset;
  return stage_items == 0;
}

// Drops what is ready, being filled or staged. The task's blocked_mask is not touched here;
// refresh_masks() derives it again from stage_items.
void Output::flush() {
  if (pool != nullptr) pool->reclaim();
  filling = -1;
  stage_items = 0;
  stage_used = 0;
}

bool Output::receive(uint8_t **buffer, uint32_t *size) {
  uint32_t index;
  if (pool->ready_count > 0) {
    // Ready buffers were closed earlier than the one being filled, so they go first to keep stream
    // order.
    index = pool->pop_ready();
  } else if (filling >= 0 && pool->fill[filling] > 0) {
    // With nothing ready, a partly filled buffer is handed out as it is, so data need not wait for
    // the buffer to fill up. Clearing filling keeps place() from writing into a buffer the program
    // now holds.
    index = static_cast<uint32_t>(filling);
    filling = -1;
  } else {
    return false;
  }
  pool->state[index] = BufferState::kHeld;
  *buffer = pool->buffer(index);
  *size = pool->fill[index];
  return true;
}

// Adds to the newest report if it has the same kind, else opens a new one: kinds A, A, B, A become
// A 2, B 1, A 1. Counts stop at UINT32_MAX instead of wrapping.
void Output::report_drop(uint32_t kind, uint64_t count) {
  const uint32_t add = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  if (drop_report_count > 0 && drop_reports[drop_report_count - 1][0] == kind) {
    uint32_t &total = drop_reports[drop_report_count - 1][1];
    total = UINT32_MAX - total < add ? UINT32_MAX : total + add;
    return;
  }
  // With all slots taken, a report of a different kind is lost; one of the newest kind was already
  // merged above.
  if (drop_report_count == kDropReportSlots) return;
  drop_reports[drop_report_count++] = {kind, add};
}

// Copies the record, so the caller's memory is free afterwards. With all slots taken the new
// record is lost and the older ones stay.
void Output::report_stream(const uint8_t *record) {
  if (stream_report_count == kStreamReportSlots) return;
  memcpy(stream_reports[stream_report_count++].data(), record, kEndOfStreamRecordSize);
}

bool Output::pop_stream_report(uint8_t *record) {
  if (stream_report_count == 0) return false;
  memcpy(record, stream_reports[0].data(), kEndOfStreamRecordSize);
  std::copy(stream_reports.begin() + 1, stream_reports.begin() + stream_report_count, stream_reports.begin());
  --stream_report_count;
  return true;
}

bool Output::pop_drop_report(uint32_t *kind, uint32_t *count) {
  if (drop_report_count == 0) return false;
  *kind = drop_reports[0][0];
  *count = drop_reports[0][1];
  std::copy(drop_reports.begin() + 1, drop_reports.begin() + drop_report_count, drop_reports.begin());
  --drop_report_count;
  return true;
}

// ---- task state ----------------------------------------------------------------------------

bool Task::open(uint32_t fifo_bytes) {
  // Both allocations come before the task is reset, so a failure leaves it as it was.
  std::unique_ptr<uint8_t[]> new_fifo(new (std::nothrow) uint8_t[fifo_bytes]);
  std::unique_ptr<Slot[]> new_slots(new (std::nothrow) Slot[kSlotCount]);
  if (!new_fifo || !new_slots) return false;
  *this = Task();
  fifo = std::move(new_fifo);
  capacity = fifo_bytes;
  slots = std::move(new_slots);
  slot_of.fill(kNoSlot);
  // The free slots form a stack that update_route() pops from and pushes to at its end.
  for (uint32_t i = 0; i < kSlotCount; ++i) free_slots[i] = static_cast<uint8_t>(i);
  free_slot_count = kSlotCount;
  opened = true;
  return true;
}

RMstatus Task::command(uint32_t command) {
  if (!input_set) return RM_INVALID_STATE;
  if (command == kCommandRun) {
    // Running an already running task skips nothing and only signals completion again.
    if (!running) {
      running = true;
      // Live stream that was due before the start is dropped, not delivered late. For file input,
      // pump() then processes what was sent while the task was stopped.
      if (live()) skip_backlog();
      pump();
    }
  } else if (command == kCommandStop) {
    // Stopping leaves the FIFO and partial sections in place.
    running = false;
  } else {
    return RM_INVALID_PARAMETER;
  }
  command_done = true;
  return RM_OK;
}

void Task::select_input(uint32_t new_input) {
  // Selecting the current input again must not disturb the stream in progress.
  if (input_set && new_input == input) return;
  input = new_input;
  input_set = true;
  // Forgetting the old binding makes current_source() take up the new input's source as a new one.
  live_source = nullptr;
  live_generation = 0;
  restart_stream();
}

// The end is reported at once only if the task runs and the FIFO drains; otherwise eos_pending
// stays set for a later pump().
void Task::end_of_stream(const uint8_t *record) {
  memcpy(eos_record, record, kEndOfStreamRecordSize);
  eos_pending = true;
  pump();
}

RMstatus Task::send(const uint8_t *data, uint32_t size) {
  // A block is taken whole or not at all, so after a refusal the program can send the same block
  // again.
  if (!make_room(size)) {
    refused_size = size;
    ++counters.refused_sends;
    return RM_FIFO_FULL;
  }
  counters.bytes_in += size;
  refused_size = 0;
  eos_pending = false;  // more data: an announced end of stream is not the end
  take(data, size);
  return RM_OK;
}

// ---- routing -------------------------------------------------------------------------------

void Task::update_route(unsigned pid) {
  // The route is rebuilt from all entries, as several may share a PID: outputs 0x1 and 0x4 on the
  // same PID give 0x5, and disabling one must leave the other.
  uint8_t route = 0;
  for (const PidEntry &e : entries) {
    if (e.allocated && e.has_pid && e.enabled && e.pid == pid) route |= e.outputs;
  }
  if (pid == 0 && pat_enabled) route |= pat_outputs;
  uint8_t &slot = slot_of[pid];
  if (route == 0) {
    if (slot != kNoSlot) {
      // Counts the partial section as discarded before the slot returns to the free stack.
      slots[slot].sections.discard(counters);
      free_slots[free_slot_count++] = slot;
      slot = kNoSlot;
    }
    return;
  }
  if (slot == kNoSlot) {
    if (free_slot_count == 0) return;  // cannot happen: one per PID entry and the PAT filter
    slot = free_slots[--free_slot_count];
    // The slot may have served another PID, whose continuity count would show as a false gap here.
    slots[slot].sections.reset();
  }
  // A PID that already had a slot keeps its partial section when only its outputs change.
  slots[slot].route = route;
}

// Rebuilds the masks that packet() tests for each routed packet. They are copies of output state,
// so a change to an output's activity, mode or stage needs a new call, except where deliver() and
// buffer_released() adjust blocked_mask themselves.
void Task::refresh_masks() {
  active_mask = packet_mask = blocked_mask = 0;
  for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
    const Output *o = outputs[i];
    if (o == nullptr) continue;
    if (o->active()) active_mask |= o->bit;
    if (o->packet_mode) packet_mask |= o->bit;
    if (o->stage_items > 0) blocked_mask |= o->bit;
  }
}

uint32_t Task::data_mask() const {
  uint32_t mask = 0;
  for (const Output *o : outputs) {
    if (o != nullptr && o->holds_data()) mask |= o->bit;
  }
  return mask;
}

// ---- packets to outputs --------------------------------------------------------------------

void Task::restart_assembly() {
  for (uint32_t i = 0; i < kSlotCount; ++i) slots[i].sections.restart(counters);
}

// Drops unprocessed input, packet sync and partial sections. Items already in output buffers or
// stages stay.
void Task::restart_stream() {
  head = tail = 0;
  framer.reset();
  restart_assembly();
}

void Task::deliver(Output &o, const uint8_t *data, size_t length, bool packet) {
  // While older items are staged a new one must not go straight to a buffer, or it would overtake
  // them.
  if (o.stage_items == 0 && o.place(data, length)) return;
  // File input never loses data: the item waits and the input stalls until a buffer is free.
  if (!live() && o.stage_push(data, length)) {
    blocked_mask |= o.bit;
    return;
  }
  ++(packet ? counters.packets_dropped : counters.sections_dropped);
  o.report_drop(RM_REPORT_SECTIONS_DROPPED, 1);
}

// A section counts once however many outputs take it, and before deliver() may drop it.
void Task::emit(const uint8_t *section, size_t length, uint8_t to) {
  ++counters.sections_delivered;
  for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
    if (to & (1u << i)) deliver(*outputs[i], section, length, false);
  }
}

bool Task::packet(const uint8_t *p) {
  Slot &slot = slots[slot_of[((p[1] & 0x1Fu) << 8) | p[2]]];
  const uint8_t to = slot.route & active_mask;
  if (to == 0) return true;
  // One blocked output holds the packet back from all of them. The test comes before any delivery,
  // so when the packet is offered again no output gets it twice.
  if (to & blocked_mask) return false;
  if (const uint8_t packets = to & packet_mask) {
    ++counters.packets_delivered;
    for (uint32_t i = 0; i < kOutputsPerTask; ++i) {
      if (packets & (1u << i)) deliver(*outputs[i], p, TS_PACKET_SIZE, true);
    }
  }
  // The outputs split by mode: with to 0x7 and packet_mask 0x2, output 1 gets the packet and
  // outputs 0 and 2 get the sections it completes.
  if (const uint8_t sections = to & ~packet_mask) {
    Emitter emitter(*this, sections);
    slot.sections.packet(p, emitter, counters);
  }
  return true;
}

size_t Task::consume(const uint8_t *data, size_t length, bool at_end) {
  return framer.consume(data, length, at_end, slot_of.data(), *this, counters);
}

void Task::finish_stream() {
  eos_pending = false;
  // A section cut off by the end must not be continued by the next stream's packets.
  restart_assembly();
  framer.reset();
  for (Output *o : outputs) {
    // Every opened output gets the record, whether or not it is active.
    if (o != nullptr && o->opened) o->report_stream(eos_record);
  }
}

void Task::pump() {
  if (!running) return;
  if (head < tail) {
    // With an end of stream pending, the framer also uses up a trailing partial packet, which
    // would otherwise stay in the FIFO and hold back the end.
    head += consume(fifo.get() + head, tail - head, eos_pending);
    if (head == tail) head = tail = 0;
  }
  // If a blocked output stalled the input, bytes remain and the end waits for the pump() that
  // follows a buffer release.
  if (eos_pending && head == tail) finish_stream();
}

// ---- the input FIFO ------------------------------------------------------------------------

bool Task::make_room(size_t n) {
  // On success n bytes can be written at tail. With capacity 1000, head 300 and tail 900, a
  // request for 350 fits the 400 free bytes but not the 100 after tail, so the 600 pending bytes
  // move to the front. Offsets and pointers into the FIFO taken before the call may be stale.
  if (capacity - (tail - head) < n) return false;
  if (capacity - tail < n) {
    memmove(fifo.get(), fifo.get() + head, tail - head);
    tail -= head;
    head = 0;
  }
  return true;
}

// The caller must have made room.
void Task::append(const uint8_t *data, size_t n) {
  memcpy(fifo.get() + tail, data, n);
  tail += n;
}

// File data accepted by send() (room for all of it was checked). In the common case it is
// processed straight from the caller's buffer and only what cannot be processed yet (a partial
// packet, a sync candidate awaiting its confirmation, or what a stall holds back) is copied into
// the FIFO.
void Task::take(const uint8_t *data, size_t n) {
  make_room(n);
  if (!running || blocked_mask != 0) {
    append(data, n);
    return;
  }
  size_t offset = 0;
  const size_t leftover = tail - head;
  if (leftover > 0) {
    // A leftover is at most a packet; a packet and a byte more settle it, and consume() then
    // stops beyond the leftover unless a stall holds it.
    const size_t join =
        std::min(n, TS_PACKET_SIZE + 1 + (leftover <= TS_PACKET_SIZE ? TS_PACKET_SIZE - leftover : 0));
    // With 100 bytes left over and a long block, join is 189 + 88 = 277: the FIFO then holds 377
    // bytes, two packets and a byte.
    append(data, join);
    const size_t used = consume(fifo.get() + head, tail - head, false);
    // Either a stall holds the leftover, or the whole block is already in the FIFO. The rest of
    // the block, if any, queues behind it.
    if (used < leftover || join == n) {
      head += used;
      if (head == tail) head = tail = 0;
      append(data + join, n - join);
      return;
    }
    // Of the bytes used, the first leftover came from the FIFO and the others from data. With 100
    // left over and 376 used, work goes on at data + 276, and the copies in the FIFO are dropped.
    offset = used - leftover;
    head = tail = 0;
  }
  offset += consume(data + offset, n - offset, false);
  append(data + offset, n - offset);
}

void Task::buffer_released(Output &o) {
  // The output stays blocked until its stage is empty; clearing the bit earlier would let in
  // packets it has no place for.
  if (o.stage_items > 0 && o.unstage()) blocked_mask &= static_cast<uint8_t>(~o.bit);
  pump();
}

// ---- live input ----------------------------------------------------------------------------

// The source now serving the task's input; a new one restarts the stream.
ts_live_source *Task::current_source() {
  // Looked up on each call, so a source replaced while the task runs is noticed at the next wait.
  const LiveBinding binding = live_source_of(input);
  if (binding.source != live_source || binding.generation != live_generation) {
    live_source = binding.source;
    live_generation = binding.generation;
    live_ended = false;
    restart_stream();
  }
  // An ended source stays unused until a different binding appears.
  return live_ended ? nullptr : live_source;
}

// Reads and drops the stream due before cutoff_us; returns the packets dropped.
uint64_t Task::skip_until(ts_live_source *source, int64_t cutoff_us) {
  uint64_t dropped = 0;
  int64_t interval = 0;
  const int max_packets = static_cast<int>(kLiveStepBytes / TS_PACKET_SIZE);
  for (int reads = 0; reads < kMaxSkipReads; ++reads) {
    const int64_t due = source->next_due_us(source);
    if (due >= cutoff_us) break;
    // The measured interval is rounded down: dividing by one more approaches the cutoff from
    // below instead of dropping packets that are still within it.
    int64_t packets = interval > 0 ? (cutoff_us - due) / (interval + 1) : 1;
    // At least one packet, since the stream is still due before the cutoff, and no more than the
    // room made below. Until an interval is measured, a single packet is read.
    packets = std::clamp<int64_t>(packets, 1, max_packets);
    if (!make_room(kLiveStepBytes)) break;
    // The free part of the FIFO serves as scratch space: tail does not advance, so the data is
    // dropped.
    const int got = source->read(source, fifo.get() + tail, static_cast<int>(packets * TS_PACKET_SIZE));
    if (got <= 0) {
      // A negative result ends the source; 0 only means that nothing is there now.
      live_ended = got < 0;
      break;
    }
    // A read shorter than a packet counts as one, which also keeps the division below from
    // dividing by zero.
    const int64_t whole = std::max(got / static_cast<int>(TS_PACKET_SIZE), 1);
    dropped += static_cast<uint64_t>(whole);
    interval = (source->next_due_us(source) - due) / whole;
  }
  return dropped;
}

void Task::skip_backlog() {
  ts_live_source *source = current_source();
  if (source == nullptr) return;
  skip_until(source, chansweep::clock::monotonic_us());
  // The skipped stretch is a break in the stream, so nothing from before it may be joined to what
  // follows.
  restart_stream();
}

// The hardware receives while the program works: a wait takes in what it missed meanwhile.
void Task::pull() {
  ts_live_source *source = current_source();
  if (source == nullptr) return;
  const int64_t cutoff = chansweep::clock::monotonic_us() - kLiveBacklogUs;
  if (source->next_due_us(source) < cutoff) {
    const uint64_t lost = skip_until(source, cutoff);
    // Lost packets are counted and reported to the active outputs; the restart keeps sections from
    // spanning the gap.
    counters.overrun_packets += lost;
    restart_stream();
    for (Output *o : outputs) {
      if (o != nullptr && o->active()) o->report_drop(RM_REPORT_INPUT_OVERRUN, lost);
    }
    if (live_ended) return;
  }
  while (make_room(kLiveStepBytes)) {
    const int got = source->read(source, fifo.get() + tail, static_cast<int>(kLiveStepBytes));
    if (got < 0) live_ended = true;
    if (got <= 0) return;
    const size_t n = std::min(static_cast<size_t>(got), kLiveStepBytes);
    tail += n;
    counters.bytes_in += n;
    // Processing after each read empties the FIFO for the next one.
    pump();
  }
}

int64_t Task::next_due_us() const {
  // With no source, or an ended one, the value never shortens the sleep in wait().
  if (live_source == nullptr || live_ended) return INT64_MAX;
  return live_source->next_due_us(live_source);
}

// ---- the instance's demultiplexer ----------------------------------------------------------

Task *Demux::opened_task(uint32_t module_id) {
  const int t = task_of_module(module_id);
  if (t < 0 || !tasks[t].opened) return nullptr;
  return &tasks[t];
}

Output *Demux::opened_output(uint32_t module_id) {
  const int o = output_of_module(module_id);
  if (o < 0 || !outputs[o].opened) return nullptr;
  return &outputs[o];
}

// Tests the task's state without clearing it. A task that is not open never signals.
bool Demux::signalled(const RUAEvent &event) {
  const Task *task = opened_task(event.module_id);
  if (task == nullptr) return false;
  if ((event.mask & RUA_EVENT_COMMAND_DONE) && task->command_done) return true;
  if ((event.mask & RUA_EVENT_FIFO_READY) && task->fifo_ready()) return true;
  if ((event.mask & RUA_EVENT_SECTION_DATA) && task->data_mask() != 0) return true;
  return false;
}

// When several events are signalled, the one listed first wins.
int Demux::first_signalled(const RUAEvent *events, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (signalled(events[i])) return static_cast<int>(i);
  }
  return -1;
}

RMstatus Demux::wait(const RUAEvent *events, uint32_t event_count, uint32_t timeout_us, uint32_t *index) {
  // All events are checked before any input is pulled, so a bad one has no side effects. A valid
  // task that is not open passes and simply never signals.
  for (uint32_t i = 0; i < event_count; ++i) {
    if (task_of_module(events[i].module_id) < 0) return RM_INVALID_PARAMETER;
  }
  std::array<Task *, kTaskCount> live{};
  size_t live_count = 0;
  for (uint32_t i = 0; i < event_count; ++i) {
    Task *task = opened_task(events[i].module_id);
    // A task named by several events is listed once, so it is pulled once per round and the list
    // cannot outgrow kTaskCount.
    if (task != nullptr && task->running && task->live() &&
        std::find(live.begin(), live.begin() + live_count, task) == live.begin() + live_count) {
      live[live_count++] = task;
    }
  }
  for (size_t i = 0; i < live_count; ++i) live[i]->pull();
  int hit = first_signalled(events, event_count);
  // Only live input changes while waiting: file data is processed when it is sent, so a wait
  // on file input with nothing signalled ends at once.
  if (hit < 0 && live_count > 0) {
    // A timeout of 0 still gets the pull and the check above, then ends at once.
    const int64_t deadline = chansweep::clock::monotonic_us() + timeout_us;
    while (hit < 0) {
      const int64_t now = chansweep::clock::monotonic_us();
      if (now >= deadline) break;
      int64_t wake = deadline;
      for (size_t i = 0; i < live_count; ++i) wake = std::min(wake, live[i]->next_due_us());
      // Sleeps until the earliest due time, but at least the minimum and never past the deadline:
      // data due in 20 us gives a sleep of 100 us, or of 50 if the deadline is 50 us away.
      chansweep::clock::sleep_until_us(std::min(std::max(wake, now + kLiveMinSleepUs), deadline));
      for (size_t i = 0; i < live_count; ++i) live[i]->pull();
      hit = first_signalled(events, event_count);
    }
  }
  if (hit < 0) return RM_TIMEOUT;
  *index = static_cast<uint32_t>(hit);
  return RM_OK;
}

// ---- live sources --------------------------------------------------------------------------

void set_live_source(int input, ts_live_source *source) {
  // Other input numbers are ignored, which also keeps the array index in range.
  if (input != TS_LIVE_INPUT_SERIAL && input != TS_LIVE_INPUT_PARALLEL) return;
  LiveRegistry &r = live_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sources[input] = source;
  // Raised under the same lock as the pointer, so a lookup never pairs a new source with an old
  // generation.
  ++r.generations[input];
}

// Takes effect at the next lookup of an input that has no source set.
void set_default_source_provider(ts_live_source *(*provider)(int input)) {
  LiveRegistry &r = live_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.provider = provider;
}

}  // namespace chansweep::media_sdk
