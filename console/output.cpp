// Printing, clearing, colours and the pause.
#include <cmath>
#include <ctime>
#include <istream>
#include <ostream>

#include "console/console.h"

namespace quendavor {
namespace {

constexpr std::string_view clear_escapes = "\x1b[H\x1b[2J";
constexpr std::string_view form_feed = "\f";
constexpr std::string_view bright_white_on_black = "\x1b[40;97m";
constexpr std::string_view default_colours = "\x1b[0m";
constexpr std::string_view shade_utf8 = "\xe2\x96\x93";  // U+2593 DARK SHADE
constexpr char shade_byte = '\xb2';                      // the same block in code page 437

bool colours_changed = false;

void sleep_counts(int count) {
  double nanoseconds = count * console.delay_ns_per_count;
  if (!(nanoseconds > 0)) return;
  double seconds = std::floor(nanoseconds / 1e9);
  timespec wait{};
  wait.tv_sec = seconds > 1e9 ? static_cast<time_t>(1e9) : static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>(nanoseconds - seconds * 1e9);
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace

console_channels console;

void use_console(std::istream& in, std::ostream& out, std::ostream& err) {
  console.in = &in;
  console.out = &out;
  console.err = &err;
  console.mode = {};
  console.pause = sleep_counts;
  console.echo_off = nullptr;
  console.echo_on = nullptr;
  reset_console_input();
  colours_changed = false;
}

void print(std::string_view text) {
  console.out->write(text.data(), text.size());
}

void print_line(std::string_view text) {
  print(text);
  console.out->put('\n');
}

void print_banner(std::string_view text) {
  for (char c : text) {
    if (c == shade_byte && console.mode.utf8) {
      print(shade_utf8);
    } else {
      console.out->put(c);
    }
  }
}

void flush_output() {
  console.out->flush();
}

void clear_screen() {
  flush_output();
  print(console.mode.escapes ? clear_escapes : form_feed);
}

void set_colours() {
  if (!console.mode.colours) return;
  print(bright_white_on_black);
  colours_changed = true;
}

void reset_colours() {
  if (!colours_changed) return;
  print(default_colours);
  colours_changed = false;
}

void fordelay(int count) {
  flush_output();
  if (count <= 0) return;
  console.pause(count);
}

void warn(std::string_view message) {
  console.out->flush();
  *console.err << "quendavor: " << message << '\n';
  console.err->flush();
}

}  // namespace quendavor
