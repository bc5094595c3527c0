// Runs whole dialogues in-process: a record.dat to start from, the tokens typed, and the exact
// bytes printed and the record.dat left behind. Each test runs in a fresh temporary folder.
// Pauses are not waited for; each is shown in the output as "{short pause}", "{long pause}"
// or "{pause N}" where it happens. Screens are cleared with a form feed, as for a pipe.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "console/navigation.h"

namespace quendavor::testing {

// The password the tests log in with.
inline constexpr std::string_view test_password = "Secret-1";

class dialogue_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the session from first to the closing line with typed as standard input.
  std::string run_session_from(screen first, std::string_view typed);
  // Runs one screen, with its closing prompt, and returns what it printed.
  std::string run_screen(screen current, std::string_view typed, screen* next = nullptr);
  // Runs body with typed as standard input and returns what it printed.
  std::string run(const std::function<screen()>& body, std::string_view typed,
                  screen* next = nullptr);

  // record.dat as it stands, or nullopt when there is none.
  std::optional<std::string> record_dat() const;
  void write_record_dat(std::string_view content) const;
  bool file_exists(const char* name) const;

  // What was written to standard error during the last run.
  std::string errors() const { return err_.str(); }

  std::string folder_;

 private:
  std::string previous_folder_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Writes content to path, replacing it.
void write_file(const std::string& path, std::string_view content);
// The whole of path, or nullopt when it does not exist.
std::optional<std::string> read_file(const std::string& path);
// A new empty folder under the system's temporary folder.
std::string make_temporary_folder();

// The screens the dialogues pass through, as a pipe shows them.
extern const std::string main_menu;     // cleared screen, title, banner and choices
extern const std::string menu_choices;  // the choices alone, as asked again
extern const std::string closing;       // "\n\n\n\n" and the closing line

}  // namespace quendavor::testing
