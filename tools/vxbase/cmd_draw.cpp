// vxbase draw: placeholder until the drawing is in.
#include "commands.hpp"
namespace vxtool {
int cmd_draw(int, char**) { return usage_error("draw: not built yet"); }
}  // namespace vxtool
