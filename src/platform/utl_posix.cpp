// POSIX-named functions and placeholders for host code written against POSIX.
#include "utl_posix.h"

// Sending signals is left to the host: the library's own fault reports call this
// and go on when it returns.
int vxp_kill(int, int) { return -1; }
