// The ask_ functions: a prompt, a read, and the prompt again for a token that is no answer.
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/shown_text.h"

namespace quendavor {
namespace {

// The loop shared by the number and date prompts. T follows from target, so each caller's lambda
// gets the right type, and read must touch target only when it returns value.
template <typename T, typename Read>
bool ask(std::string_view prompt, T& target, Read read) {
  for (;;) {
    print(prompt);
    // A prompt has no newline at its end, so without the flush it could stay in the buffer while
    // the program waits for input.
    flush_output();
    switch (read(current_console().input(), target)) {
      case read_outcome::value:
        return true;
      case read_outcome::end_of_input:
        return false;
      case read_outcome::not_a_number:
        // Leaves the switch only; the for loop then prints the prompt again.
        break;
    }
  }
}

}  // namespace

bool ask_integer(std::string_view prompt, int& target) {
  return ask(prompt, target, [](token_reader& in, int& t) { return in.read_integer(t); });
}

bool ask_real(std::string_view prompt, float& target) {
  return ask(prompt, target, [](token_reader& in, float& t) { return in.read_real(t); });
}

bool ask_real(std::string_view prompt, double& target) {
  return ask(prompt, target, [](token_reader& in, double& t) { return in.read_real(t); });
}

bool ask_date(std::string_view prompt, record_date& target) {
  return ask(prompt, target, [](token_reader& in, record_date& t) { return in.read_date(t); });
}

bool ask_word(std::string_view prompt, std::string& target, std::size_t limit) {
  // Tokens are read into a local string so that target keeps its old value through refusals and
  // end of input.
  std::string word;
  for (;;) {
    print(prompt);
    flush_output();
    std::size_t length = 0;
    if (!current_console().input().read_word(word, limit, length)) return false;
    if (length > limit) {
      warn("that is " + std::to_string(length) + " bytes long; at most " + std::to_string(limit) +
           " are kept here, please type it again");
      continue;
    }
    std::size_t control = first_control_character(word, current_console().mode.utf8);
    if (control == std::string::npos) {
      target = word;
      return true;
    }
    // The cast keeps bytes from 0x80 up positive where char is signed; the comparison and the
    // hexadecimal output below rely on that.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(word[i]); };
    char which[16];
    if (byte(control) < 0x80) {
      std::snprintf(which, sizeof which, "byte 0x%02X", byte(control));
    } else {  // a C1 control, C2 80 to C2 9F
      // After C2 the second byte equals the code point, so C2 85 is reported as U+0085.
      std::snprintf(which, sizeof which, "U+%04X", byte(control + 1));
    }
    warn(std::string("that holds a control character (") + which +
         "), which is not kept here; please type it again");
  }
}

bool ask_password(std::string_view prompt, std::string& target, std::size_t limit) {
  console& c = current_console();
  // Echo goes off before the prompt shows, so nothing typed at once is echoed.
  if (c.echo != nullptr) c.echo->off();
  print(prompt);
  flush_output();
  std::size_t length = 0;
  bool read = c.input().read_word(target, limit + 1, length);
  // Runs whether or not a word was read, so end of input does not leave the terminal without echo.
  if (c.echo != nullptr) c.echo->on();
  return read;
}

}  // namespace quendavor
