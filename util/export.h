/* Export and linkage macros shared by every exported header of libchansweep. */
#ifndef CHANSWEEP_UTIL_EXPORT_H
#define CHANSWEEP_UTIL_EXPORT_H

/* Marks a declaration that belongs to the library's exported C interface. */
#define CHANSWEEP_API __attribute__((visibility("default")))
/* Marks a declaration that the platform implements for the program: the SoC vendor's media SDK
   and register library, the tuner driver libraries, or their stand-ins. */
#define CHANSWEEP_PLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define CHANSWEEP_BEGIN_DECLS extern "C" {
#define CHANSWEEP_END_DECLS }
#define CHANSWEEP_NOEXCEPT noexcept
#else
#define CHANSWEEP_BEGIN_DECLS
#define CHANSWEEP_END_DECLS
#define CHANSWEEP_NOEXCEPT
#endif

#endif
