// The progress line of chansweep-export: redrawn in place with a carriage return and the ANSI
// erase-to-end-of-line sequence, at most ten times a second unless what it says changes.
#include "export/progress.hpp"

#include <ctime>

#include "export/text.hpp"

namespace chansweep_export {
namespace {

// The monotonic clock is not moved by changes to the system time, so the difference between two
// readings can be trusted for the redraw limit.
int64_t real_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Decimal megabytes: 1500000 bytes give "1.5 MB".
std::string megabytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

// The state is copied even when nothing is drawn, because elapsed_us reads it for the summary
// after the scan.
void Progress::report(void *context, const dvb_result_progress *progress) {
  auto *self = static_cast<Progress *>(context);
  self->last_ = *progress;
  if (self->shown_) self->draw(*progress);
}

// Parts of a second are dropped: 65 seconds give "1:05" and 3725 seconds give "1:02:05".
std::string Progress::duration(int64_t microseconds) {
  const int64_t seconds = microseconds / 1000000;
  char text[32];
  if (seconds >= 3600) {
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

// A range_percent of 0 or more selects the range form, byte counts the file form, and anything
// else the transponder form.
std::string Progress::line(const dvb_result_progress &p) {
  std::string text;
  if (p.range_percent >= 0) {
    text = "range " + std::to_string(p.range_percent) + "%";
    if (p.frequency != 0) text += " at " + megahertz(p.frequency);
  } else if (p.bytes_total > 0 || p.bytes_read > 0) {
    text = "read " + megabytes(p.bytes_read);
    if (p.bytes_total > 0) {
      // Multiplied before dividing, as whole-number division would otherwise give 0 until the end;
      // 1500000 of 4000000 bytes is 37%.
      text += " of " + megabytes(p.bytes_total) + " (" +
              std::to_string(p.bytes_read >= p.bytes_total ? 100 : p.bytes_read * 100 / p.bytes_total) + "%)";
    }
  } else {
    // Counts the transponder in progress, capped at the total: with 12 of 12 done it says 12, not
    // 13.
    const int current = p.transponders_done + 1;
    text = "transponder " + std::to_string(p.transponders_total > 0 && current > p.transponders_total ? p.transponders_total : current);
    if (p.transponders_total > 0) text += " of " + std::to_string(p.transponders_total);
    if (p.frequency != 0) text += " (" + megahertz(p.frequency) + ")";
  }
  text += ", " + std::to_string(p.channels_found) + (p.channels_found == 1 ? " channel" : " channels");
  return text + ", " + duration(p.elapsed_us);
}

void Progress::draw(const dvb_result_progress &progress) {
  const std::string text = line(progress);
  const int64_t now = real_ms();
  if (text == drawn_) return;
  // The time alone changes all the time: redrawn for it at most ten times a second.
  const bool news = drawn_.empty() || text.substr(0, text.rfind(", ")) != drawn_.substr(0, drawn_.rfind(", "));
  // Going from "3 channels, 0:41" to "3 channels, 0:42" changes only the text after the last comma
  // and has to wait; a fourth channel is drawn at once.
  if (!news && drawn_at_ms_ >= 0 && now - drawn_at_ms_ < 100) return;
  fprintf(out_, "\r%s\033[K", text.c_str());
  fflush(out_);
  // Updated only after drawing, so the next call compares with what is on the screen.
  drawn_ = text;
  drawn_at_ms_ = now;
}

// Writes no escape codes when no line was ever drawn.
void Progress::finish() {
  if (!shown_ || drawn_.empty()) return;
  fputs("\r\033[K", out_);
  fflush(out_);
}

}  // namespace chansweep_export
