// Printing, clearing, colours and the pause.
#include <ostream>

#include "console/console.h"
#include "console/shown_text.h"
#include "console/terminal.h"

namespace quendavor {
namespace {

// The cursor goes home first because the erase that follows leaves it where it is.
constexpr std::string_view clear_escapes = "\x1b[H\x1b[2J";
constexpr std::string_view form_feed = "\f";
constexpr std::string_view bright_white_on_black = "\x1b[40;97m";
constexpr std::string_view default_colours = "\x1b[0m";
constexpr std::string_view shade_utf8 = "\xe2\x96\x93";  // U+2593 DARK SHADE
constexpr char shade_byte = '\xb2';                      // the same block in code page 437

std::ostream& out() {
  return current_console().out();
}

}  // namespace

void print(std::string_view text) {
  out().write(text.data(), static_cast<std::streamsize>(text.size()));
}

void print_line(std::string_view text) {
  print(text);
  out().put('\n');
}

// Works byte by byte, so text may hold 0xB2 only as the shade block: inside a UTF-8 character that
// byte would be replaced too.
void print_banner(std::string_view text) {
  bool utf8 = current_console().mode.utf8;
  for (char c : text) {
    if (c == shade_byte && utf8) {
      print(shade_utf8);
    } else {
      out().put(c);
    }
  }
}

// The result may point into room or stored, so both must stay alive and unchanged while it is
// used.
std::string_view shown(std::string_view stored, std::string& room) {
  const terminal_mode& mode = current_console().mode;
  if (!mode.safe_text) return stored;
  return shown_text(stored, {.terminal = true, .utf8 = mode.utf8}, room);
}

void flush_output() {
  out().flush();
}

void clear_screen() {
  flush_output();
  print(current_console().mode.escapes ? clear_escapes : form_feed);
}

// colours_set is raised only when the escape is really written, which keeps reset_colours from
// sending escapes to a terminal or file that never had colours.
void set_colours() {
  console& c = current_console();
  if (!c.mode.colours) return;
  print(bright_white_on_black);
  c.colours_set = true;
  terminal_colours_set(true);
}

void reset_colours() {
  console& c = current_console();
  if (!c.colours_set) return;
  print(default_colours);
  c.colours_set = false;
  terminal_colours_set(false);
}

// The flush comes before the count is tested, so a count of 0 still shows what was printed.
void fordelay(int count) {
  flush_output();
  if (count <= 0) return;
  current_console().pause(count);
}

// Standard output is flushed first, so earlier text appears before the warning when both streams
// share a terminal.
void warn(std::string_view message) {
  console& c = current_console();
  c.out().flush();
  c.err() << "quendavor: " << message << '\n';
  c.err().flush();
}

void warn_on_new_line(std::string_view message) {
  console& c = current_console();
  c.out().flush();
  c.err() << "\nquendavor: " << message << '\n';
  c.err().flush();
}

}  // namespace quendavor
