// The real terminal: what standard output can show, echo while the password is typed, and
// putting the terminal back however the program ends.
#pragma once

#include "console/console.h"

namespace quendavor {

// Escapes only for an interactive terminal whose TERM is set and not "dumb"; colours only
// there and when NO_COLOR is unset or empty; the shade block in UTF-8 where the locale's
// character set is UTF-8. Takes LC_CTYPE, and nothing else, from the environment.
terminal_mode detect_terminal();

// Where standard input is a terminal, sets console.echo_off and console.echo_on so the
// password is typed unseen.
void control_password_echo();

// On SIGINT, SIGTERM, SIGHUP and SIGQUIT: restores echo and colours, removes an unfinished
// new.dat, then ends the program by the same signal.
void restore_terminal_on_signals();

}  // namespace quendavor
