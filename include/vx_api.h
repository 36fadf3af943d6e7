/* vx_api.h - export and linkage macros shared by every libvxbase header.
 *
 * VX_API marks a function or data word as part of the library's interface: it is
 * the only way a name reaches the dynamic symbol table (everything else is built
 * with hidden visibility). VX_BEGIN_DECLS/VX_END_DECLS give C linkage to C++ callers. */
#ifndef VX_API_H
#define VX_API_H

#if defined(__GNUC__) || defined(__clang__)
#define VX_API __attribute__((visibility("default")))
#define VX_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VX_API
#define VX_PRINTF_LIKE(fmt, args)
#endif

#ifdef __cplusplus
#define VX_BEGIN_DECLS extern "C" {
#define VX_END_DECLS }
#else
#define VX_BEGIN_DECLS
#define VX_END_DECLS
#endif

#endif
