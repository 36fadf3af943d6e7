/* utl_posix.h - POSIX-named functions for host code written against POSIX.
 *
 * Names the C library already defines are exported with the prefix vxp_ so that
 * they never replace the C library's own for the host process. Placeholders such
 * as vxp_kill do nothing and return -1; the library's own code relies on that. */
#ifndef UTL_POSIX_H
#define UTL_POSIX_H

#include "vx_api.h"

VX_BEGIN_DECLS

/* Placeholder: sends nothing, returns -1. */
VX_API int vxp_kill(int pid, int sig);

VX_END_DECLS

#endif
