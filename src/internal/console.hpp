// The console's raw keyboard mode around programs run by the process layer.
//
// While the ASCII display terminal is active the terminal is in raw mode without
// echo. A child process started on the same terminal expects the user's own
// settings, so whoever runs one brackets it:
//
//   bool suspended = vx::term::console_suspend();   // before the child starts
//   ... run the child and wait for it ...
//   if (suspended) vx::term::console_resume();      // after it has ended
//
// Both are cheap no-ops when no raw mode is in force.
#pragma once

namespace vx::term {

// Puts the terminal's saved settings back when raw mode is on; true when it was
// (then console_resume belongs after the child).
bool console_suspend();
// Puts raw mode back after console_suspend; false when nothing was suspended or
// the terminal refuses the settings.
bool console_resume();

}  // namespace vx::term
