// Fuzz target for the tuner configuration files: the numbered properties file, the legacy id file
// and the kinds file, loaded under a temporary root and checked through every accessor.
// Input: byte 0 says which files exist (bit 0 the id file, bit 1 the kinds file); the rest is the
// properties text, then the id file's text and the kinds file's text, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dvb/config/tuner_config.h"
#include "platform/tuner_driver.h"
#include "dvb/config/tuner_config.hpp"
#include "util/file_utils.hpp"

namespace {

void write_or_remove(const char *fixed_path, bool present, const std::string &content) {
  std::string path = chansweep::root_path(fixed_path);
  if (!present) {
    unlink(path.c_str());
    return;
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!content.empty() && fwrite(content.data(), 1, content.size(), f) != content.size()) abort();
  fclose(f);
}

// The next part of the input up to a NUL byte (or its end).
std::string next_part(const uint8_t *&data, size_t &size) {
  const void *nul = memchr(data, 0, size);
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
  std::string part(reinterpret_cast<const char *>(data), n);
  size_t taken = nul != nullptr ? n + 1 : n;
  data += taken;
  size -= taken;
  return part;
}

const char *const kKindNames[] = {"dvbt", "dvbc", "dvbs", "atsc", "j83b"};

// A kinds list holds only names of kinds its driver supports, joined by single commas.
void check_kinds(const dvb_ts_tuner_config *config, const dvb_ts_tuner_metadata *metadata) {
  std::string kinds = config->supported_dvb_kinds;
  if (kinds.size() > 127) abort();
  size_t start = 0;
  while (!kinds.empty() && start <= kinds.size()) {
    size_t comma = kinds.find(',', start);
    std::string field = kinds.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int kind = -1;
    for (int k = 0; k < 5; k++) {
      if (field == kKindNames[k]) kind = k;
    }
    // Only the last field may be cut short by the 127-character limit.
    if (kind < 0 && !(comma == std::string::npos && kinds.size() == 127)) abort();
    if (kind >= 0 && (metadata->supports_kind(kind) == 0 || dvb_kind_supported_by_config(config, kind) == 0)) abort();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Loading logs a line per tuner; the sanitizers and libFuzzer still report on their own stream.
  stderr = fopen("/dev/null", "w");
  const char *tmp = getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/chansweep_tuner_config_fuzz_XXXXXX";
  if (mkdtemp(root.data()) == nullptr) abort();
  setenv("CHANSWEEP_ROOT", root.c_str(), 1);
  for (const char *dir : {"/fconfig", "/config"}) {
    if (mkdir(chansweep::root_path(dir).c_str(), 0700) != 0) abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t flags = data[0];
  data++;
  size--;
  std::string config = next_part(data, size);
  std::string id = next_part(data, size);
  std::string kinds = next_part(data, size);
  write_or_remove("/fconfig/dvb_hardware_config.txt", true, config);
  write_or_remove("/fconfig/dvb_hardware_id.txt", (flags & 1) != 0, id);
  write_or_remove("/config/supported_dvb_kinds.txt", (flags & 2) != 0, kinds);

  chansweep::dvb_config_reset();
  const int count = dvb_config_get_num_tuner_configs();
  if (count < 0 || ((flags & 1) != 0 && count > 1)) abort();
  for (int i = 0; i < count; i++) {
    const dvb_ts_tuner_config *c = dvb_config_get_tuner_config_by_ndx(i);
    const dvb_ts_tuner_metadata *metadata = dvb_ts_tuner_get_metadata_by_hardware_id(c->hardware_id);
    if (metadata == nullptr || (c->spi_type != 0 && c->spi_type != 1)) abort();
    check_kinds(c, metadata);
  }
  if (dvb_config_get_tuner_config_by_ndx(count) != nullptr) abort();
  if ((dvb_config_get_default_tuner_config() != nullptr) != (count > 0)) abort();
  if ((dvb_config_get_alternative_tuner_config() != nullptr) != (count > 1)) abort();
  for (int kind = 0; kind < 5; kind++) dvb_ts_tuner_get_metadata_for_kind(kind);
  embedded_dvbt_is_supported();
  embedded_dvbc_is_supported();
  embedded_dvbs_is_supported();
  return 0;
}
