/* utl_posix.h - POSIX-named functions for host code written against POSIX.
 *
 * Directory reading, option scanning, environment setting, path names, user and
 * host names, waiting and sleeping, path functions that hand back paths with '/'
 * separators, and placeholders that stand for retired or Unix-only services and
 * return fixed values.
 *
 * Names the C library already defines are exported with the prefix vxp_ so that
 * they never replace the C library's own for the host process. Placeholders such
 * as vxp_kill do nothing and return -1; the library's own code relies on that.
 *
 * None of these functions makes error entries: failures show only in their
 * results. Results in process-wide buffers stay valid until the next call of the
 * same function; nothing here may be called from two threads at once. */
#ifndef UTL_POSIX_H
#define UTL_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* ---- option scanning state ---- */

/* Index of the argument last looked at: starts at 0 and is advanced before each
 * argument is examined, so the first argument examined is argv[1]. */
VX_API extern int vxp_optind;
/* Non-zero: unknown options are reported on standard error. Starts at 1. */
VX_API extern int vxp_opterr;
/* The argument of the option just returned (points into argv), or null. */
VX_API extern char *vxp_optarg;
/* The token found by vxp_getsubopt (points into the option text), or null. */
VX_API extern char *vxp_suboptarg;
/* The user name copied by vxp_cuserid and vxp_getpwuid. */
VX_API extern char username[256];
/* Zero at load time; nothing in the library reads or writes them. */
VX_API extern int handle_list_item;
VX_API extern int glob_quavel_exit;

/* ---- paths and environment ---- */

/* The working directory in buffer (size bytes); null when it does not fit. */
VX_API char *getcwd_mixed(char *buffer, int size);
/* A new C-heap block (release with free) holding the working directory; the
 * argument is not used. Null on failure. */
VX_API char *vxp_getwd(char *unused);
/* The absolute form of path in resolved (260 bytes): made absolute against the
 * working directory, "." and ".." removed, "//" squeezed; the path need not
 * exist. Null for a null or empty path or a result that does not fit. */
VX_API char *vxp_realpath(const char *path, char *resolved);
/* path in a process-wide 260-byte buffer when it names an existing file; null
 * otherwise or when it does not fit. */
VX_API char *longpath(const char *path);
/* A name that names no file yet: directory + '/' + prefix (null: "tmp") + six
 * characters, where the directory is the argument, else $TMPDIR, else "/tmp".
 * A new C-heap block (release with free); null on failure. */
VX_API char *tempnam_mixed(const char *directory, const char *prefix);
/* As tempnam_mixed("/tmp", null) whatever $TMPDIR holds, so the name always
 * fits, copied into buffer (at least 20 bytes; null: a process-wide buffer).
 * Returns the buffer, or null. */
VX_API char *tmpnam_mixed(char *buffer);
/* For PATH and HOME a copy of the value with '\' turned into '/' in a process-wide
 * 8192-byte buffer (null when it does not fit); for other names the value itself;
 * null when unset. */
VX_API char *getenv_mixed(const char *name);
/* The value, or the text "<unknown>" when unset. */
VX_API const char *UTL_GETENV(const char *name);
/* -1 for a null name or a name the environment refuses; 0 without change when
 * overwrite is 0 and the variable is set; otherwise 0 after setting it. A null
 * value removes the variable. */
VX_API int vxp_setenv(const char *name, const char *value, int overwrite);
/* Last component of path ('/' and '\' both separate), in a process-wide buffer;
 * "." for null or empty; a single separator is returned itself. */
VX_API char *vxp_basename(const char *path);
/* All but the last component, in a process-wide buffer; see vxp_basename. */
VX_API char *vxp_dirname(const char *path);
/* As strchr. */
VX_API char *vxp_index(const char *text, int character);

/* ---- directory reading ---- */

struct vxp_dirent {
  int d_namlen;       /* length of d_name */
  char d_name[256];   /* the entry's name */
};
typedef struct vxp_DIR vxp_DIR;

/* A stream over the entries of the directory path, or null when there is none.
 * "." and ".." are delivered like other entries. */
VX_API vxp_DIR *vxp_opendir(const char *path);
/* The next entry (kept in the stream, valid until the next call), or null at the
 * end and for a null stream. */
VX_API struct vxp_dirent *vxp_readdir(vxp_DIR *stream);
/* Ends the search and frees the stream; 0. */
VX_API int vxp_closedir(vxp_DIR *stream);

/* ---- users, hosts, counters ---- */

/* Record returned by vxp_getpwuid: the name points at username, pw_uid is 1. */
struct vxp_passwd {
  char *pw_name;
  int pw_uid;
};
/* username holding $USERNAME (empty when unset, cut to 255 characters). */
VX_API char *vxp_cuserid(char *unused);
VX_API struct vxp_passwd *vxp_getpwuid(int unused);
/* A new copy (release with UTL_DMEM_FREE, source "utl_user_id") of the name of the
 * effective / real user, at most 256 characters; "" when the system has none;
 * null only when the copy cannot be allocated. */
VX_API char *UTL_GET_EFFECTIVE_USERNAME(void);
VX_API char *UTL_GET_REAL_USERNAME(void);
/* 1 when the host name was stored in buffer (size bytes) and is not empty, else 0. */
VX_API int utl_gethostname(char *buffer, int size);
/* The host name (at most 63 characters), looked up on the first call and kept. */
VX_API const char *UTL_HOSTNAME(void);
/* 1, 2, 3, ... */
VX_API int UTL_GEN_APP_ID(void);

/* ---- options ---- */

/* One option character per argument: the character, 0 for one not in optstring
 * (with "getopt(): unknown option -%c\n" on stderr when vxp_opterr is set), -1 at
 * the end or at an argument that does not start with '-'. */
VX_API int vxp_getopt(int argc, char *const argv[], const char *optstring);

/* A long option: has_arg 0 none, 1 required, 2 optional. */
struct vxp_option {
  const char *name;
  int has_arg;
  int *flag;
  int val;
};
/* Options given with "-" or "--"; a text of one character is scanned as by
 * vxp_getopt. A matched long option stores its index through longindex and
 * returns val, or stores val through flag and returns 0. 63 ('?') when nothing
 * matches. */
VX_API int vxp_getopt_long_only(int argc, char *const argv[], const char *optstring,
                                const struct vxp_option *longopts, int *longindex);
/* Cuts the next token of *optionp (separated by commas, blanks or tabs, "name=value"
 * for a value) in place, advances *optionp and returns the token's index in the
 * null-terminated tokens array, or -1. */
VX_API int vxp_getsubopt(char **optionp, char *const *tokens, char **valuep);

/* ---- processes and time ---- */

VX_API int vxp_wait(int *status);
VX_API int vxp_waitpid(int pid, int *status);
VX_API void vxp_sleep(unsigned int seconds);
/* Four 32-bit fields. */
struct vxp_tms {
  int32_t tms_utime;   /* milliseconds since the first call */
  int32_t tms_stime;   /* processor time used, in clock ticks */
  int32_t tms_cutime;  /* 0 */
  int32_t tms_cstime;  /* 0 */
};
/* Fills buffer; 1. */
VX_API int vxp_times(struct vxp_tms *buffer);
typedef void (*vxp_sighandler)(int);
/* Installs handler with signal(); returns the previous handler. */
VX_API vxp_sighandler vxp_sigset(int signal, vxp_sighandler handler);

/* ---- text ---- */

/* Change text in place; 0. */
VX_API int uppercase(char *text);
VX_API int lowercase(char *text);
/* Returns default_text. */
VX_API const char *gettxt(const char *message_id, const char *default_text);
/* x truncated toward zero through a 32-bit integer; -2147483648 outside its range. */
VX_API double vxp_trunc(double x);

/* ---- placeholders ---- */

/* Do nothing. */
VX_API void vxp_sync(void);
VX_API void vxp_fsync(int descriptor);
VX_API void UTL_FILE_FREE_FILES(void);
VX_API void UTL_SETEUID(void);
/* Return 0 (null). */
VX_API void *vxp_sbrk(intptr_t increment);
VX_API char *vxp_tgetstr(const char *id, char **area);
VX_API int UTL_FILE_IS_FORTRAN(void);
/* Return 1. */
VX_API int vxp_getuid(void);
VX_API int vxp_geteuid(void);
VX_API int vxp_seteuid(int uid);
VX_API int UTL_DYA_ADD(void);
VX_API int UTL_FILE_CONVERT(void);
VX_API int UTL_SWAP_LITTLE_ENDIAN(void);
VX_API int ZYM_UDB_CLOSE(void);
VX_API int KELD_CLOSE_EVERYTHING(void);
VX_API int SHELL_MODE_IS_ACTIVE(void);
/* Return -1 and do nothing: no signal is sent, no alarm requested. */
VX_API int vxp_kill(int pid, int sig);
VX_API int vxp_alarm(unsigned int seconds);
VX_API int vxp_pause(void);
VX_API int vxp_link(const char *existing, const char *new_name);
VX_API int vxp_sighold(int signal);
VX_API int vxp_sigrelse(int signal);
VX_API int vxp_tcgetattr(int descriptor, void *attributes);
VX_API int vxp_tcsetattr(int descriptor, int when, const void *attributes);
VX_API int vxp_tgetent(char *buffer, const char *name);
VX_API int vxp_tgetnum(const char *id);

VX_END_DECLS

#endif
