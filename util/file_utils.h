/* File helpers: marker files, small whole-file reads, large-file opens. */
#ifndef CHANSWEEP_UTIL_FILE_UTILS_H
#define CHANSWEEP_UTIL_FILE_UTILS_H

#include <stdio.h>
#include <sys/stat.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

CHANSWEEP_API FILE *FS_fopen(const char *path, const char *mode) CHANSWEEP_NOEXCEPT;
/* stat and lstat with large-file support; -1 on failure. */
CHANSWEEP_API int FS_stat(const char *path, struct stat *info) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int FS_lstat(const char *path, struct stat *info) CHANSWEEP_NOEXCEPT;
/* 1 when the file can be opened for reading, else 0. */
CHANSWEEP_API int FS_path_exists(const char *path) CHANSWEEP_NOEXCEPT;
/* 1 when stat succeeds (links followed) and the path is a regular file. */
CHANSWEEP_API int FS_is_regular_file(const char *path) CHANSWEEP_NOEXCEPT;
/* Heap text of at most limit bytes of the file's beginning plus a NUL, or NULL; the caller frees it. */
CHANSWEEP_API char *FS_read_string(const char *path, size_t limit) CHANSWEEP_NOEXCEPT;
/* The whole file when lstat names a regular file, else NULL; the caller frees it. */
CHANSWEEP_API char *FS_read_string_unlimited(const char *path) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
