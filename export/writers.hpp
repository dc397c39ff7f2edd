// The file formats of chansweep-export, each written from the scan's result list.
#pragma once

#include <string>
#include <vector>

#include "dvb/results/results.h"

namespace chansweep_export {

// What a writer made: the file's text, how many entries it holds, and the entries it left out
// (each with the reason). A format that cannot be written at all is refused with its reason.
struct Output {
  std::string text;
  int entries = 0;
  std::vector<std::string> left_out;
  bool refused = false;
  std::string refusal;
};

struct VdrOptions {
  std::string source;  // --vdr-source: the source of satellite lines without a known position
};

// The EPG in XMLTV (the XMLTV DTD): one channel per service (and per EPG-only service), one
// programme per event.
Output write_xmltv(const dvb_result_list &list);
// The channel file of the dvbv5 tools: a section per service with its tuning.
Output write_dvbv5(const dvb_result_list &list);
// VDR's channels.conf: a line per service.
Output write_vdr(const dvb_result_list &list, const VdrOptions &options);
// Extended M3U: an entry per service with its channel URL.
Output write_m3u(const dvb_result_list &list);
// JSON (export/chansweep-export.schema.json): transponders, services and their EPG.
Output write_json(const dvb_result_list &list);

// The services of the list in order, each with its transponder.
template <typename Visit>
void for_each_service(const dvb_result_list &list, Visit visit) {
  for (const dvb_result_transponder *t = list.transponders; t != nullptr; t = t->next) {
    for (const dvb_result_service *s = t->services; s != nullptr; s = s->next) visit(*t, *s);
  }
}

}  // namespace chansweep_export
