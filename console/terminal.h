// The real terminal: what standard output can show, echo while a password is typed, and
// putting the terminal back however the program ends or stops.
#pragma once

#include "console/console.h"
#include "console/shown_text.h"

namespace quendavor {

// Escapes only for an interactive terminal whose TERM is set and not "dumb"; colours only
// there and when NO_COLOR is unset or empty; the shade block in UTF-8 where the locale's
// character set is UTF-8; stored text made safe wherever standard output is a terminal. Takes
// LC_CTYPE, and nothing else, from the environment.
terminal_mode detect_terminal();

// How the stream on fd shows stored text: made safe where fd is a terminal (whatever TERM
// says), in the locale's character set. Takes LC_CTYPE, and nothing else, from the
// environment.
text_display text_display_of(int fd);

// Echo control of standard input, where it is a terminal (null otherwise). While echo is off,
// the signals below turn it back on, and Ctrl-Z leaves it on while the program is stopped.
password_echo* terminal_password_echo();

// Tells the signal handlers whether the terminal's colours are changed.
void terminal_colours_set(bool set);

// On SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE: restores echo and colours, calls cleanup
// (if not null; it must be safe in a signal handler), then ends the program by the same
// signal. On SIGTSTP (Ctrl-Z): echo back on while stopped, off again when continued.
void restore_terminal_on_signals(void (*cleanup)());

}  // namespace quendavor
