// Build step: writes the ISO/IEC 8859 tables (parts 1-11 and 13-15) as C++ arrays, each byte's
// character as the build machine's C library converts it to UTF-8.
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The UTF-8 of one byte in the named table; empty when the converter rejects it.
std::string convert(iconv_t cd, unsigned byte) {
  char in = static_cast<char>(byte);
  char out[8];
  char *in_at = &in;
  char *out_at = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) || in_left != 0) return "";
  return std::string(out, out_at);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: iso8859_tables_gen OUTPUT.cpp\n", stderr);
    return 2;
  }
  std::string text =
      "// Generated at build time from the C library's ISO/IEC 8859 converters; do not edit.\n"
      "#include \"dvb/text/iso8859_tables.hpp\"\n\nnamespace chansweep {\nnamespace {\n\n";
  for (int part = 1; part <= 15; ++part) {
    if (part == 12) continue;
    const std::string name = "ISO-8859-" + std::to_string(part);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      fprintf(stderr, "iso8859_tables_gen: the C library has no converter for %s\n", name.c_str());
      return 1;
    }
    text += "constexpr Iso8859Table kPart" + std::to_string(part) + " = {{\n";
    for (unsigned byte = 0; byte < 256; ++byte) {
      const std::string utf8 = convert(cd, byte);
      if (utf8.size() > 3) {
        fprintf(stderr, "iso8859_tables_gen: %s byte 0x%02X is longer than 3 bytes in UTF-8\n", name.c_str(), byte);
        return 1;
      }
      char entry[48];
      snprintf(entry, sizeof entry, "{%zu, {", utf8.size());
      text += byte % 4 == 0 ? "    " : " ";
      text += entry;
      for (size_t i = 0; i < 3; ++i) {
        char b[12];
        snprintf(b, sizeof b, "%s'\\x%02X'", i == 0 ? "" : ", ", i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0u);
        text += b;
      }
      text += "}},";
      if (byte % 4 == 3) text += "\n";
    }
    text += "}};\n\n";
    iconv_close(cd);
  }
  text += "}  // namespace\n\nconst Iso8859Table *iso8859_table(int part) {\n  switch (part) {\n";
  for (int part = 1; part <= 15; ++part) {
    if (part == 12) continue;
    text += "    case " + std::to_string(part) + ": return &kPart" + std::to_string(part) + ";\n";
  }
  text += "    default: return nullptr;\n  }\n}\n\n}  // namespace chansweep\n";
  FILE *out = fopen(argv[1], "w");
  if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0) {
    fprintf(stderr, "iso8859_tables_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
