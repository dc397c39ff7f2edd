// End-to-end runs of chansweep-export: every format read back by its real reader (the XMLTV DTD
// through xmllint and tv_validate_file, the dvbv5 tools' converter, JSON Schema), M3U and VDR
// against reviewed golden files, the same channels and EPG as chansweep's, the progress line in a
// pseudo-terminal, the quiet run, the error texts and the man pages.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"

namespace {

using namespace chansweep::test;
using Lines = std::vector<std::string>;

// Runs chansweep and chansweep-export with the same scan arguments and holds the exported files
// against what chansweep itself prints and dumps. Most tests go through export_all, which writes
// the formats into one directory, and then expect_complete, which validates the files and compares
// channel counts, service ids and printed lines. Input comes from the bundled sample, from text
// descriptions that tsgen turns into streams, or from a simulated radio environment set up by the
// fixture. The remaining tests cover the program's face to its user: terminal output, quiet and
// verbose runs, error texts and manual pages.
const char kDtd[] = "/usr/share/xmltv/xmltv.dtd";

// Status, standard output and standard error come back separately, which lets the tests require
// one stream to be empty while checking the other.
RunResult run_export(const std::vector<std::string> &args) {
  return run_program(build_dir() + "/chansweep-export", args, {"CHANSWEEP_CLOCK=virtual"});
}

std::string golden(const std::string &name) { return read_file(source_dir() + "/tests/golden/export/" + name); }

// The first argument picks what the script does; the tests here use validate, services, events and
// dump. The listings come back as one record per line with fields parted by '|', and an absent
// value is written as None.
RunResult json_tool(const std::vector<std::string> &args) {
  std::vector<std::string> all = {source_dir() + "/tests/e2e/export_json.py"};
  all.insert(all.end(), args.begin(), args.end());
  return run_host_program("python3", all);
}

// The XMLTV file is valid against the DTD (xmllint), and tv_validate_file finds nothing but the
// channels listed without programmes (which it counts as errors).
void expect_valid_xmltv(const std::string &path, const std::set<std::string> &without_programmes = {}) {
  // With --noout xmllint does not print the document, so anything on standard error is a complaint
  // about the file.
  const RunResult lint = run_host_program("xmllint", {"--noout", "--dtdvalid", kDtd, path});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
  const RunResult validate = run_host_program("tv_validate_file", {"--dtd-file", kDtd, path});
  if (without_programmes.empty()) {
    EXPECT_EQ(validate.status, 0) << validate.out;
    EXPECT_EQ(validate.out, "Validated ok.\n");
    return;
  }
  std::set<std::string> reported;
  for (const std::string &line : lines_of(validate.out)) {
    if (line.rfind("No programme entries found for ", 0) == 0) {
      // 31 is the length of the prefix "No programme entries found for ", so what remains is the
      // channel id, such as 8192-1025-260.dvb.
      reported.insert(line.substr(31));
    } else {
      // Besides the expected complaints only the closing error count is allowed, so any other kind
      // of finding fails here.
      EXPECT_TRUE(line == "1 error found." || line.find(" errors found.") != std::string::npos) << line;
    }
  }
  // Comparing whole sets catches both a channel that unexpectedly lacks programmes and one that
  // was expected to lack them but has some.
  EXPECT_EQ(reported, without_programmes);
}

// The dvbv5 tools' converter reads the file back into exactly the same file.
void expect_dvbv5_round_trip(const std::string &path) {
  const std::string again = path + ".converted";
  const RunResult convert = run_host_program("dvb-format-convert", {"-I", "DVBV5", "-O", "DVBV5", path, again});
  // A failed ASSERT leaves only this helper, and the calling test goes on. It keeps the comparison
  // below from reading a file that the converter may not have written.
  ASSERT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(read_file(again), read_file(path));
}

void expect_valid_json(const std::string &path) {
  const RunResult valid = json_tool({"validate", path, source_dir() + "/export/chansweep-export.schema.json"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out, "valid\n");
}

// The EPG dump of chansweep without the versions (the export does not keep them).
std::string without_versions(const std::string &dump) {
  std::string out;
  for (const std::string &line : lines_of(dump)) {
    std::string l = line;
    const size_t at = l.find(", version: ");
    // The search for the closing comma starts two characters on, past the comma that opens the
    // field. From "event_id: 1, version: 0, start:" this cuts ", version: 0" and leaves "event_id:
    // 1, start:". Requiring the "Program #" prefix keeps a description that happens to contain the
    // same words intact.
    if (l.rfind("Program #", 0) == 0 && at != std::string::npos) l.erase(at, l.find(',', at + 2) - at);
    out += l + "\n";
  }
  return out;
}

// The service ids of chansweep's lines in order ("test: 'SID' ..." or a URL ending ":SID:.ts").
std::vector<std::string> line_service_ids(const Lines &lines) {
  std::vector<std::string> ids;
  for (const std::string &line : lines) {
    if (line.rfind("test: '", 0) == 0) {
      // The prefix "test: '" is 7 characters long, so the id runs from there to the next quote:
      // "test: '257' 'Prov' 'One'" gives 257.
      ids.push_back(line.substr(7, line.find('\'', 7) - 7));
    } else {
      const std::string head = line.substr(0, line.size() - 4);
      ids.push_back(head.substr(head.rfind(':') + 1));
    }
  }
  return ids;
}

// Ties one run to the files it was asked to write. The path is built from the format name alone,
// so a path exists for a format even when the program refused to write it.
struct Export {
  std::string dir;
  RunResult run;
  std::string path(const char *format) const { return dir + "/out." + format; }
};

// Runs chansweep-export with every format into a fresh directory.
Export export_all(const std::string &name, const std::vector<std::string> &scan) {
  Export e;
  e.dir = make_temp_dir(name);
  // The "--" must come last here: what follows it is passed on as chansweep's own arguments, so
  // the scan can be the same list that the test gave to run_chansweep.
  std::vector<std::string> args = {"--xmltv", e.path("xml"), "--dvbv5", e.path("dvbv5"), "--vdr", e.path("vdr"),
                                   "--m3u",   e.path("m3u"), "--json",  e.path("json"),  "--log", e.path("log"),
                                   "--"};
  args.insert(args.end(), scan.begin(), scan.end());
  e.run = run_export(args);
  return e;
}

// Checks what every export shows: one entry per line chansweep prints (grouped by transponder,
// each transponder's in chansweep's order), every file read back by its reader.
void expect_complete(const Export &e, const Lines &chansweep_lines, const std::set<std::string> &without_programmes) {
  // A failed export ends only this helper. The caller continues, so its later file comparisons may
  // fail as well; the first failure is the one to read.
  ASSERT_EQ(e.run.status, 0) << e.run.err;
  expect_valid_xmltv(e.path("xml"), without_programmes);
  expect_dvbv5_round_trip(e.path("dvbv5"));
  expect_valid_json(e.path("json"));
  const RunResult services = json_tool({"services", e.path("json")});
  std::vector<std::string> ids;
  Lines printed;
  for (const std::string &line : lines_of(services.out)) {
    // Only the outer fields are needed: the service id stands before the first '|' and the line
    // chansweep would print after the last. Searching from both ends avoids counting the fields in
    // between.
    ids.push_back(line.substr(0, line.find('|')));
    printed.push_back(line.substr(line.rfind('|') + 1));
  }
  // The export groups services by transponder while chansweep prints them as found, so both sides
  // are sorted before comparing. Sorting keeps duplicates, so a service exported twice or lost
  // still shows up as a difference.
  Lines sorted_lines = chansweep_lines;
  std::vector<std::string> expected_ids = line_service_ids(chansweep_lines);
  std::vector<std::string> sorted_ids = expected_ids;
  std::sort(printed.begin(), printed.end());
  std::sort(sorted_lines.begin(), sorted_lines.end());
  std::sort(ids.begin(), ids.end());
  std::sort(sorted_ids.begin(), sorted_ids.end());
  EXPECT_EQ(printed, sorted_lines);
  EXPECT_EQ(ids, sorted_ids);
  // The header must occur exactly once however many channels there are. The counts below rely on
  // the shape of each format: one #EXTINF line, one VDR line and one bracketed dvbv5 section for
  // each channel.
  EXPECT_EQ(static_cast<size_t>(count_of(lines_of(read_file(e.path("m3u"))), "#EXTM3U")), 1u);
  EXPECT_EQ(lines_starting(lines_of(read_file(e.path("m3u"))), "#EXTINF:-1 ").size(), chansweep_lines.size());
  EXPECT_EQ(lines_of(read_file(e.path("vdr"))).size(), chansweep_lines.size());
  EXPECT_EQ(lines_starting(lines_of(read_file(e.path("dvbv5"))), "[").size(), chansweep_lines.size());
}

// ---------------------------------------------------------------- recordings

TEST(Export, TheBundledSampleInEveryFormat) {
  const std::string sample = build_dir() + "/samples/sample.ts";
  const std::string dump = make_temp_dir("sample-dump") + "/epg.txt";
  // This run is the reference: its printed lines and its EPG dump are what the export of the same
  // recording must reproduce. The 0 reads the whole file.
  const RunResult scan = run_chansweep({"-ts", sample, "0", dump}, {"CHANSWEEP_CLOCK=virtual"});
  ASSERT_EQ(scan.status, 0);
  const Export e = export_all("sample", {"-ts", sample, "0"});
  // The id is built from network, transport stream and service number. Service 260 is in the
  // sample without any events, so the validator is expected to name it and nothing else.
  expect_complete(e, lines_of(scan.out), {"8192-1025-260.dvb"});
  EXPECT_EQ(read_file(e.path("m3u")), golden("sample.m3u"));
  EXPECT_EQ(read_file(e.path("vdr")), golden("sample.vdr"));
  // The script turns the JSON back into the layout of chansweep's dump, so the events are compared
  // in full, text and times included, and not just counted.
  EXPECT_EQ(json_tool({"dump", e.path("json")}).out, without_versions(read_file(dump)));
  // The recording's tuning is its NIT's: DVB-T at 506 MHz.
  EXPECT_NE(read_file(e.path("dvbv5")).find("\tFREQUENCY = 506000000\n"), std::string::npos);
  const Lines log = log_messages(read_file(e.path("log")));
  EXPECT_TRUE(has_line(log, "[chansweep] Scanning all bytes of the TS file: " + sample));
  EXPECT_TRUE(has_line(log, "Scanning finished. Found 4 channels."));
  // The list is compared as a whole, so an additional warning or a leftover progress line on
  // standard error would fail the test.
  EXPECT_EQ(lines_of(e.run.err),
            (Lines{"chansweep-export: 4 channels on 1 transponder, 72 EPG events, in 0:00",
                   "chansweep-export: wrote XMLTV to " + e.path("xml") + ", dvbv5 to " + e.path("dvbv5") + ", VDR to " +
                       e.path("vdr") + ", M3U to " + e.path("m3u") + ", JSON to " + e.path("json")}));
  EXPECT_EQ(e.run.out, "");
}

// A DVB-T stream of three days of schedule, with LCNs, genres, languages, teletext, a scrambled
// service and names that need escaping in every format.
const char kDvbStream[] = R"(transport_stream_id 0x0601
original_network_id 0x2200
network_name "Export Test"
terrestrial_delivery 522000000 7
tdt
bitrate 400000
duration 12
repeat eit 2

service 0x0201
  type 1
  name "News & \"Views\": <24>, [live]; now"
  provider "Prov & Co"
  pmt_pid 0x0100
  stream 0x02 0x0101
  stream 0x04 0x0102
  stream 0x06 0x0103
  teletext deu 1 1 0x00
  lcn 21
  event 1
    start +0
    duration 24:00:00
    short eng "Day <one> & more" "First \"day\""
    descriptor 0x54 2000
  event 2
    start +86400
    duration 24:00:00
    short deu "Tag zwei" "Zweiter Tag"
    extended deu "Lang"
    item "Wer" "Niemand"
    descriptor 0x54 4100
  event 3
    start +172800
    duration 12:00:00
    short fra "Troisième" "Le jour trois"

service 0x0202
  type 1
  name "Sport"
  provider "Prov & Co"
  pmt_pid 0x0200
  stream 0x02 0x0201
  stream 0x04 0x0202
  ca 0x0B00 0x0300
  lcn 22
  event 5
    start +3600
    duration 02:00:00
    short eng "Match" ""
)";

// An ATSC stream: two virtual channels with events over two days, their descriptions in ETTs.
const char kAtscStream[] = R"(system atsc
transport_stream_id 0x0701
stt
bitrate 250000
duration 6

service 1
  channel 5.1
  short_name "KEXP"
  long_name "Export Five"
  pmt_pid 0x0100
  stream 0x02 0x0101
  stream 0x81 0x0102
  event 1
    start +0
    duration 3600
    title "Morning"
    description "Coffee & news"
  event 2
    start +86400
    duration 7200
    title spa "Noticias"
    description spa huffman "Las noticias del dia"

service 2
  channel 5.2
  short_name "KEXP-2"
  long_name "Export Five Two"
  pmt_pid 0x0200
  stream 0x02 0x0201
  stream 0x81 0x0202
  event 3
    start +600
    duration 600
    title "Weather"
)";

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a string. The path is therefore returned even when tsgen failed, and the
// caller's scan then fails on it.
std::string generate(const std::string &name, const std::string &description) {
  const std::string dir = make_temp_dir(name);
  write_file(dir + "/stream.tsd", description);
  const RunResult made = run_program(build_dir() + "/tsgen", {dir + "/stream.tsd", dir + "/stream.ts"});
  EXPECT_EQ(made.status, 0) << made.err;
  return dir + "/stream.ts";
}

TEST(Export, GeneratedDvbStreamCarriesLcnsGenresLanguagesAndEscapedNames) {
  const std::string stream = generate("dvb-stream", kDvbStream);
  const std::string dump = make_temp_dir("dvb-dump") + "/epg.txt";
  const RunResult scan = run_chansweep({"-ts", stream, "0", dump}, {"CHANSWEEP_CLOCK=virtual"});
  ASSERT_EQ(scan.status, 0);
  const Export e = export_all("dvb", {"-ts", stream, "0"});
  expect_complete(e, lines_of(scan.out), {});
  EXPECT_EQ(json_tool({"dump", e.path("json")}).out, without_versions(read_file(dump)));

  const std::string name = "News & \"Views\": <24>, [live]; now";
  // The fields are service id, name, logical channel number, ATSC major.minor, scrambled flag and
  // printed line. 0x0201 becomes 513 and 0x0202 becomes 514; only Sport has a ca line in its
  // description, hence its True.
  EXPECT_EQ(lines_of(json_tool({"services", e.path("json")}).out),
            (Lines{"513|" + name + "|21|None|False|" + lines_of(scan.out)[0],
                   "514|Sport|22|None|True|" + lines_of(scan.out)[1]}));
  const std::string xml = read_file(e.path("xml"));
  // The channel number follows the name as a second display-name. Searching for both in one string
  // also fixes their order and the indentation between them.
  EXPECT_NE(xml.find("<display-name>News &amp; &quot;Views&quot;: &lt;24&gt;, [live]; now</display-name>\n"
                     "    <display-name>21</display-name>"),
            std::string::npos);
  EXPECT_NE(xml.find("<title lang=\"eng\">Day &lt;one&gt; &amp; more</title>"), std::string::npos);
  EXPECT_NE(xml.find("<category lang=\"en\">News/Current affairs</category>"), std::string::npos);
  // The description joins three parts of event 2 in a fixed order: the short text, then the items
  // as "Wer: Niemand", then the extended text, each on a line of its own.
  EXPECT_NE(xml.find("<desc lang=\"deu\">Zweiter Tag\nWer: Niemand\nLang</desc>"), std::string::npos);
  // This category comes from the content descriptor of event 2 on the news service. The service
  // named Sport has no such descriptor, so its name plays no part.
  EXPECT_NE(xml.find("<category lang=\"en\">Sports</category>"), std::string::npos);
  // Event 3 starts 172800 seconds, two days, after the stream's start at 2026-01-01 00:00 and
  // lasts 12 hours, which gives midnight to noon on 3 January.
  EXPECT_NE(xml.find("start=\"20260103000000 +0000\" stop=\"20260103120000 +0000\""), std::string::npos);
  EXPECT_EQ(xml.find("<desc lang=\"eng\"></desc>"), std::string::npos);  // an empty text is no description
  EXPECT_EQ(read_file(e.path("m3u")), golden("dvb.m3u"));
  EXPECT_EQ(read_file(e.path("vdr")), golden("dvb.vdr"));
  // A closing bracket inside the name would end the dvbv5 section header early, so "[live]" is
  // expected as "[live)". The opening bracket and the quotes stay as they are.
  EXPECT_NE(read_file(e.path("dvbv5")).find("[News & \"Views\": <24>, [live); now]\n\tVCHANNEL = 21\n"),
            std::string::npos);
}

TEST(Export, GeneratedAtscStreamCarriesMajorMinorAndEveryEventWithItsText) {
  const std::string stream = generate("atsc-stream", kAtscStream);
  const RunResult scan = run_chansweep({"-ts", stream, "0"}, {"CHANSWEEP_CLOCK=virtual"});
  ASSERT_EQ(scan.status, 0);
  // A recording of ATSC has no NIT: the formats that need tuning are refused, the others written.
  const Export e = export_all("atsc", {"-ts", stream, "0"});
  // One refused format is enough for status 1, yet the XMLTV and JSON files of the same run must
  // still be complete, as the checks further down require. For this reason the test does not call
  // expect_complete, which insists on status 0.
  EXPECT_EQ(e.run.status, 1);
  const Lines err = lines_of(e.run.err);
  EXPECT_TRUE(has_line(err, "chansweep-export: dvbv5 not written: dvbv5 needs tuning, and the scan has none (a "
                            "recording's NIT gives none for its stream)"));
  EXPECT_TRUE(has_line(err, "chansweep-export: M3U not written: M3U needs the channel URLs of the services, and the "
                            "scan has no tuning for them"));
  EXPECT_TRUE(has_line(err, "chansweep-export: VDR not written: no service could be written: Export Five: no "
                            "tuning (the recording's NIT gives none for its stream)"));
  // A refused format must leave no file behind, not even an empty playlist.
  EXPECT_FALSE(file_exists(e.path("m3u")));
  expect_valid_xmltv(e.path("xml"));
  expect_valid_json(e.path("json"));
  // ATSC channels carry major.minor, here 5.1 and 5.2, in the fourth field, and the logical
  // channel number in the third is None.
  EXPECT_EQ(lines_of(json_tool({"services", e.path("json")}).out),
            (Lines{"1|Export Five|None|5.1|False|" + lines_of(scan.out)[0],
                   "2|Export Five Two|None|5.2|False|" + lines_of(scan.out)[1]}));
  // The ids start with network 0, followed by 0x0701 as 1793 and the program number. Starts count
  // from 2026-01-01 00:00: event 3 at +600 for 600 seconds runs from 00:10 to 00:20, and event 2
  // at +86400 for 7200 seconds fills the first two hours of the next day.
  EXPECT_EQ(lines_of(json_tool({"events", e.path("json")}).out),
            (Lines{"0-1793-1.dvb|2026-01-01T00:00:00Z|2026-01-01T01:00:00Z|Morning|Coffee & news|eng|None",
                   "0-1793-1.dvb|2026-01-02T00:00:00Z|2026-01-02T02:00:00Z|Noticias|Las noticias del dia|spa|None",
                   "0-1793-2.dvb|2026-01-01T00:10:00Z|2026-01-01T00:20:00Z|Weather|None|eng|None"}));
  const std::string xml = read_file(e.path("xml"));
  EXPECT_NE(xml.find("<display-name>Export Five</display-name>\n    <display-name>5.1</display-name>"),
            std::string::npos);
  EXPECT_NE(xml.find("<desc lang=\"spa\">Las noticias del dia</desc>"), std::string::npos);
}

// ---------------------------------------------------------------- tuned scans

class TunedExport : public ::testing::Test {
 protected:
  // gtest calls this before each test of the fixture, so the configuration and the streams are
  // made anew every time. The hardware and radio descriptions go to fixed paths below the test
  // root, and every stream is generated next to the radio description.
  void SetUp() override {
    write_rooted_file("/fconfig/dvb_hardware_config.txt", read_file(source_dir() + "/samples/dvb_hardware_config.txt"));
    write_rooted_file("/config/virtual_rf.txt", read_file(source_dir() + "/samples/virtual_rf.txt"));
    for (const char *stream : {"rf_dvbt_474", "rf_dvbc_346", "rf_dvbc_354", "rf_dvbc_362", "rf_dvbs_11727",
                               "rf_dvbs2_11836", "rf_atsc_479", "rf_atsc_503"}) {
      const RunResult made = run_program(build_dir() + "/tsgen", {source_dir() + "/samples/" + stream + ".tsd",
                                                                  rooted("/config/" + std::string(stream) + ".ts")});
      // A fatal failure in SetUp makes gtest skip the test body, so a missing stream is reported
      // here and not as a puzzling scan result.
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }
};

TEST_F(TunedExport, UrlRangeAndSatelliteListScansOfTheSampleRadioEnvironment) {
  // The name serves three purposes: it labels failures, names the temporary directory, and selects
  // the golden files, so "url" reads radio_url.m3u and radio_url.vdr. Renaming a case means
  // renaming its files.
  struct Case {
    const char *name;
    std::vector<std::string> scan;
    std::set<std::string> without_programmes;
  };
  const Case cases[] = {
      {"url", {"cxd2834_and_cxd2831", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, {}},
      {"range", {"mxl241sf", "--range", "346000", "362000", "BW_8"}, {}},
      {"satellites", {"ds3000_and_ts2022", "UNIVERSAL", source_dir() + "/samples/satellites.xml"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult scan = run_chansweep(c.scan, {"CHANSWEEP_CLOCK=virtual"});
    ASSERT_EQ(scan.status, 0);
    const Export e = export_all(std::string("tuned-") + c.name, c.scan);
    expect_complete(e, lines_of(scan.out), c.without_programmes);
    EXPECT_EQ(read_file(e.path("m3u")), golden(std::string("radio_") + c.name + ".m3u"));
    EXPECT_EQ(read_file(e.path("vdr")), golden(std::string("radio_") + c.name + ".vdr"));
    // Tuned scans collect the EPG of the EIT sections they see: every service has its event.
    for (const std::string &line : lines_of(json_tool({"events", e.path("json")}).out)) {
      EXPECT_NE(line.find("|deu|"), std::string::npos) << line;
    }
    // The events are as many as the printed channels. Together with the empty sets of channels
    // without programmes, this leaves exactly one event for each service.
    EXPECT_EQ(lines_of(json_tool({"events", e.path("json")}).out).size(), lines_of(scan.out).size());
  }
}

TEST_F(TunedExport, ThePresetOnTheAtscFrontEndExportsAtscChannelsAndEvents) {
  const RunResult scan = run_chansweep({"mn88436_and_mxl603", "-preset"}, {"CHANSWEEP_CLOCK=virtual"});
  ASSERT_EQ(scan.status, 0);
  const Export e = export_all("preset", {"mn88436_and_mxl603", "-preset"});
  // Two of the channels carry no events, one on each transport stream, 1105 and 1106, and the
  // XMLTV validator must report just those.
  expect_complete(e, lines_of(scan.out), {"0-1105-2.dvb", "0-1106-2.dvb"});
  const std::string dvbv5 = read_file(e.path("dvbv5"));
  EXPECT_NE(dvbv5.find("[Sample Seven]\n\tVCHANNEL = 7.1\n\tSERVICE_ID = 1\n\tVIDEO_PID = 257\n\tAUDIO_PID = 258\n"
                       "\tFREQUENCY = 479000000\n\tMODULATION = VSB/8\n\tDELIVERY_SYSTEM = ATSC\n"),
            std::string::npos);
  // The same channel is written with different units: 479000000 Hz in the dvbv5 file and 479000 in
  // the VDR line. The stream ids 257 and 258 and the service id 1 must agree in both.
  EXPECT_NE(read_file(e.path("vdr")).find("Sample Seven:479000:I0M10:A:0:257:258:0:0:1:0:1105:0\n"), std::string::npos);
  EXPECT_NE(read_file(e.path("xml")).find("channel=\"0-1105-1.dvb\">\n    <title lang=\"eng\">Evening News</title>"),
            std::string::npos);
}

// The satellite list names the position of its transponders; without it a VDR line needs
// --vdr-source, and is left out (with its reason) when none is given.
TEST_F(TunedExport, VdrSourcesComeFromTheSatelliteListOrTheOption) {
  const std::string dir = make_temp_dir("vdr-source");
  write_file(dir + "/list.xml",
             "<satellites><transponder frequency=\"11727000\" symbol_rate=\"27500000\" polarization=\"V\" "
             "fec_inner=\"3/4\" system=\"S\" modulation=\"QPSK\"/></satellites>");
  // The list begins with "--" so that it can be appended to any set of export options; everything
  // after that mark belongs to chansweep.
  const std::vector<std::string> scan = {"--", "ds3000_and_ts2022", "UNIVERSAL", dir + "/list.xml"};
  std::vector<std::string> args = {"--vdr", dir + "/out.vdr"};
  args.insert(args.end(), scan.begin(), scan.end());
  const RunResult without = run_export(args);
  EXPECT_EQ(without.status, 1);
  EXPECT_TRUE(has_line(lines_of(without.err),
                       "chansweep-export: VDR not written: no service could be written: Orbit Eins: a satellite line "
                       "needs its source (orbital position); the list names none: give --vdr-source, such as S19.2E"));
  // The option goes to the front because it has to stand before "--"; appended at the end it would
  // be handed to chansweep as a scan argument. The rest of the command is unchanged, so the source
  // alone makes the difference between the two runs.
  args.insert(args.begin(), {"--vdr-source", "S13.0E"});
  const RunResult with = run_export(args);
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(read_file(dir + "/out.vdr"),
            "Orbit Eins;Sample Sat:11727:C34VM2S0:S13.0E:27500:257:258:0:0:1041:8496:1089:0\n"
            "Orbit Radio;Sample Sat:11727:C34VM2S0:S13.0E:27500:0:513:0:0:1042:8496:1089:0\n");
}

// ---------------------------------------------------------------- the front end

// Runs the program in a pseudo-terminal and returns everything it wrote there.
std::string run_in_terminal(const std::vector<std::string> &args, int *status) {
  // The words of emulator_command() come first, so the program is started through them when there
  // are any, and the first word is what execvp looks up.
  std::vector<std::string> command = emulator_command();
  command.push_back(build_dir() + "/chansweep-export");
  command.insert(command.end(), args.begin(), args.end());
  int master = -1;
  // forkpty gives the child the new terminal as its standard input, output and error, so the
  // program finds itself on a terminal. Both of its output streams arrive mixed at the master end.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  // The status is left untouched on this path, so the caller has to preset it to a value that
  // cannot pass for success, as the test does with -1.
  if (pid < 0) return "";
  if (pid == 0) {
    setenv("CHANSWEEP_ROOT", root_dir().c_str(), 1);
    setenv("CHANSWEEP_CLOCK", "virtual", 1);
    std::vector<char *> argv;
    // The loop takes each word by reference because argv keeps pointers into the strings of
    // command; with copies the pointers would dangle. execvp also needs the null pointer that is
    // added after the loop.
    for (std::string &word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit ends the child at once, without running the exit
    // handlers and flushing the buffers it inherited from the test program.
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // The output is drained before waiting for the child. Waiting first could hang, since a program
  // that fills the terminal's buffer blocks until somebody reads.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and the terminal closed
    }
  }
  close(master);
  // Collects the child so that no zombie remains. A normal end passes on the exit code, and an end
  // by a signal is reported as 128.
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128;
  return seen;
}

TEST_F(TunedExport, OnATerminalOneProgressLineIsRedrawnInPlaceThenTheSummary) {
  const std::string dir = make_temp_dir("terminal");
  int status = -1;
  const std::string seen = run_in_terminal(
      {"--m3u", dir + "/out.m3u", "--", "ds3000_and_ts2022", "UNIVERSAL", source_dir() + "/samples/satellites.xml"},
      &status);
  EXPECT_EQ(status, 0) << seen;
  // Each update starts with a carriage return, which goes back to the start of the line, and ends
  // with ESC [K, which erases what a longer text left behind. The second and third strings stop
  // within the elapsed time, so the remaining digits are free to vary.
  for (const char *step : {"\rtransponder 1 of 3 (11727 MHz), 0 channels, 0:00\033[K",
                           "\rtransponder 2 of 3 (11778 MHz), 2 channels, 0:0",
                           "\rtransponder 3 of 3 (11836 MHz), 2 channels, 0:"}) {
    EXPECT_NE(seen.find(step), std::string::npos) << step << " in " << seen;
  }
  // The line is cleared before the summary, which starts a line of its own.
  const size_t summary = seen.find("chansweep-export: 3 channels on 2 transponders, 3 EPG events, in 0:");
  ASSERT_NE(summary, std::string::npos) << seen;
  // The four characters just before the summary are the carriage return and the three of the erase
  // sequence, so nothing of the progress line is left in front of it.
  EXPECT_EQ(seen.substr(summary - 4, 4), "\r\033[K");
  // The terminal turns each newline into "\r\n", so the newline lies one position after the match.
  // It must be the first in the whole output, which means that the progress updates all stayed on
  // one line.
  EXPECT_EQ(seen.find('\n'), seen.find("\r\n", summary) + 1);  // no line ends before the summary's
}

TEST(ExportFrontEnd, OffATerminalNoProgressAndQuietPrintsNothing) {
  const std::string dir = make_temp_dir("quiet");
  const std::string sample = build_dir() + "/samples/sample.ts";
  const RunResult quiet = run_export({"-q", "--json", dir + "/out.json", "--", "-ts", sample, "0"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  expect_valid_json(dir + "/out.json");
  const RunResult plain = run_export({"--json", dir + "/out.json", "--", "-ts", sample, "0"});
  // Without -q the two lines are the summary and the list of written files. The absence of a
  // carriage return below shows that no progress line was drawn into the pipe.
  EXPECT_EQ(lines_of(plain.err).size(), 2u) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  // -v: the library's log on standard error, as chansweep writes it.
  const RunResult verbose = run_export({"-v", "--json", dir + "/out.json", "--", "-ts", sample, "0"});
  const Lines log = log_messages(verbose.err);
  EXPECT_TRUE(has_line(log, "[chansweep] Scanning all bytes of the TS file: " + sample));
  EXPECT_FALSE(lines_starting(log, "begin binary len=").empty());  // hex dumps, direct writes
  EXPECT_TRUE(has_line(log, "chansweep-export: wrote JSON to " + dir + "/out.json"));
  // Standard output carries a file asked for as "-", and nothing else.
  const RunResult to_stdout = run_export({"-q", "--m3u", "-", "--", "-ts", sample, "0"});
  // The playlist must equal the golden file byte for byte, so any message that strayed to standard
  // output would spoil it.
  EXPECT_EQ(to_stdout.out, golden("sample.m3u"));
}

TEST(ExportFrontEnd, ErrorsInAPersonsWordsWithTheirExitStatus) {
  write_rooted_file("/fconfig/dvb_hardware_config.txt", read_file(source_dir() + "/samples/dvb_hardware_config.txt"));
  const std::string dir = make_temp_dir("errors");
  const std::string missing = dir + "/stream.ts";
  const std::string sample = build_dir() + "/samples/sample.ts";
  const std::string out = dir + "/out.json";
  // Status 1 goes with files that cannot be read or written, an unconfigured tuner and a URL or
  // LNB that cannot be used; 2 goes with faulty options, byte counts and bandwidths and with
  // nothing to export. An empty first_line means that the error text is not checked.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--json", out, "--", "-ts", missing, "0"}, 1,
       "chansweep-export: cannot read " + missing + ": No such file or directory"},
      {{"--json", out, "--", "mxl241", "dvb:///x:346000000:C:BW_8:QAM_256:6900000:1:2:3:.ts"}, 1,
       "chansweep-export: no tuner configured with hardware id 'mxl241'; configured: cxd2834_and_cxd2831, mxl241sf, "
       "ds3000_and_ts2022, mn88436_and_mxl603"},
      {{"--json", out, "--", "mxl241sf", "dvb://nothing"}, 1,
       "chansweep-export: 'dvb://nothing' is not a channel URL that chansweep reads"},
      {{"--json", out, "--", "ds3000_and_ts2022", "NOLNB", source_dir() + "/samples/satellites.xml"}, 1,
       "chansweep-export: 'NOLNB' is not an LNB (CIRCULAR, UNIVERSAL, C-BAND, ... or low[,high,threshold] in kHz)"},
      {{"--json", out, "--", "-ts", sample, "12abc0x"}, 0, ""},
      {{"--json", out, "--", "-ts", sample, "x"}, 2, "chansweep-export: -ts " + sample + " x: the byte count is missing"},
      {{"--json", out, "--", "-ts", sample, "utf-8", "-5"}, 2,
       "chansweep-export: '-5' is not a byte count (a whole number from 0 to 4294967295; 0 reads the whole file)"},
      {{"--json", out, "--", "mxl241sf", "--range", "346000", "362000", "BW_9"}, 2,
       "chansweep-export: 'BW_9' is not a bandwidth (BW_5, BW_6, BW_7, BW_8, BANDWIDTH_5_MHZ, BANDWIDTH_6_MHZ, "
       "BANDWIDTH_7_MHZ, BANDWIDTH_8_MHZ, BW_10, BW_1_712, BANDWIDTH_10_MHZ, BANDWIDTH_1_712_MHZ)"},
      {{"--json", out, "--", "-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, 2,
       "chansweep-export: -setsystime sets the clock and finds no channels: nothing to export"},
      {{"--json", out, "--"}, 2, "chansweep-export: no chansweep arguments after '--'"},
      {{"--", "-ts", sample, "0"}, 2,
       "chansweep-export: nothing to write: give at least one of --xmltv, --dvbv5, --vdr, --m3u, --json"},
      {{"--csv", out, "--", "-ts", sample, "0"}, 2, "chansweep-export: unknown option '--csv'"},
      {{"--json"}, 2, "chansweep-export: option '--json' needs a value"},
      {{"--vdr", out, "--vdr-source", "19.2E", "--", "-ts", sample, "0"}, 2,
       "chansweep-export: '19.2E' is not a satellite source (S19.2E, S30.0W)"},
      {{"--json", dir + "/no/such/dir/out.json", "--", "-ts", sample, "0"}, 1,
       "chansweep-export: cannot write " + dir + "/no/such/dir/out.json: No such file or directory"},
  };
  for (const Case &c : cases) {
    // The fourth word is usually the first scan argument, which tells the cases apart best.
    // Shorter commands such as a lone "--json" have no such word, so their first one is used.
    SCOPED_TRACE(c.args.size() > 3 ? c.args[3] : c.args[0]);
    const RunResult r = run_export(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    const Lines err = lines_of(r.err);
    if (c.status == 0) expect_valid_json(out);  // a byte count of 12: nothing found, an empty list
    if (c.first_line.empty()) continue;
    ASSERT_FALSE(err.empty());
    // Only the first line is fixed, which leaves room for further lines after the error itself.
    EXPECT_EQ(err[0], c.first_line);
  }
  // The details of a failure are in the log.
  const RunResult logged = run_export({"--json", out, "--log", dir + "/scan.log", "--", "-ts", missing, "0"});
  // With --log the details go to the file, so standard error holds the plain sentence alone. The
  // log gives the same reason under the tag of the module that hit the failure.
  EXPECT_EQ(lines_of(logged.err), (Lines{"chansweep-export: cannot read " + missing + ": No such file or directory"}));
  EXPECT_TRUE(has_line(log_messages(read_file(dir + "/scan.log")),
                       "[dvb_results] cannot read " + missing + ": No such file or directory"));
}

TEST(ExportFrontEnd, HelpAndVersion) {
  const RunResult help = run_export({"--help"});
  EXPECT_EQ(help.status, 0);
  // Only the usage line is pinned, so options can be added to the help without touching this test,
  // while the version text has to match exactly.
  EXPECT_EQ(lines_of(help.out).front(), "Usage: chansweep-export [OPTIONS] -- CHANSWEEP-ARGUMENTS...");
  const RunResult version = run_export({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "chansweep-export 1.0.0\n");
}

// ---------------------------------------------------------------- the manual pages

TEST(ManualPages, RenderWithoutGroffWarnings) {
  for (const char *page : {"chansweep.1", "chansweep-export.1"}) {
    SCOPED_TRACE(page);
    const std::string path = source_dir() + "/doc/" + page;
    // -ww turns on all of groff's warnings and -z suppresses the formatted page, so whatever
    // appears is a diagnostic.
    const RunResult groff = run_host_program("groff", {"-ww", "-man", "-Tutf8", "-z", path});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    // -l makes man read the given file itself and not search the installed pages, so the page from
    // the source tree is the one tested.
    const RunResult man = run_host_program("man", {"--warnings", "-l", path});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos);
  }
}

}  // namespace
