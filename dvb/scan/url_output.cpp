// Channel URL output: one "dvb:///" line per found service (or a test line without tuning
// parameters), sorted, with unique service names, or the lines of the DVB-C scanning cache.
#include "dvb/scan/url_output.h"
#include "dvb/scan/url_output.hpp"
#include "dvb/si/si_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dvb/tuning/url.h"
#include "dvb/tuning/url.hpp"
#include "util/containers.h"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"
#include "util/string_utils.h"
#include "util/uri_escape_utils.h"
#include "util/memory.hpp"

namespace chansweep {
namespace {

// Set until the cache file has replaced the output once in this process.
bool cache_unused = true;
// Reused for the candidate names of the de-duplication.
char *candidate_name = nullptr;
ChannelLineHook channel_line_hook = nullptr;

// Names may be long: appended whole, without the formatter's 1023-byte cut, so that a long name
// can never swallow the ':' that ends its token.
void append_text(str_buf *buf, std::string_view text) {
  str_buf_append_bytes(buf, text.data(), static_cast<int>(text.size()));
}

const char *or_null(const char *text) { return text != nullptr ? text : "{null}"; }

bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

void append_name(const dvb_channel *channel, const dvb_tune_params *tp, str_buf *buf) {
  if (!has_text(channel->service_name)) {
    log_print("service_name == NULL %d : %d", static_cast<int>(tp->frequency), channel->service_id);
    str_buf_append_fmt(buf, "dvb:///service_%d:", channel->service_id);
    return;
  }
  std::string display;
  if (has_text(channel->provider_name)) {
    char cut[256];
    snprintf(cut, sizeof cut, "%s (%s%s", channel->service_name, channel->provider_name,
             tp->delivery_system == DVB_SYS_DVBT2 ? ", T2)" : ")");
    display = cut;
  } else {
    log_print("provider_name == NULL %d : %d", static_cast<int>(tp->frequency), channel->service_id);
    display = channel->service_name;
  }
  std::unique_ptr<char, decltype(&free)> escaped(escape_uri_part(display.c_str()), &free);
  append_text(buf, "dvb:///");
  append_text(buf, escaped.get());
  append_text(buf, ":");
}

// The value's own name when the list has one: DVB-T2's bandwidths, modes and guard intervals
// follow the default in their lists, where the plain lookup would meet the default first.
void append_own_name(str_buf *buf, const dvb_param_list_entry *list, int value, int default_value) {
  if (const char *name = param_list_get_name_by_value(list, value)) {
    append_text(buf, name);
    append_text(buf, ":");
    return;
  }
  dvb_url_append_param(buf, list, value, default_value);
}

void append_terrestrial_items(const dvb_tune_params *tp, str_buf *buf) {
  append_own_name(buf, bw_list, tp->bandwidth, DVB_BW_8);
  if (tp->code_rate_hp != DVB_FEC_AUTO) {
    dvb_url_append_param(buf, fec_list, tp->code_rate_hp, DVB_FEC_AUTO);
    dvb_url_append_param(buf, fec_list, tp->code_rate_lp, DVB_FEC_AUTO);
  }
  if (tp->modulation != DVB_QAM_AUTO) dvb_url_append_param(buf, constellation_list, tp->modulation, DVB_QAM_AUTO);
  if (tp->transmission_mode != DVB_TRANSMISSION_MODE_AUTO) {
    append_own_name(buf, transmissionmode_list, tp->transmission_mode, DVB_TRANSMISSION_MODE_AUTO);
  }
  if (tp->guard_interval != DVB_GUARD_INTERVAL_AUTO) {
    append_own_name(buf, guard_list, tp->guard_interval, DVB_GUARD_INTERVAL_AUTO);
  }
  if (tp->hierarchy_information != DVB_HIERARCHY_AUTO && tp->hierarchy_information != DVB_HIERARCHY_NONE) {
    dvb_url_append_param(buf, hierarchy_list, tp->hierarchy_information, DVB_HIERARCHY_AUTO);
  }
}

void append_cable_items(const dvb_tune_params *tp, str_buf *buf) {
  dvb_url_append_param(buf, constellation_list, tp->modulation, DVB_QAM_AUTO);
  str_buf_append_fmt(buf, "%u:", tp->symbol_rate);
  if (tp->code_rate != DVB_FEC_AUTO && tp->code_rate != DVB_FEC_NONE) {
    dvb_url_append_param(buf, fec_list, tp->code_rate, DVB_FEC_AUTO);
  }
  if (tp->inversion != DVB_INVERSION_AUTO) dvb_url_append_inversion(buf, tp->inversion);
}

// The satellite form names QPSK, the APSK constellations and 8PSK; any other modulation is
// written as 8PSK, as a DVB-S2 front end would take it.
const char *satellite_constellation(int modulation) {
  switch (modulation) {
    case DVB_QPSK:
      return "QPSK";
    case DVB_APSK_16:
      return "APSK_16";
    case DVB_APSK_32:
      return "APSK_32";
    default:
      return "8PSK";
  }
}

void append_satellite(const dvb_tune_params *tp, str_buf *buf) {
  str_buf_append_fmt(buf, "%u:", tp->frequency);
  if (tp->delivery_system == DVB_SYS_DVBS) {
    str_buf_append_fmt(buf, "S:");
  } else if (tp->delivery_system == DVB_SYS_DVBS2) {
    str_buf_append_fmt(buf, "S2:");
  }
  const lnb_params &lnb = tp->lnb;
  if (lnb.name != nullptr) {
    str_buf_append_fmt(buf, "%s:", lnb.name);
  } else if (lnb.high_lo != 0 || lnb.switch_freq != 0) {
    str_buf_append_fmt(buf, "%lu,%lu,%lu:", static_cast<unsigned long>(lnb.low_lo),
                       static_cast<unsigned long>(lnb.high_lo), static_cast<unsigned long>(lnb.switch_freq));
  } else {
    str_buf_append_fmt(buf, "%lu:", static_cast<unsigned long>(lnb.low_lo));
  }
  str_buf_append_fmt(buf, "%u:", tp->polarization);
  str_buf_append_fmt(buf, "%s:", satellite_constellation(tp->modulation));
  str_buf_append_fmt(buf, "%u:", tp->symbol_rate);
  dvb_url_append_param(buf, fec_list, tp->code_rate, DVB_FEC_AUTO);
  if (tp->rolloff != DVB_ROLLOFF_AUTO) dvb_url_append_param(buf, get_rolloff_list(), tp->rolloff, DVB_ROLLOFF_AUTO);
}

char *channel_text(const dvb_channel *channel) {
  str_buf buf{};
  build_channel_url(channel, &buf);
  return str_buf_take_cstr(&buf);
}

// The cache file is a regular file of at most kCacheFileLimit bytes, read without blocking; its
// lines are output lines, so one longer than the former 1000-byte read buffer held, or one with a
// NUL or control byte, is refused whole and logged rather than copied to standard output.
constexpr size_t kCacheFileLimit = size_t{1} << 20;
constexpr size_t kCacheLineLimit = 999;

bool has_control_byte(std::string_view line) {
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

void copy_cache_lines(const std::string &path, string_array *results) {
  std::string text;
  std::string why;
  if (!chansweep::read_fixed_file(path, kCacheFileLimit, text, why)) {
    log_print("Error opening cache file");
    log_print("Cache file \"%s\" %s", path.c_str(), why.c_str());
    return;
  }
  chansweep::copy_cache_text(text, results);
}

// Stable sort by text, rewiring the links; returns the new head.
dvb_channel *sort_by_url(dvb_channel *head) {
  std::vector<dvb_channel *> order;
  for (dvb_channel *c = head; c != nullptr; c = c->next) order.push_back(c);
  std::stable_sort(order.begin(), order.end(),
                   [](const dvb_channel *a, const dvb_channel *b) { return strcmp(a->url, b->url) < 0; });
  for (size_t i = 0; i < order.size(); i++) {
    order[i]->prev = i > 0 ? order[i - 1] : nullptr;
    order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
  }
  return order.empty() ? nullptr : order.front();
}

// A repeated name becomes the first "<name>_<n>" not yet taken. Channels without a name are
// written as "service_<id>" and keep having none.
void make_names_unique(dvb_channel *head) {
  string_set *taken = string_set_create();
  for (dvb_channel *c = head; c != nullptr; c = c->next) {
    if (!has_text(c->service_name)) continue;
    if (string_set_add(taken, c->service_name) == 1) continue;
    const char *candidate = nullptr;
    for (int n = 1;; n++) {
      candidate = sprintf_shared(&candidate_name, "%s_%d", c->service_name, n);
      if (string_set_contains(taken, candidate) == 0) break;
    }
    string_set_add(taken, candidate);
    char *renamed = chansweep::copy_text(candidate);
    free(c->service_name);
    c->service_name = renamed;
  }
  string_set_free(taken);
}

}  // namespace

void set_channel_line_hook(ChannelLineHook hook) { channel_line_hook = hook; }

}  // namespace chansweep

namespace chansweep {

void copy_cache_text(std::string_view text, string_array *results) {
  for_each_text_line(
      text, kCacheLineLimit,
      [&](int number, std::string_view line) {
        if (has_control_byte(line)) {
          log_print("Cache file line %d holds a NUL or control byte; skipped.", number);
          return;
        }
        string_array_add(results, std::string(line).c_str());
      },
      [](int number) { log_print("Cache file line %d is longer than %zu bytes; skipped.", number, kCacheLineLimit); });
}

}  // namespace chansweep

using namespace chansweep;

extern "C" {

void dvb_url_append_param(str_buf *buf, const dvb_param_list_entry *list, int value, int default_value) noexcept {
  for (const dvb_param_list_entry *entry = list; entry->name != nullptr; entry++) {
    if (entry->value == value || entry->value == default_value) {
      str_buf_append_fmt(buf, "%s:", entry->name);
      return;
    }
  }
}

void dvb_url_append_inversion(str_buf *buf, int inversion) noexcept {
  switch (inversion) {
    case DVB_INVERSION_ON:
      str_buf_append_fmt(buf, "INVERSION_ON:");
      break;
    case DVB_INVERSION_OFF:
      str_buf_append_fmt(buf, "INVERSION_OFF:");
      break;
    case DVB_INVERSION_AUTO:
      break;
    default:
      log_print("INTERNAL ERROR: Unrecognized INVERSION value %d", inversion);
      break;
  }
}

void build_channel_url(const dvb_channel *channel, str_buf *buf) noexcept {
  const dvb_tune_params *tp = channel->transponder;
  if (tp == nullptr) {
    append_text(buf, "test: '" + std::to_string(channel->service_id) + "' '" + or_null(channel->provider_name) +
                         "' '" + or_null(channel->service_name) + "'");
    return;
  }
  append_name(channel, tp, buf);
  switch (tp->delivery_system) {
    case DVB_SYS_DVBT:
      str_buf_append_fmt(buf, "%u:T:", tp->frequency);
      append_terrestrial_items(tp, buf);
      break;
    case DVB_SYS_DVBT2:
      str_buf_append_fmt(buf, "%u:T2:%u:", tp->frequency, static_cast<unsigned>(tp->plp_id));
      append_terrestrial_items(tp, buf);
      break;
    case DVB_SYS_DVBC_ANNEX_A: {
      const char *bandwidth = param_list_get_name_by_value(cable_bw_list, tp->bandwidth);
      str_buf_append_fmt(buf, "%u:C:%s:", tp->frequency, bandwidth != nullptr ? bandwidth : "BW_AUTO");
      append_cable_items(tp, buf);
      break;
    }
    case DVB_SYS_DVBC_ANNEX_B:
      str_buf_append_fmt(buf, "%u:B:", tp->frequency);
      append_cable_items(tp, buf);
      break;
    default:  // satellite (0, 5, 6); ATSC and DVB-C annex C take this branch too
      append_satellite(tp, buf);
      break;
  }
  str_buf_append_fmt(buf, "%u:", static_cast<unsigned>(tp->original_network_id));
  str_buf_append_fmt(buf, "%u:", static_cast<unsigned>(tp->transport_stream_id));
  str_buf_append_fmt(buf, "%u:.ts", static_cast<unsigned>(channel->service_id));
}

void dvb_scan_build_channel_urls(dvb_channel **channels, string_array *results) noexcept {
  if (channels == nullptr || results == nullptr) return;
  int count = 0;
  for (const dvb_channel *c = *channels; c != nullptr; c = c->next) count++;

  std::string cache = root_path("/config/dvb_c_scanning_cache.m3u");
  if (FS_path_exists(cache.c_str()) == 1) {
    if (cache_unused) {
      cache_unused = false;
      log_print("Scanning finished (%d). Activating cache.", count);
      copy_cache_lines(cache, results);
    }
    return;
  }
  if (count == 0) {
    log_print("Scanning finished. No channels have been found.");
    return;
  }
  log_print("Scanning finished. Found %d channels.", count);

  for (dvb_channel *c = *channels; c != nullptr; c = c->next) {
    free(c->url);
    c->url = channel_text(c);
  }
  *channels = sort_by_url(*channels);
  for (dvb_channel *c = *channels; c != nullptr; c = c->next) {
    free(c->url);
    c->url = nullptr;
  }
  make_names_unique(*channels);
  for (dvb_channel *c = *channels; c != nullptr; c = c->next) {
    char *line = channel_text(c);
    if (channel_line_hook != nullptr) channel_line_hook(c, line);
    string_array_add_occupy(results, line);
  }
}

}  // extern "C"
