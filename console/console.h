// The console primitives every screen is built from: printing, clearing, colours, the pause,
// and reading answers as blank-separated tokens. All of it goes through the process-wide
// `console` channels, so a test can run whole dialogues against string streams.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "console/navigation.h"
#include "records/records.h"

namespace quendavor {

// How clearing, colours and the shade block are written; decided once at start-up.
struct terminal_mode {
  bool escapes = false;  // clear with ANSI escapes (an interactive terminal)
  bool colours = false;  // set colours with SGR escapes
  bool utf8 = false;     // write the shade block as U+2593 rather than the byte 0xB2
};

// Where the console reads and writes. Set once before the first screen; tests set their own.
struct console_channels {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  terminal_mode mode;
  double delay_ns_per_count = 1;
  // Waits for a pause of count counts; the default sleeps count * delay_ns_per_count ns.
  void (*pause)(int count) = nullptr;
  // Turns echo off and back on around the password; null where input is not a terminal.
  void (*echo_off)() = nullptr;
  void (*echo_on)() = nullptr;
};

extern console_channels console;

// Points the console at in, out and err with a plain (non-terminal) mode and the sleeping
// pause; forgets any input read ahead from an earlier stream.
void use_console(std::istream& in, std::ostream& out, std::ostream& err);

// Forgets any input read ahead, so the next read starts from console.in as it stands.
void reset_console_input();

inline constexpr int short_pause_count = 100000000;
inline constexpr int long_pause_count = 1000000000;

// Writes text exactly as it stands.
void print(std::string_view text);
// Writes text followed by one newline.
void print_line(std::string_view text);
// Writes text with every byte 0xB2 shown as the shade block of the terminal's character set.
void print_banner(std::string_view text);
// Puts everything printed so far on the screen.
void flush_output();
// Empties the screen and puts the cursor at the top left (a form feed when not a terminal).
void clear_screen();
// Bright white text on black, where the terminal takes colours.
void set_colours();
// Puts the terminal's own colours back if set_colours changed them.
void reset_colours();
// Flushes, then waits count counts; a count of 0 or less returns at once.
void fordelay(int count);
// One line on standard error, prefixed with the program's name.
void warn(std::string_view message);

// Each ask_ function prints prompt and reads the next answer into target. A token that is not
// an answer of the kind asked is dropped and the prompt printed again; target changes only
// when an answer is read. All return false at end of input, with target unchanged.
bool ask_integer(std::string_view prompt, int& target);
bool ask_real(std::string_view prompt, float& target);
bool ask_real(std::string_view prompt, double& target);
bool ask_date(std::string_view prompt, record_date& target);
// A word longer than limit bytes is refused with a message on standard error.
bool ask_word(std::string_view prompt, std::string& target, std::size_t limit);
// Reads the password without echo on a terminal; keeps at most limit + 1 bytes of it, so a
// longer word is known to be longer.
bool ask_password(std::string_view prompt, std::string& target, std::size_t limit);

// The main menu: shows the seven choices and returns the screen chosen.
screen menu();
// Prints the four newlines and the closing line; nothing is printed after it.
void close();

}  // namespace quendavor
