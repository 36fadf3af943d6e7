#!/bin/bash
# The platform seam: only src/platform/ may include operating-system headers.
# Every other family calls the small helpers declared beside their
# implementation in src/platform/. Standard C and C++ headers are fine anywhere.
# Usage: check_platform_seam.sh SRC_DIR
set -u
src=${1:?usage: check_platform_seam.sh SRC_DIR}
[ -d "$src/platform" ] || { echo "no platform folder under $src" >&2; exit 2; }

# POSIX, Linux and GNU headers that are not part of standard C or C++.
forbidden='unistd\.h|fcntl\.h|sys/[^>]*|dirent\.h|termios\.h|termio\.h|pwd\.h|grp\.h|shadow\.h|spawn\.h|poll\.h|pthread\.h|sched\.h|semaphore\.h|mqueue\.h|aio\.h|dlfcn\.h|link\.h|elf\.h|netdb\.h|arpa/[^>]*|net/[^>]*|netinet/[^>]*|linux/[^>]*|asm/[^>]*|utime\.h|utmp\.h|glob\.h|fnmatch\.h|wordexp\.h|libgen\.h|ftw\.h|fts\.h|regex\.h|syslog\.h|strings\.h|execinfo\.h|malloc\.h|crypt\.h|curses\.h|ncurses\.h|term\.h|langinfo\.h|iconv\.h|nl_types\.h|ucontext\.h|err\.h|error\.h|getopt\.h|paths\.h|mntent\.h|ifaddrs\.h|resolv\.h'

files=$(find "$src" -path "$src/platform" -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
[ -n "$files" ] || { echo "no sources found under $src" >&2; exit 2; }

status=0
while IFS= read -r f; do
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($forbidden)>" "$f")
  if [ -n "$hits" ]; then
    while IFS= read -r h; do echo "${f#$src/}:$h: operating-system header outside src/platform/"; done <<<"$hits"
    status=1
  fi
done <<<"$files"
[ $status -eq 0 ] && echo "platform seam holds: $(wc -l <<<"$files") files outside src/platform/ include no operating-system header"
exit $status
