// The screen loop: every screen returns the one that comes next, and the loop runs them, so a
// session of any length runs in constant stack.
#pragma once

#include "console/navigation.h"

namespace quendavor {

// Runs one screen and returns the next.
screen show(screen current);

// Runs screens from first until one leads to the exit, then runs close.
void run_session(screen first);

}  // namespace quendavor
