// Subcommands of the vxbase tool. Each takes the arguments after its own name
// and returns the process exit status: 0 success, 1 failure, 2 usage error.
#pragma once

namespace vx::tool {

// Prints "vxbase: MESSAGE" on stderr and returns 2.
int usage_error(const char* message);

int cmd_version(int argc, char** argv);
int cmd_hashgen(int argc, char** argv);

}  // namespace vx::tool

// BEGIN old tool namespace: cmd_db.cpp still defines its command in vxtool;
// tools/dev/rename-internal.sed turns this block into a plain declaration.
namespace vxtool {
using vx::tool::usage_error;
int cmd_db(int argc, char** argv);
}  // namespace vxtool
namespace vx::tool {
inline int cmd_db(int argc, char** argv) { return vxtool::cmd_db(argc, argv); }
}  // namespace vx::tool
// END old tool namespace
