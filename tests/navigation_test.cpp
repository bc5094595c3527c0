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

struct prompt_case {
  screen operation;
  std::string typed;
  std::string shown;
  screen next;
};

const std::string menu_or_exit = "\nEnter 1 to go to the main menu and 0 to exit:";
const std::string add_go_on = "\n\n\n\t\tEnter 1 to go to the main menu and 0 to exit:";
const std::string list_go_on = "\n\nEnter 1 to go to the main menu and 0 to exit:";
const std::string update_go_on = "\n\n\nEnter 1 to go to the main menu and 0 to exit:";

const prompt_case go_on_cases[] = {
    // new_accounts and view_list ask again after any answer but 1 and 0.
    {screen::new_accounts, "1", add_go_on + "\f", screen::menu},
    {screen::new_accounts, "0", add_go_on + "\f", screen::exit},
    {screen::new_accounts, "2 5 9 0",
     add_go_on + "\f\nInvalid!\a" + add_go_on + "\f\nInvalid!\a" + add_go_on + "\f\nInvalid!\a" +
         add_go_on + "\f",
     screen::exit},
    {screen::view_list, "1", list_go_on + "\f", screen::menu},
    {screen::view_list, "0", list_go_on + "\f", screen::exit},
    {screen::view_list, "5 1", list_go_on + "\f\nInvalid!\a" + list_go_on + "\f", screen::menu},
    // The others leave after any answer but 1.
    {screen::see, "1", menu_or_exit + "\f", screen::menu},
    {screen::see, "0", menu_or_exit + "\f", screen::exit},
    {screen::see, "5", menu_or_exit + "\f", screen::exit},
    {screen::update, "1", update_go_on + "\f", screen::menu},
    {screen::update, "9", update_go_on + "\f", screen::exit},
    {screen::transact, "1", menu_or_exit + "\f", screen::menu},
    {screen::transact, "2", menu_or_exit + "\f", screen::exit},
    {screen::deleted, "1", menu_or_exit + "\f", screen::menu},
    {screen::deleted, "5", menu_or_exit + "\f", screen::exit},
    // A token that is no number asks again at once; end of input leaves.
    {screen::see, "x 1", menu_or_exit + menu_or_exit + "\f", screen::menu},
    {screen::view_list, "", list_go_on, screen::exit},
};

TEST_F(NavigationTest, GoOnPrompts) {
  for (const prompt_case& c : go_on_cases) {
    screen next;
    EXPECT_EQ(run([&] { return go_on(c.operation); }, c.typed, &next), c.shown)
        << "operation " << static_cast<int>(c.operation) << ", typed " << c.typed;
    EXPECT_EQ(next, c.next) << "operation " << static_cast<int>(c.operation) << ", typed "
                            << c.typed;
  }
}

const std::string try_again = "\nEnter 0 to try again,1 to return to main menu and 2 to exit:";
const std::string try_again_transact =
    "\n\n\nEnter 0 to try again,1 to return to main menu and 2 to exit:";
const std::string not_found_bells = "\nRecord not found!!\a\a\a";

const prompt_case not_found_cases[] = {
    // see and update: cleared first, cleared after each answer, invalid with a bell.
    {screen::see, "0", "\f" + not_found_bells + try_again + "\f", screen::see},
    {screen::see, "1", "\f" + not_found_bells + try_again + "\f", screen::menu},
    {screen::see, "2", "\f" + not_found_bells + try_again + "\f", screen::exit},
    {screen::see, "5 9 1",
     "\f" + not_found_bells + try_again + "\f\nInvalid!\a" + try_again + "\f\nInvalid!\a" +
         try_again + "\f",
     screen::menu},
    {screen::update, "0", "\f" + not_found_bells + try_again + "\f", screen::update},
    {screen::update, "9 2",
     "\f" + not_found_bells + try_again + "\f\nInvalid!\a" + try_again + "\f", screen::exit},
    // transact: no clear first, its own texts, invalid without a bell.
    {screen::transact, "0", "\n\nRecord not found!!" + try_again_transact + "\f", screen::transact},
    {screen::transact, "5 1",
     "\n\nRecord not found!!" + try_again_transact + "\f\nInvalid!" + try_again_transact + "\f",
     screen::menu},
    {screen::transact, "2", "\n\nRecord not found!!" + try_again_transact + "\f", screen::exit},
    // deleted: never cleared.
    {screen::deleted, "0", not_found_bells + try_again, screen::deleted},
    {screen::deleted, "9 5 2",
     not_found_bells + try_again + "\nInvalid!\a" + try_again + "\nInvalid!\a" + try_again,
     screen::exit},
    {screen::deleted, "1", not_found_bells + try_again, screen::menu},
    // A token that is no number asks again without the not-found message.
    {screen::see, "x 2", "\f" + not_found_bells + try_again + try_again + "\f", screen::exit},
    {screen::deleted, "", not_found_bells + try_again, screen::exit},
};

TEST_F(NavigationTest, NotFoundPrompts) {
  for (const prompt_case& c : not_found_cases) {
    screen next;
    EXPECT_EQ(run([&] { return not_found(c.operation); }, c.typed, &next), c.shown)
        << "operation " << static_cast<int>(c.operation) << ", typed " << c.typed;
    EXPECT_EQ(next, c.next) << "operation " << static_cast<int>(c.operation) << ", typed "
                            << c.typed;
  }
}

TEST_F(NavigationTest, TryAgainRunsTheOperationFromItsFirstQuestion) {
  std::string shown = run_session_from(screen::see, "1 5 0 1 5 2");
  std::string attempt =
      "Do you want to check by\n1.Account no\n2.Name\nEnter your choice:Enter the account "
      "number:\f\nRecord not found!!\a\a\a" +
      try_again + "\f";
  EXPECT_EQ(shown, attempt + attempt + closing);
}

}  // namespace
}  // namespace quendavor::testing

namespace quendavor::testing {
namespace {

TEST_F(NavigationTest, ALongSessionRunsInConstantStack) {
  std::string typed;
  for (int i = 0; i < 100000; ++i) typed += "8 ";
  std::string shown = run_session_from(screen::menu, typed + "7");
  EXPECT_EQ(shown.size(), 100001 * (main_menu.size() + 1) + closing.size());
}

}  // namespace
}  // namespace quendavor::testing
