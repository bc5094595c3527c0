/*
 * Asks where to go after an operation has finished or found no record, and turns the number typed
 * into the next screen. Each function picks its operation's row from a table and loops until an
 * answer settles the matter; the rows hold the wording and the differences in clearing and
 * refusing. The screen is returned to the caller, not run here, and end of input means the exit.
 */
#include "console/navigation.h"

#include <string_view>

#include "console/console.h"
#include "records/records.h"

namespace quendavor {
namespace {

struct go_on_member {
  screen operation;
  std::string_view text;
  bool other_asks_again;  // otherwise any answer but 1 leads to the exit
};

constexpr go_on_member go_on_members[] = {
    {screen::new_accounts, "\n\n\n\t\tEnter 1 to go to the main menu and 0 to exit:", true},
    {screen::view_list, "\n\nEnter 1 to go to the main menu and 0 to exit:", true},
    {screen::see, "\nEnter 1 to go to the main menu and 0 to exit:", false},
    {screen::update, "\n\n\nEnter 1 to go to the main menu and 0 to exit:", false},
    {screen::transact, "\nEnter 1 to go to the main menu and 0 to exit:", false},
    {screen::deleted, "\nEnter 1 to go to the main menu and 0 to exit:", false},
};

struct not_found_member {
  screen operation;
  // When false, the message appears below what the operation has already printed.
  bool clear_first;
  std::string_view message;
  std::string_view text;
  bool clear_after_reading;
  std::string_view invalid;
};

constexpr std::string_view try_again_text =
    "\nEnter 0 to try again,1 to return to main menu and 2 to exit:";

constexpr not_found_member not_found_members[] = {
    {screen::see, true, "\nRecord not found!!\a\a\a", try_again_text, true, "\nInvalid!\a"},
    {screen::update, true, "\nRecord not found!!\a\a\a", try_again_text, true, "\nInvalid!\a"},
    {screen::transact, false, "\n\nRecord not found!!",
     "\n\n\nEnter 0 to try again,1 to return to main menu and 2 to exit:", true, "\nInvalid!"},
    {screen::deleted, false, "\nRecord not found!!\a\a\a", try_again_text, false, "\nInvalid!\a"},
};

// The result refers into a table that lasts as long as the program, so callers may keep the
// reference.
template <typename Member, std::size_t n>
const Member& member_of(const Member (&members)[n], screen operation) {
  for (const Member& member : members) {
    if (member.operation == operation) return member;
  }
  return members[0];  // every operation that asks has a member; see the tests
}

}  // namespace

screen go_on(screen operation) {
  const go_on_member& member = member_of(go_on_members, operation);
  for (;;) {
    if (!ask_integer(member.text, exits)) return screen::exit;
    clear_screen();
    if (exits == 1) return screen::menu;
    // An answer of 5 therefore ends the session after see, but after view_list it prints Invalid!
    // and asks again.
    if (exits == 0 || !member.other_asks_again) return screen::exit;
    print("\nInvalid!\a");
  }
}

screen not_found(screen operation) {
  const not_found_member& member = member_of(not_found_members, operation);
  if (member.clear_first) clear_screen();
  print(member.message);
  // The message stands outside the loop, so a refused answer repeats only the question.
  for (;;) {
    if (!ask_integer(member.text, exits)) return screen::exit;
    if (member.clear_after_reading) clear_screen();
    switch (exits) {
      case 0:
        // Handing back the same screen is what starts the operation over.
        return operation;
      case 1:
        return screen::menu;
      case 2:
        return screen::exit;
      default:
        print(member.invalid);
    }
  }
}

}  // namespace quendavor
