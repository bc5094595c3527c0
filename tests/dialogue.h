// Runs whole dialogues in-process: a record.dat to start from, the tokens typed, and the exact
// bytes printed and the record.dat left behind. Each test runs in a fresh temporary folder,
// reading record.dat as QUENDAVOR_TEST_READING asks (see reading_modes.h).
// Pauses are not waited for; each is shown in the output as "{short pause}", "{long pause}"
// or "{pause N}" where it happens. Screens are cleared with a form feed, as for a pipe.
// With QUENDAVOR_TEST_STORE=postgresql the same dialogues run on the database store: the
// record.dat to start from is imported, the one left behind is the export, which is what the
// file store's rewrite writes of the record.dat the table expects, and the bytes shown are the
// same. Tests of what only files have (a fixture named *FileStoreTest) run on files alone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/navigation.h"
#include "db_store/db_store.h"
#include "file_store/file_store.h"
#include "operations/store_messages.h"
#include "records/records.h"
#include "tests/reading_modes.h"
#include "tests/test_files.h"

namespace quendavor::testing {

// The password the tests log in with.
inline constexpr std::string_view test_password = "Secret-1";

// Where typed text holds this byte, another copy of the program makes a change (the case's
// next meanwhile) before the rest is read.
inline constexpr char meanwhile_mark = '\x01';

// One dialogue: record.dat at the start (nullopt: none), the tokens typed, the exact bytes
// shown up to the closing line, and record.dat at the end.
struct dialogue_case {
  const char* name;
  std::optional<std::string> before;
  std::string typed;
  std::string shown;
  std::optional<std::string> after;
  std::vector<std::function<void()>> meanwhile = {};
};

// What another copy of the program (on the database store: another clerk) does while a dialogue
// waits for the clerk.
void another_copy_removes(int acc_no);
void another_copy_deposits(int acc_no, float amount);
void another_copy_appends(const std::string& line);
// An edit from outside the program: every record of acc_no gets account type type.
void someone_sets_type(int acc_no, const std::string& type);

class dialogue_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the session from first to the closing line with typed as standard input.
  std::string run_session_from(screen first, std::string_view typed,
                               std::vector<std::function<void()>> meanwhile = {});
  // Runs one screen, with its closing prompt, and returns what it printed.
  std::string run_screen(screen current, std::string_view typed, screen* next = nullptr);
  // Runs body with typed as standard input and returns what it printed; at each
  // meanwhile_mark in typed, the next of meanwhile is run.
  std::string run(const std::function<screen()>& body, std::string_view typed,
                  screen* next = nullptr, std::vector<std::function<void()>> meanwhile = {});

  // Runs the session from first through c and checks the screens, record.dat (on the database
  // store, the export), and that no new.dat is left behind.
  void expect_dialogue(const dialogue_case& c, screen first);

  // record.dat as it stands, or nullopt when there is none.
  std::optional<std::string> record_dat() const;
  void write_record_dat(std::string_view content) const;
  bool file_exists(const char* name) const;

  // What was written to standard error during the last run.
  std::string errors() const { return err_.str(); }

  std::string folder_;
  // What the console of each run writes to: a pipe, unless a test says otherwise.
  terminal_mode mode_{};

 private:
  std::unique_ptr<reading_as> reading_;  // as the test run asks (QUENDAVOR_TEST_READING)
  std::unique_ptr<in_temporary_folder> folder_guard_;
  std::unique_ptr<std::streambuf> typed_;
  std::istream in_{nullptr};
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<console> console_;
  file_store accounts_{store_messages()};
  std::unique_ptr<db_store> database_;
};

// The screens the dialogues pass through, as a pipe shows them. Inline, so that tables of
// cases in other files can be built from them at start-up.

// The choices of the main menu alone, as they are asked again.
inline const std::string menu_choices =
    "\n\n\t\t1.Create new account\n\t\t2.Update information of existing account\n\t\t3.For "
    "transactions\n\t\t4.Check the details of existing account\n\t\t5.Removing existing "
    "account\n\t\t6.View customer's list\n\t\t7.Exit\n\n\n\n\n\t\t Enter your choice:";
// The main menu on a cleared screen: title, banner and choices.
inline const std::string main_menu =
    "\f\n\n\t\t\tQUENDAVOR\n\n\n\t\t\t\xb2\xb2\xb2\xb2\xb2\xb2\xb2 WELCOME TO THE MAIN MENU "
    "\xb2\xb2\xb2\xb2\xb2\xb2\xb2" +
    menu_choices;
// The four newlines and the closing line.
inline const std::string closing = "\n\n\n\nThank you for banking with QUENDAVOR. Goodbye!\n";

}  // namespace quendavor::testing
