// The main menu, the closing line, and the go-on and not-found prompts of every operation.
#include <gtest/gtest.h>

#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

class NavigationTest : public dialogue_test {};

struct menu_case {
  const char* name;
  std::string typed;
  std::string shown;
};

// 8, 0 and -1 are each refused by drawing the whole menu again, so with the final 7 four menus are
// expected. A token that is no number repeats just menu_choices. 12abc does both, 12 being out of
// range and abc no number.
const menu_case menu_cases[] = {
    {"7 ends the run on a cleared screen", "7", main_menu + "\f" + closing},
    {"a choice outside 1 to 7 shows the menu again", "8 0 -1 7",
     main_menu + "\f" + main_menu + "\f" + main_menu + "\f" + main_menu + "\f" + closing},
    {"a token that is no number asks for the choice again", "x 7",
     main_menu + menu_choices + "\f" + closing},
    {"12abc takes 12, and abc is dropped at the next menu", "12abc 7",
     main_menu + "\f" + main_menu + menu_choices + "\f" + closing},
    {"end of input at the menu", "", main_menu + closing},
    {"the rest of the line answers the next prompt", "3 101 2",
     main_menu +
         "\fEnter the account no. of the Client:\n\nRecord not found!!\n\n\nEnter 0 to try "
         "again,1 to return to main menu and 2 to exit:\f" +
         closing},
    {"after returning to the menu, 7 ends the run at once", "6 1 7",
     main_menu +
         "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\f\nNO RECORDS!!\n\n\nEnter 1 to go "
         "to the main menu and 0 to exit:\f" +
         main_menu + "\f" + closing},
};

TEST_F(NavigationTest, MainMenu) {
  for (const menu_case& c : menu_cases) {
    EXPECT_EQ(run_session_from(screen::menu, c.typed), c.shown) << c.name;
  }
}

// What one answer at a closing prompt leads to: a screen, or "again": the invalid message
// and the prompt once more.
enum class outcome { menu, exit, try_again, again };

// One prompt as one operation shows it, with the outcome of each answer tried. The invalid text is
// empty in rows where no answer leads to again, since it is not used there.
struct member_case {
  screen operation;
  std::string before_prompt;  // shown once, before the first prompt
  std::string prompt;
  std::string after_answer;  // shown after each answer is read
  std::string invalid;
  outcome on_1, on_0, on_2, on_5, on_9;
};

const std::string menu_or_exit = "\nEnter 1 to go to the main menu and 0 to exit:";
const std::string try_again_text = "\nEnter 0 to try again,1 to return to main menu and 2 to exit:";
const std::string not_found_bells = "\nRecord not found!!\a\a\a";
using enum outcome;

// New accounts and the list accept 1 and 0 and ask again on 2, 5 and 9. The other four rows exit
// on every number tried but 1.
const member_case go_on_members[] = {
    {screen::new_accounts, "", "\n\n\n\t\tEnter 1 to go to the main menu and 0 to exit:", "\f",
     "\nInvalid!\a", menu, exit, again, again, again},
    {screen::view_list, "", "\n\nEnter 1 to go to the main menu and 0 to exit:", "\f",
     "\nInvalid!\a", menu, exit, again, again, again},
    {screen::see, "", menu_or_exit, "\f", "", menu, exit, exit, exit, exit},
    {screen::update, "", "\n\n\nEnter 1 to go to the main menu and 0 to exit:", "\f", "", menu,
     exit, exit, exit, exit},
    {screen::transact, "", menu_or_exit, "\f", "", menu, exit, exit, exit, exit},
    {screen::deleted, "", menu_or_exit, "\f", "", menu, exit, exit, exit, exit},
};

// Here 0 runs the operation again and 2 exits, unlike the go-on prompts, where 0 exits. The rows
// differ in small ways that the comparison holds to: transact starts without a form feed and its
// texts ring no bell, and deleted has no form feed before or after.
const member_case not_found_members[] = {
    {screen::see, "\f" + not_found_bells, try_again_text, "\f", "\nInvalid!\a", menu, try_again,
     exit, again, again},
    {screen::update, "\f" + not_found_bells, try_again_text, "\f", "\nInvalid!\a", menu, try_again,
     exit, again, again},
    {screen::transact, "\n\nRecord not found!!",
     "\n\n\nEnter 0 to try again,1 to return to main menu and 2 to exit:", "\f", "\nInvalid!", menu,
     try_again, exit, again, again},
    {screen::deleted, not_found_bells, try_again_text, "", "\nInvalid!\a", menu, try_again, exit,
     again, again},
};

class PromptTest : public dialogue_test {
 protected:
  // Answers prompt's member with each of 1, 0, 2, 5 and 9; where one asks again, 1 follows.
  void expect_member(const member_case& m, screen (*prompt)(screen)) {
    const std::pair<const char*, outcome> answers[] = {
        {"1", m.on_1}, {"0", m.on_0}, {"2", m.on_2}, {"5", m.on_5}, {"9", m.on_9}};
    for (const auto& [answer, result] : answers) {
      std::string shown = m.before_prompt + m.prompt + m.after_answer;
      // An answer of 5 at the new accounts prompt is typed as "5 1" and shows prompt, form feed,
      // invalid text, prompt, form feed. The text before the first prompt is not repeated.
      if (result == again) shown += m.invalid + m.prompt + m.after_answer;
      // Both menu and again end at the menu, because the 1 typed after a refused answer leads
      // there.
      screen expected = result == exit        ? screen::exit
                        : result == try_again ? m.operation
                                              : screen::menu;
      screen next;
      std::string typed = std::string(answer) + (result == again ? " 1" : "");
      EXPECT_EQ(run([&] { return prompt(m.operation); }, typed, &next), shown)
          << "operation " << static_cast<int>(m.operation) << ", answer " << answer;
      EXPECT_EQ(next, expected) << "operation " << static_cast<int>(m.operation) << ", answer "
                                << answer;
    }
  }
};

TEST_F(PromptTest, EveryGoOnMemberAnswersAsItsRuleSays) {
  for (const member_case& m : go_on_members) expect_member(m, go_on);
}

TEST_F(PromptTest, EveryNotFoundMemberAnswersAsItsRuleSays) {
  for (const member_case& m : not_found_members) {
    expect_member(m, not_found);
  }
}

// The x is dropped and the prompt repeated with neither the invalid text nor a form feed between.
// The form feed comes once, after the number that is accepted.
TEST_F(PromptTest, ATokenThatIsNoNumberAsksAgainWithoutTheMessage) {
  screen next;
  EXPECT_EQ(run([] { return go_on(screen::see); }, "x 1", &next),
            menu_or_exit + menu_or_exit + "\f");
  EXPECT_EQ(run([] { return not_found(screen::see); }, "x 2", &next),
            "\f" + not_found_bells + try_again_text + try_again_text + "\f");
  EXPECT_EQ(run([] { return not_found(screen::deleted); }, "", &next),
            not_found_bells + try_again_text);
  // This checks the third call, the last to set next: end of input at the prompt counts as exit.
  EXPECT_EQ(next, screen::exit);
}

TEST_F(NavigationTest, TryAgainRunsTheOperationFromItsFirstQuestion) {
  // Each attempt takes three answers: 1 to search by number, 5 as a number that is not found, then
  // 0 to try again or, the second time, 2 to exit.
  std::string shown = run_session_from(screen::see, "1 5 0 1 5 2");
  std::string attempt =
      "Do you want to check by\n1.Account no\n2.Name\nEnter your choice:Enter the account "
      "number:\f\nRecord not found!!\a\a\a" +
      try_again_text + "\f";
  EXPECT_EQ(shown, attempt + attempt + closing);
}

}  // namespace
}  // namespace quendavor::testing

namespace quendavor::testing {
namespace {

// Each 8 is refused and leads back to the menu. If that were done by a nested call, the stack
// would be 100000 calls deep by the end.
TEST_F(NavigationTest, ALongSessionRunsInConstantStack) {
  std::string typed;
  for (int i = 0; i < 100000; ++i) typed += "8 ";
  std::string shown = run_session_from(screen::menu, typed + "7");
  // There are 100000 menus for the 8s and one for the 7, each followed by a form feed of one byte,
  // and then the closing line.
  EXPECT_EQ(shown.size(), 100001 * (main_menu.size() + 1) + closing.size());
}

}  // namespace
}  // namespace quendavor::testing
