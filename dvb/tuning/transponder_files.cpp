// Transponder files by content: the dvbv5 format or the legacy parameter-line format, read line by
// line within fixed bounds.
#include "dvb/tuning/transponder_files.hpp"

#include <cstdio>

#include "dvb/tuning/transponder_holder.h"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep {

namespace {

// The C locale's white space written out, so the result does not change with the locale.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

bool is_dvbv5_text(std::string_view text) {
  bool dvbv5 = false;
  bool decided = false;
  for_each_text_line(
      text, kTransponderLineLimit,
      [&](int, std::string_view line) {
        // The callback cannot end the walk, so once the first telling line is found the flag makes
        // it pass over the rest.
        if (decided) return;
        line = trimmed(line);
        if (line.empty() || line.front() == '#') return;
        // Only the opening bracket is tested. A text with no telling line, such as an empty one,
        // counts as the legacy format.
        dvbv5 = line.front() == '[';
        decided = true;
      },
      [](int) {});
  return dvbv5;
}

TransponderCounts read_transponder_text(std::string_view text, TransponderUse use, const TransponderSink &found) {
  return is_dvbv5_text(text) ? read_dvbv5_text(text, use, found) : read_param_line_text(text, use, found);
}

// 0 stands for "no fixed rate", which is also the answer for DVB_QAM_AUTO.
uint32_t j83b_symbol_rate(int modulation) {
  switch (modulation) {
    case DVB_QAM_64:
      return 5056941;
    case DVB_QAM_256:
      return 5360537;
    default:
      return 0;
  }
}

}  // namespace chansweep

extern "C" {

dvb_transponder_holder *parse_dvb_transponder_file(const char *filename) noexcept {
  if (filename == nullptr) return nullptr;
  std::string text;
  std::string why;
  if (!chansweep::read_named_file(filename, chansweep::kTransponderFileLimit, text, why)) {
    log_direct("Unable to read file \"%s\": %s.\n", filename, why.c_str());
    return nullptr;
  }
  // XML is recognised by '<' as the first character after white space, before the line formats are
  // tried.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '<') return parse_dvb_transponder_xml_string(text.c_str());
  dvb_transponder_holder *head = nullptr;
  dvb_transponder_holder *tail = nullptr;
  // Only satellite transponders are collected. If none is accepted, head stays null and the caller
  // gets the same result as for an unreadable file.
  chansweep::read_transponder_text(text, chansweep::TransponderUse::kSatellite, [&](dvb_tune_params &params) {
    dvb_transponder_holder *holder = dvb_transponder_holder_create();
    holder->params = params;
    // For the first holder tail is null, so prev ends the list and the assignment below sets head
    // instead of a next link.
    holder->prev = tail;
    (tail != nullptr ? tail->next : head) = holder;
    tail = holder;
  });
  return head;
}

}  // extern "C"
