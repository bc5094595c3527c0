// The console primitives every screen is built from: printing, clearing, colours, the pause,
// and reading answers as blank-separated tokens. They all work on one console object, which
// owns the streams, what the terminal can show, the answers read ahead, the colour state,
// echo control and the pause; the program makes one for the real terminal, and a test makes
// its own over string streams to run whole dialogues.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "console/navigation.h"
#include "console/token_reader.h"
#include "records/records.h"

namespace quendavor {

// How clearing, colours, the shade block and stored text are written; decided once at
// start-up.
struct terminal_mode {
  bool escapes = false;    // clear with ANSI escapes (an interactive terminal)
  bool colours = false;    // set colours with SGR escapes
  bool utf8 = false;       // write the shade block as U+2593 rather than the byte 0xB2
  bool safe_text = false;  // standard output is a terminal (whatever TERM says): stored text
                           // is shown with '?' for each byte that would drive it
};

// Turns the echo of typed keys off while the password is typed, and on again.
class password_echo {
 public:
  virtual ~password_echo() = default;
  virtual void off() = 0;
  virtual void on() = 0;
};

class console {
 public:
  // A plain console (no terminal escapes) over in, out and err, which pauses by sleeping.
  console(std::istream& in, std::ostream& out, std::ostream& err);
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  terminal_mode mode;
  double delay_ns_per_count = 1;
  // Waits for a pause of count counts; the default sleeps count * delay_ns_per_count ns.
  std::function<void(int count)> pause;
  // Null where input is not a terminal.
  password_echo* echo = nullptr;

  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }
  token_reader& input() { return input_; }
  // Whether set_colours changed the terminal's colours, so the end puts them back.
  bool colours_set = false;

 private:
  std::ostream& out_;
  std::ostream& err_;
  token_reader input_;
};

// The console the screens use. use_console makes c that console; c must outlive its use.
// Before any, one on the standard streams.
console& current_console();
void use_console(console& c);

inline constexpr int short_pause_count = 100000000;
inline constexpr int long_pause_count = 1000000000;

// Writes text exactly as it stands.
void print(std::string_view text);
// Writes text followed by one newline.
void print_line(std::string_view text);
// Writes text with every byte 0xB2 shown as the shade block of the terminal's character set.
void print_banner(std::string_view text);
// stored (a field of a record) as standard output shows it: as stored through a pipe or into
// a file; on a terminal with '?' for each byte that would drive it (console/shown_text.h).
// Returns stored itself or room, filled; cheap when nothing is to change.
std::string_view shown(std::string_view stored, std::string& room);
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
// The same line, started on a line of its own: for a warning that follows text of standard
// output's that ends without a newline, so the two never share a line on a terminal.
void warn_on_new_line(std::string_view message);

// Each ask_ function prints prompt and reads the next answer into target. A token that is not
// an answer of the kind asked is dropped and the prompt printed again; target changes only
// when an answer is read. All return false at end of input, with target unchanged.
[[nodiscard]] bool ask_integer(std::string_view prompt, int& target);
[[nodiscard]] bool ask_real(std::string_view prompt, float& target);
[[nodiscard]] bool ask_real(std::string_view prompt, double& target);
[[nodiscard]] bool ask_date(std::string_view prompt, record_date& target);
// A word longer than limit bytes, or one holding a control character (a byte below 0x20 or
// 0x7F; where the character set is UTF-8 also U+0080 to U+009F), is refused with a message on
// standard error.
[[nodiscard]] bool ask_word(std::string_view prompt, std::string& target, std::size_t limit);
// Reads the password without echo on a terminal; keeps at most limit + 1 bytes of it, so a
// longer word is known to be longer.
[[nodiscard]] bool ask_password(std::string_view prompt, std::string& target, std::size_t limit);

// The main menu: shows the seven choices and returns the screen chosen.
screen menu();
// Prints the four newlines and the closing line; nothing is printed after it.
void close();

}  // namespace quendavor
