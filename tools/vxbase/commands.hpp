// Subcommands of the vxbase tool. Each takes the arguments after its own name
// and returns the process exit status: 0 success, 1 failure, 2 usage error.
#pragma once

namespace vx::tool {

// Prints "vxbase: MESSAGE" on stderr and returns 2.
int usage_error(const char* message);

int cmd_version(int argc, char** argv);
int cmd_db(int argc, char** argv);
// vxbase db shell (cmd_db_shell.cpp), dispatched by cmd_db.
int db_shell(int argc, char** argv);
int cmd_hashgen(int argc, char** argv);
int cmd_token(int argc, char** argv);
int cmd_uu(int argc, char** argv);
int cmd_rmsd(int argc, char** argv);
int cmd_mesh(int argc, char** argv);
int cmd_draw(int argc, char** argv);
int cmd_fp(int argc, char** argv);

}  // namespace vx::tool
