// tsgen's stream: PSI/SI tables (ISO/IEC 13818-1, EN 300 468, A/65) repeated over a paced stream.
#include "tools/tsgen_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <map>
#include <set>

#include "tests/support/ts_packetizer.hpp"
#include "platform/mpeg_ts.h"

namespace chansweep::tsgen {

namespace t = chansweep::test;

namespace {

constexpr unsigned kPatPid = 0x0000;
constexpr unsigned kNitPid = 0x0010;
constexpr unsigned kSdtBatPid = 0x0011;
constexpr unsigned kEitPid = 0x0012;
constexpr unsigned kTdtPid = 0x0014;
constexpr size_t kPsiMaxSection = 1024;   // section_length up to 1021
constexpr size_t kEitMaxSection = 4096;   // section_length up to 4093
constexpr int kSecondsPerSegment = 3 * 3600;
constexpr double kPcrInterval = 0.03;  // well within the 0.1 s of ISO/IEC 13818-1

std::string hex_pid(unsigned pid) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", pid);
  return text;
}

unsigned pcr_pid_of(const Service &s) {
  if (s.pcr_pid >= 0) return static_cast<unsigned>(s.pcr_pid);
  return s.streams.empty() ? 0x1FFF : s.streams.front().pid;
}

unsigned pmt_pid_of(const Service &s, size_t index) {
  return s.has_pmt_pid ? s.pmt_pid : static_cast<unsigned>(0x1000 + index);
}

unsigned service_type_of(const Description &d, const Service &s) {
  if (s.has_type) return s.type;
  return d.atsc ? 0x02 : 0x01;
}

// Greedy split of items into sections of at most max_size bytes; make(first, count, options)
// builds the section of items [first, first + count).
template <typename Make>
std::vector<Bytes> split_sections(size_t items, size_t max_size, int line, const std::string &what, Make make) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t first = 0;
  while (first < items || (items == 0 && ranges.empty())) {
    size_t count = items == 0 ? 0 : 1;
    if (make(first, count, t::SectionOptions{}).size() > max_size)
      throw DescriptionError(line, what + ": one entry does not fit in a section");
    while (first + count < items && make(first, count + 1, t::SectionOptions{}).size() <= max_size) ++count;
    ranges.emplace_back(first, count);
    first += count;
    if (items == 0) break;
  }
  if (ranges.size() > 256) throw DescriptionError(line, what + " needs more than 256 sections");
  std::vector<Bytes> out;
  for (size_t i = 0; i < ranges.size(); ++i)
    out.push_back(make(ranges[i].first, ranges[i].second,
                       {.section_number = static_cast<unsigned>(i), .last_section_number = static_cast<unsigned>(ranges.size() - 1)}));
  return out;
}

void check_pids(const Description &d) {
  std::map<unsigned, std::string> used = {{kPatPid, "the PAT"}, {ATSC_BASE_PID, "the ATSC base PID"}};
  if (!d.atsc) {
    used[kNitPid] = "the NIT";
    used[kSdtBatPid] = "the SDT and BAT";
    used[kEitPid] = "the EIT";
    used[kTdtPid] = "the TDT";
  } else if (std::any_of(d.services.begin(), d.services.end(), [](const Service &s) { return !s.events.empty(); })) {
    used[d.atsc_eit_pid] = "the ATSC EIT";
    for (const Service &s : d.services) {
      for (const Event &e : s.events) {
        if (!e.description.empty()) used[d.atsc_ett_pid] = "the ATSC ETT";
      }
    }
  }
  for (size_t i = 0; i < d.services.size(); ++i) {
    const Service &s = d.services[i];
    const unsigned pmt = pmt_pid_of(s, i);
    auto clash = [&](unsigned pid, const std::string &as, bool shared_ok) {
      if (pid < 0x20)
        throw DescriptionError(s.line, "PID " + hex_pid(pid) + " of " + as + " is reserved for SI tables");
      auto it = used.find(pid);
      if (it != used.end() && !(shared_ok && it->second.rfind("the streams", 0) == 0))
        throw DescriptionError(s.line, "PID " + hex_pid(pid) + " of " + as + " is already used by " + it->second);
    };
    clash(pmt, "the PMT of service " + std::to_string(s.id), false);
    used[pmt] = "the PMT of service " + std::to_string(s.id);
    for (const EsStream &es : s.streams) {
      // Services may share elementary streams (and PCR PIDs), never with a table PID.
      clash(es.pid, "a stream of service " + std::to_string(s.id), true);
      used[es.pid] = "the streams of service " + std::to_string(s.id);
    }
  }
  if (d.filler_pid >= 0) {
    auto it = used.find(static_cast<unsigned>(d.filler_pid));
    if (it != used.end() && it->second.rfind("the streams", 0) != 0)
      throw DescriptionError(0, "filler_pid is already used by " + it->second);
  }
}

// ---- DVB tables

Bytes nit_section(const Description &d) {
  Bytes network = d.has_network_name ? t::network_name_descriptor(d.network_name) : Bytes{};
  append(network, d.nit_descriptors);
  Bytes entry;
  std::vector<t::ServiceListEntry> list;
  std::vector<t::LcnEntry> lcns;
  for (const Service &s : d.services) {
    list.push_back({s.id, service_type_of(d, s)});
    if (s.lcn >= 0) lcns.push_back({s.id, static_cast<unsigned>(s.lcn), s.lcn_visible});
  }
  if (!list.empty()) append(entry, t::service_list_descriptor(list));
  if (!lcns.empty()) append(entry, t::lcn_descriptor(lcns));
  append(entry, d.transport_descriptors);
  const unsigned network_id = d.network_id >= 0 ? static_cast<unsigned>(d.network_id) : d.original_network_id;
  Bytes s = t::nit(network_id, network, {{d.transport_stream_id, d.original_network_id, entry}});
  if (s.size() > kPsiMaxSection) throw DescriptionError(0, "the NIT does not fit in one section");
  return s;
}

std::vector<Bytes> sdt_sections(const Description &d) {
  std::vector<t::SdtService> services;
  for (const Service &s : d.services) {
    Bytes descriptors;
    if (s.has_name || s.has_type) append(descriptors, t::service_descriptor(service_type_of(d, s), s.provider, s.name));
    append(descriptors, s.sdt_descriptors);
    const bool eit = !s.events.empty();
    services.push_back({s.id, descriptors, eit, eit && d.eit_present_following, s.running, s.scrambled});
  }
  return split_sections(services.size(), kPsiMaxSection, 0, "the SDT", [&](size_t first, size_t count, const t::SectionOptions &o) {
    return t::sdt(d.transport_stream_id, d.original_network_id,
                  std::vector<t::SdtService>(services.begin() + static_cast<long>(first), services.begin() + static_cast<long>(first + count)), o);
  });
}

std::vector<Bytes> bat_sections(const Description &d) {
  std::vector<Bytes> out;
  for (const Bouquet &b : d.bouquets) {
    Bytes descriptors = b.has_name ? t::bouquet_name_descriptor(b.name) : Bytes{};
    append(descriptors, b.descriptors);
    std::vector<t::ServiceListEntry> list;
    for (unsigned id : b.services)
      for (const Service &s : d.services)
        if (s.id == id) list.push_back({id, service_type_of(d, s)});
    std::vector<t::TransportEntry> transports;
    if (!list.empty()) transports.push_back({d.transport_stream_id, d.original_network_id, t::service_list_descriptor(list)});
    Bytes s = t::bat(b.id, descriptors, transports);
    if (s.size() > kPsiMaxSection) throw DescriptionError(b.line, "the BAT of this bouquet does not fit in one section");
    out.push_back(std::move(s));
  }
  return out;
}

t::EitEvent eit_event(const Event &e) { return {e.id, e.start, e.duration, e.descriptors, e.running, false}; }

t::EitHeader eit_header(const Description &d, const Service &s, unsigned table_id) {
  return {.table_id = table_id, .service_id = s.id, .transport_stream_id = d.transport_stream_id,
          .original_network_id = d.original_network_id};
}

// Present/following: section 0 the event running at the stream start (empty when none),
// section 1 the next one; the version is the highest of the two events'.
std::vector<Bytes> eit_pf_sections(const Description &d) {
  std::vector<Bytes> out;
  for (const Service &s : d.services) {
    if (s.events.empty()) continue;
    // An event described again with a version at least as high is that event now: present and
    // following carry only its latest description.
    std::map<unsigned, const Event *> latest;
    for (const Event &e : s.events) {
      auto [it, added] = latest.emplace(e.id, &e);
      if (!added && e.version >= it->second->version) it->second = &e;
    }
    std::vector<const Event *> sorted;
    for (const Event &e : s.events)
      if (latest.at(e.id) == &e) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event *a, const Event *b) { return a->start < b->start; });
    const Event *present = nullptr;
    const Event *following = nullptr;
    for (const Event *e : sorted) {
      if (!present && e->start <= d.start_time && d.start_time < e->start + e->duration) {
        present = e;
      } else if (e->start >= d.start_time && (!present || e->start >= present->start + present->duration) && !following &&
                 e != present) {
        following = e;
      }
    }
    unsigned version = 0;
    if (present) version = std::max(version, present->version);
    if (following) version = std::max(version, following->version);
    for (unsigned n = 0; n < 2; ++n) {
      const Event *e = n == 0 ? present : following;
      std::vector<t::EitEvent> events;
      if (e) events.push_back(eit_event(*e));
      Bytes section = t::eit(eit_header(d, s, 0x4E), events, {.version = version, .section_number = n, .last_section_number = 1});
      if (section.size() > kEitMaxSection) throw DescriptionError(e->line, "event does not fit in an EIT section");
      out.push_back(std::move(section));
    }
  }
  return out;
}

// Schedule: events by 3-hour segment from midnight of the stream's first day, table 0x50 for
// days 0-3, 0x51 for 4-7 and so on; up to 8 sections per segment; one sub-table per version.
std::vector<Bytes> eit_schedule_sections(const Description &d) {
  std::vector<Bytes> out;
  const int64_t midnight = d.start_time - ((d.start_time % 86400) + 86400) % 86400;
  for (const Service &s : d.services) {
    if (s.events.empty()) continue;
    // version -> table id -> segment -> events
    std::map<unsigned, std::map<unsigned, std::map<unsigned, std::vector<const Event *>>>> groups;
    unsigned last_table = 0x50;
    for (const Event &e : s.events) {
      if (e.start < midnight) throw DescriptionError(e.line, "event starts before the day of the stream's time");
      const int64_t segment = (e.start - midnight) / kSecondsPerSegment;
      const int64_t table = 0x50 + segment / 32;
      if (table > 0x5F) throw DescriptionError(e.line, "event starts more than 64 days after the stream's time");
      groups[e.version][static_cast<unsigned>(table)][static_cast<unsigned>(segment % 32)].push_back(&e);
      last_table = std::max(last_table, static_cast<unsigned>(table));
    }
    for (auto &[version, tables] : groups) {
      for (auto &[table_id, segments] : tables) {
        // Lay out the sections of each segment, then number them.
        std::vector<std::pair<unsigned, std::vector<std::vector<const Event *>>>> laid;
        unsigned last_section = 0;
        for (auto &[segment, events] : segments) {
          std::stable_sort(events.begin(), events.end(), [](const Event *a, const Event *b) { return a->start < b->start; });
          std::vector<std::vector<const Event *>> sections(1);
          for (const Event *e : events) {
            std::vector<const Event *> trial = sections.back();
            trial.push_back(e);
            std::vector<t::EitEvent> evs;
            for (const Event *x : trial) evs.push_back(eit_event(*x));
            if (t::eit(eit_header(d, s, table_id), evs).size() > kEitMaxSection) {
              if (sections.back().empty()) throw DescriptionError(e->line, "event does not fit in an EIT section");
              sections.emplace_back();
            }
            sections.back().push_back(e);
          }
          if (sections.size() > 8) throw DescriptionError(events.front()->line, "more than 8 sections of events in one 3-hour segment");
          last_section = std::max(last_section, segment * 8 + static_cast<unsigned>(sections.size()) - 1);
          laid.emplace_back(segment, std::move(sections));
        }
        for (const auto &[segment, sections] : laid) {
          const unsigned segment_last = segment * 8 + static_cast<unsigned>(sections.size()) - 1;
          for (size_t k = 0; k < sections.size(); ++k) {
            std::vector<t::EitEvent> evs;
            for (const Event *x : sections[k]) evs.push_back(eit_event(*x));
            t::EitHeader h = eit_header(d, s, table_id);
            h.segment_last_section_number = static_cast<int>(segment_last);
            h.last_table_id = static_cast<int>(last_table);
            out.push_back(t::eit(h, evs, {.version = version, .section_number = segment * 8 + static_cast<unsigned>(k),
                                          .last_section_number = last_section}));
          }
        }
      }
    }
  }
  return out;
}

// ---- ATSC tables

std::vector<Bytes> tvct_sections(const Description &d) {
  std::vector<t::VctChannel> channels;
  for (const Service &s : d.services) {
    t::VctChannel c;
    c.short_name = s.short_name;
    c.major = s.major;
    c.minor = s.minor;
    c.channel_tsid = d.transport_stream_id;
    c.program_number = s.id;
    c.hidden = s.hidden;
    c.service_type = service_type_of(d, s);
    c.source_id = s.source_id != 0 ? s.source_id : s.id;
    if (!s.long_name.empty()) {
      if (s.long_name.size() > 255) throw DescriptionError(s.line, "long_name longer than 255 bytes");
      c.descriptors = t::extended_channel_name_descriptor(s.long_name);
    }
    channels.push_back(std::move(c));
  }
  return split_sections(channels.size(), kPsiMaxSection, 0, "the TVCT", [&](size_t first, size_t count, const t::SectionOptions &o) {
    return t::tvct(d.transport_stream_id,
                   std::vector<t::VctChannel>(channels.begin() + static_cast<long>(first), channels.begin() + static_cast<long>(first + count)),
                   {}, o);
  });
}

std::vector<Bytes> atsc_eit_sections(const Description &d) {
  std::vector<Bytes> out;
  for (const Service &s : d.services) {
    if (s.events.empty()) continue;
    std::vector<t::AtscEvent> events;
    for (const Event &e : s.events) {
      if (e.title.size() > 255) throw DescriptionError(e.line, "title longer than 255 bytes");
      try {
        events.push_back({e.id, t::gps_from_unix(e.start, d.gps_utc_offset), e.duration, e.title, e.descriptors,
                          e.description.empty() ? 0u : 1u});
      } catch (const std::invalid_argument &err) {
        throw DescriptionError(e.line, err.what());
      }
    }
    const unsigned source = s.source_id != 0 ? s.source_id : s.id;
    for (Bytes &section : split_sections(events.size(), kEitMaxSection, s.line, "the ATSC EIT",
                                         [&](size_t first, size_t count, const t::SectionOptions &o) {
                                           return t::atsc_eit(source,
                                                              std::vector<t::AtscEvent>(events.begin() + static_cast<long>(first),
                                                                                        events.begin() + static_cast<long>(first + count)),
                                                              o);
                                         }))
      out.push_back(std::move(section));
  }
  return out;
}

// One ETT per event that has a description (its ETM location in the EIT says so).
std::vector<Bytes> atsc_ett_sections(const Description &d) {
  std::vector<Bytes> out;
  for (const Service &s : d.services) {
    const unsigned source = s.source_id != 0 ? s.source_id : s.id;
    for (const Event &e : s.events) {
      if (e.description.empty()) continue;
      Bytes section = t::ett(source, e.id, e.description);
      if (section.size() > kPsiMaxSection) throw DescriptionError(e.line, "description too long for one ETT section");
      out.push_back(std::move(section));
    }
  }
  return out;
}

size_t total_size(const std::vector<Bytes> &sections) {
  size_t n = 0;
  for (const Bytes &s : sections) n += s.size();
  return n;
}

// ---- the carousel

struct Carousel {
  TableSections sections;  // empty for the time tables, made at each repetition
  double period = 1;
  uint64_t sent = 0;  // repetitions so far; the next is due at sent * period
  double next_due() const { return static_cast<double>(sent) * period; }
};

double period_of(const Description &d, const std::string &table) {
  auto it = d.repeat.find(table);
  return it != d.repeat.end() ? it->second : default_repeat_periods().at(table);
}

// A deterministic byte pattern for the filler's payload.
class Filler {
 public:
  Bytes payload(size_t n, bool unit_start) {
    Bytes p;
    if (unit_start) p = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};  // unbounded video PES header
    while (p.size() < n) {
      state_ = state_ * 1103515245u + 12345u;
      p.push_back(static_cast<uint8_t>(state_ >> 16));
    }
    return p;
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace

std::vector<TableSections> build_tables(const Description &d) {
  check_pids(d);
  std::vector<TableSections> out;
  std::vector<t::PatEntry> programs;
  if (!d.atsc) programs.push_back({0, kNitPid});
  for (size_t i = 0; i < d.services.size(); ++i) programs.push_back({d.services[i].id, pmt_pid_of(d.services[i], i)});
  out.push_back({"pat", kPatPid, split_sections(programs.size(), kPsiMaxSection, 0, "the PAT",
                                                [&](size_t first, size_t count, const t::SectionOptions &o) {
                                                  return t::pat(d.transport_stream_id,
                                                                std::vector<t::PatEntry>(programs.begin() + static_cast<long>(first),
                                                                                         programs.begin() + static_cast<long>(first + count)),
                                                                o);
                                                })});
  for (size_t i = 0; i < d.services.size(); ++i) {
    const Service &s = d.services[i];
    std::vector<t::PmtStream> streams;
    for (const EsStream &es : s.streams) streams.push_back({es.type, es.pid, es.descriptors});
    Bytes section = t::pmt(s.id, pcr_pid_of(s), s.program_descriptors, streams);
    if (section.size() > kPsiMaxSection) throw DescriptionError(s.line, "the PMT of this service does not fit in one section");
    out.push_back({"pmt", pmt_pid_of(s, i), {std::move(section)}});
  }
  auto add = [&](const char *table, unsigned pid, std::vector<Bytes> sections) {
    if (!sections.empty()) out.push_back({table, pid, std::move(sections)});
  };
  if (!d.atsc) {
    add("sdt", kSdtBatPid, sdt_sections(d));
    add("nit", kNitPid, {nit_section(d)});
    add("bat", kSdtBatPid, bat_sections(d));
    if (d.eit_present_following) add("eit_pf", kEitPid, eit_pf_sections(d));
    add("eit", kEitPid, eit_schedule_sections(d));
  } else {
    std::vector<Bytes> tvct = tvct_sections(d);
    std::vector<Bytes> eit = atsc_eit_sections(d);
    std::vector<t::MgtTable> tables = {{0x0000, ATSC_BASE_PID, 0, static_cast<uint32_t>(total_size(tvct)), {}}};
    std::vector<Bytes> ett = atsc_ett_sections(d);
    if (!eit.empty()) tables.push_back({0x0100, d.atsc_eit_pid, 0, static_cast<uint32_t>(total_size(eit)), {}});
    if (!ett.empty()) tables.push_back({0x0200, d.atsc_ett_pid, 0, static_cast<uint32_t>(total_size(ett)), {}});
    add("mgt", ATSC_BASE_PID, {t::mgt(tables)});
    add("tvct", ATSC_BASE_PID, std::move(tvct));
    add("atsc_eit", d.atsc_eit_pid, std::move(eit));
    add("atsc_ett", d.atsc_ett_pid, std::move(ett));
  }
  return out;
}

Bytes generate_stream(const Description &d) {
  std::vector<Carousel> carousels;
  for (TableSections &table : build_tables(d)) {
    const double period = period_of(d, table.table);
    carousels.push_back({std::move(table), period});
  }
  if (d.tdt && !d.atsc) carousels.push_back({{"tdt", kTdtPid, {}}, period_of(d, "tdt")});
  if (d.stt && d.atsc) carousels.push_back({{"stt", ATSC_BASE_PID, {}}, period_of(d, "stt")});

  auto sections_at = [&](const Carousel &c, double time) {
    const int64_t now = d.start_time + static_cast<int64_t>(std::floor(time));
    if (c.sections.table == "tdt") return std::vector<Bytes>{t::tdt(now)};
    if (c.sections.table == "stt") return std::vector<Bytes>{t::stt(t::gps_from_unix(now, d.gps_utc_offset), d.gps_utc_offset)};
    return c.sections.sections;
  };

  t::TsBuilder ts;
  if (d.bitrate == 0) {
    // Tables only, in the order they fall due.
    while (true) {
      auto next = std::min_element(carousels.begin(), carousels.end(),
                                   [](const Carousel &a, const Carousel &b) { return a.next_due() < b.next_due(); });
      if (next == carousels.end() || next->next_due() >= d.duration) break;
      ts.sections(next->sections.pid, sections_at(*next, next->next_due()));
      ++next->sent;
    }
    return ts.bytes();
  }

  const double packet_time = double{TS_PACKET_SIZE} * 8.0 / static_cast<double>(d.bitrate);
  const auto total_packets = static_cast<uint64_t>(std::ceil(d.duration / packet_time));
  unsigned filler_pid = 0x1FF0;
  if (d.filler_pid >= 0) {
    filler_pid = static_cast<unsigned>(d.filler_pid);
  } else if (!d.services.empty() && pcr_pid_of(d.services.front()) != 0x1FFF) {
    filler_pid = pcr_pid_of(d.services.front());
  }
  Filler filler;
  bool filler_started = false;
  // PCRs go out every pcr_every packets, ahead of any table that falls due.
  const auto pcr_every = std::max<uint64_t>(1, static_cast<uint64_t>(kPcrInterval / packet_time));
  bool pcr_sent = false;
  uint64_t last_pcr = 0;
  uint64_t written = 0;
  while (written < total_packets) {
    const double now = static_cast<double>(written) * packet_time;
    const bool pcr_due = !pcr_sent || written - last_pcr >= pcr_every;
    auto next = std::min_element(carousels.begin(), carousels.end(),
                                 [](const Carousel &a, const Carousel &b) { return a.next_due() < b.next_due(); });
    if (!pcr_due && next != carousels.end() && next->next_due() <= now) {
      written += static_cast<uint64_t>(ts.sections(next->sections.pid, sections_at(*next, now)));
      ++next->sent;
      continue;
    }
    std::optional<uint64_t> pcr;
    if (pcr_due) {
      pcr = static_cast<uint64_t>(std::llround(now * 27e6));
      pcr_sent = true;
      last_pcr = written;
    }
    ts.payload_packet(filler_pid, filler.payload(pcr ? 176 : 184, !filler_started), pcr, !filler_started);
    filler_started = true;
    ++written;
  }
  return ts.bytes();
}

}  // namespace chansweep::tsgen
