/* The binary interface of a language driver: a shared object that gives a database its
 * collation. This header is the whole contract; a driver may be written in C or C++ and
 * includes only this file.
 *
 * File. The driver named NAME is the file "DbLangDriver.NAME" in the database's directory,
 * exactly that name with no further suffix (the driver name plays the part of the
 * extension; the data file records only NAME). The engine loads it with the full path, so
 * no library search path is consulted. The file must be a regular file owned by root or by
 * the user running the engine and writable by neither group nor others; any other file is
 * refused as if it were missing (engine error 138).
 *
 * Exports, with C linkage and exactly these signatures:
 *
 *   int32_t GetVersion(void);
 *     The interface version the driver implements. The engine accepts 600 and above
 *     (DB_LANG_DRIVER_MIN_VERSION); an older driver is refused with engine error 138.
 *
 *   int32_t CompareStrL(const char* a, int32_t a_length,
 *                       const char* b, int32_t b_length, uint32_t options);
 *     Compares two 8-bit strings in the Windows-1252 code page. Lengths are in bytes; the
 *     strings are not zero-terminated and may contain zero bytes.
 *
 *   int32_t CompareStrW(const char16_t* a, int32_t a_length,
 *                       const char16_t* b, int32_t b_length, uint32_t options);
 *     Compares two UTF-16 strings. Lengths are in code units; not zero-terminated.
 *
 * Both compare functions answer -1 when a sorts before b, 0 when they are equal and 1 when
 * a sorts after b. Option bits:
 *   bit 0 (DB_LANG_CASE_SENSITIVE): letter case counts; without it case is ignored;
 *   bit 1 (DB_LANG_PREFIX): when b ends with "*", the "*" is dropped and a is compared only
 *     over the length of what remains of b (a prefix test).
 * Other bits are zero. The functions are called from any engine thread, possibly from
 * several at once, so they must not keep state between calls.
 *
 * Acceptance test. After loading, the engine compares "a" with "b" through both functions
 * with no options; an answer below -1 means the driver does not follow this contract and is
 * refused with engine error 159.
 *
 * A driver's source defines DB_LANG_DRIVER_IMPLEMENTATION before including this header, so
 * that the compiler checks its definitions against the declarations below and exports them
 * with default visibility.
 */
#ifndef VIVEDUVOR_DB_LANG_DRIVER_ABI_H_
#define VIVEDUVOR_DB_LANG_DRIVER_ABI_H_

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#include <uchar.h>
#endif

#define DB_LANG_DRIVER_FILE_PREFIX "DbLangDriver."
#define DB_LANG_DRIVER_MIN_VERSION 600
#define DB_LANG_CASE_SENSITIVE 1u
#define DB_LANG_PREFIX 2u

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*DbLangGetVersionFunction)(void);
typedef int32_t (*DbLangCompareStrLFunction)(const char* a, int32_t a_length, const char* b,
                                             int32_t b_length, uint32_t options);
typedef int32_t (*DbLangCompareStrWFunction)(const char16_t* a, int32_t a_length,
                                             const char16_t* b, int32_t b_length,
                                             uint32_t options);

#ifdef DB_LANG_DRIVER_IMPLEMENTATION
#define DB_LANG_EXPORT __attribute__((visibility("default")))
DB_LANG_EXPORT int32_t GetVersion(void);
DB_LANG_EXPORT int32_t CompareStrL(const char* a, int32_t a_length, const char* b,
                                   int32_t b_length, uint32_t options);
DB_LANG_EXPORT int32_t CompareStrW(const char16_t* a, int32_t a_length, const char16_t* b,
                                   int32_t b_length, uint32_t options);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VIVEDUVOR_DB_LANG_DRIVER_ABI_H_
