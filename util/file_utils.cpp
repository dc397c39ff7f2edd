// File helpers: marker-file tests, small whole-file reads, and the root prefix of fixed paths.
#include "util/file_utils.h"
#include "util/file_utils.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace chansweep {

// Prefixes fixed paths with the folder in CHANSWEEP_ROOT, reads whole files up to a limit and
// opens fixed files for writing. The two C++ readers leave text empty on failure and put into why
// a phrase that can follow the path in a message. open_fixed_for_writing adds the prefix itself,
// while the readers take the path as given. The C functions report failure by their return value
// alone.
std::string root_path(std::string_view fixed_path) {
  const char *root = getenv("CHANSWEEP_ROOT");
  std::string path;
  if (root != nullptr && root[0] != '\0') {
    path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  // A root of "/srv/box/" has lost its trailing slash by now, so "/tmp/a" becomes
  // "/srv/box/tmp/a".
  path.append(fixed_path);
  return path;
}

bool read_named_file(const std::string &path, size_t limit, std::string &text, std::string &why) {
  text.clear();
  FILE *file = fopen64(path.c_str(), "rb");
  if (file == nullptr) {
    why = strerror(errno);
    return false;
  }
  struct stat info;
  // Opening a directory for reading can succeed and fail only at the first read, so it is
  // recognised here.
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    why = "is a directory";
    return false;
  }
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const size_t n = fread(chunk, 1, sizeof chunk, file);
    // fread returns 0 both at the end and on an error; ferror separates them.
    if (n == 0) {
      if (ferror(file)) {
        why = strerror(errno);
        ok = false;
      }
      break;
    }
    // text never exceeds limit, so the subtraction cannot wrap, whereas a sum could. With a limit
    // of 100000, 34464 bytes remain after a full first chunk; a file of exactly the limit passes.
    if (n > limit - text.size()) {
      why = "is larger than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    text.append(chunk, n);
  }
  fclose(file);
  if (!ok) text.clear();
  return ok;
}

bool read_fixed_file(const std::string &path, size_t limit, std::string &text, std::string &why) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is then checked on
  // the open descriptor, so it is that of the file being read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    why = "is not a regular file";
    return false;
  }
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A signal arriving before any data is no failure; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - text.size()) {
      why = "is larger than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) text.clear();
  return ok;
}

int open_fixed_for_writing(std::string_view fixed_path, bool exclusive, std::string &why) {
  const std::string root = root_path("");
  std::vector<std::string> parts;
  for (size_t at = 0; at < fixed_path.size();) {
    const size_t end = std::min(fixed_path.find('/', at), fixed_path.size());
    // Empty parts are skipped, so "/tmp//a" yields "tmp" and "a".
    if (end > at) parts.emplace_back(fixed_path.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() < 2) {
    why = "is not below a system folder";
    return -1;
  }
  const std::string system_folder = (root.empty() ? "" : root) + "/" + parts[0];
  // This first folder may be a link, unlike the ones below it, which are opened with O_NOFOLLOW.
  int dir = open(system_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 1; dir >= 0 && i + 1 < parts.size(); i++) {
    // Each folder is opened relative to the one before, so the path is not resolved again from the
    // top.
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      close(dir);
      why = "is a link or not a folder";
      return -1;
    }
    close(dir);
    // A failed open makes dir negative, which ends the loop and is reported below.
    dir = next;
  }
  if (dir < 0) {
    why = strerror(errno);
    return -1;
  }
  // O_TRUNC is left out because the file may be emptied only after its type is known.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  const int fd = openat(dir, parts.back().c_str(), flags, 0644);
  // Saved because close may change errno; it is put back for the caller on failure.
  const int open_error = errno;
  close(dir);
  if (fd < 0) {
    // A link there fails with ELOOP; a FIFO without a reader with ENXIO.
    why = open_error == ELOOP ? "is a link" : open_error == ENXIO ? "is not a regular file" : strerror(open_error);
    errno = open_error;
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    why = "is not a regular file";
    return -1;
  }
  // An exclusive open has just created the file, so only an existing one needs emptying.
  if (!exclusive && ftruncate(fd, 0) != 0) {
    why = strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void for_each_text_line(std::string_view text, size_t limit,
                        const std::function<void(int number, std::string_view line)> &line,
                        const std::function<void(int number)> &too_long) {
  int number = 0;
  while (!text.empty()) {
    number++;
    const size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    // A final newline adds no empty line: "a\n\nb\n" gives 1 "a", 2 "" and 3 "b".
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    // The limit leaves out the line ending, and an overlong line still uses up its number.
    if (current.size() > limit) {
      too_long(number);
    } else {
      line(number, current);
    }
  }
}

}  // namespace chansweep

namespace {

// Opens read-only without blocking, so that a FIFO in place of a marker or configuration file
// cannot stall the program (fopen would wait for a writer).
int open_for_reading(const char *path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

extern "C" {

FILE *FS_fopen(const char *path, const char *mode) noexcept { return fopen64(path, mode); }

int FS_stat(const char *path, struct stat *info) noexcept { return stat(path, info) == 0 ? 0 : -1; }

int FS_lstat(const char *path, struct stat *info) noexcept { return lstat(path, info) == 0 ? 0 : -1; }

// Existence here means that the path can be opened for reading, so an unreadable file counts as
// absent.
int FS_path_exists(const char *path) noexcept {
  int fd = open_for_reading(path);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int FS_is_regular_file(const char *path) noexcept {
  struct stat info;
  return FS_stat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

char *FS_read_string(const char *path, size_t limit) noexcept {
  if (limit == SIZE_MAX) return nullptr;  // no room for the terminating NUL
  int fd = open_for_reading(path);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    // A failed fdopen does not take over the descriptor; after success fclose closes it too.
    close(fd);
    return nullptr;
  }
  // The full limit is allocated up front, whatever the file's size.
  char *text = static_cast<char *>(malloc(limit + 1));
  if (text == nullptr) {
    fclose(f);
    return nullptr;
  }
  size_t have = 0;
  // A longer file is cut at limit without an error, unlike in read_named_file.
  while (have < limit) {
    size_t n = fread(text + have, 1, limit - have, f);
    if (n == 0) {
      if (ferror(f)) {
        free(text);
        fclose(f);
        return nullptr;
      }
      break;
    }
    have += n;
  }
  fclose(f);
  text[have] = '\0';
  return text;
}

char *FS_read_string_unlimited(const char *path) noexcept {
  struct stat info;
  // lstat does not follow links, so a link gives NULL even when it leads to a regular file.
  if (FS_lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  if (static_cast<unsigned long long>(info.st_size) >= SIZE_MAX) return nullptr;
  // The size just read becomes the limit: an empty file gives an empty string, and bytes appended
  // since are left out.
  return FS_read_string(path, static_cast<size_t>(info.st_size));
}

}  // extern "C"
