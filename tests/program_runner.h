// Runs the built programs as a user would: through pipes, or in a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendavor::testing {

struct program_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peak_kib = 0;  // the most memory it held (resident), in KiB
};

// Runs program with args in folder, with env added to a clean environment (PATH only), input
// as its standard input; waits for it to end. A program that ends before it has read all of
// input is no failure here.
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::vector<std::string>& env,
                           const std::string& input);
// The same, with input given in pieces, written one after another (a long input made of one
// piece many times need not be held whole).
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::vector<std::string>& env,
                           const std::vector<std::string_view>& input);

// A program running in a pseudo-terminal. With job control, it runs as a shell's job does: in
// a process group of its own in the foreground, so Ctrl-Z stops it (a session leader's own
// group would be orphaned, and the stop ignored).
class terminal_session {
 public:
  terminal_session(const std::string& program, const std::string& folder,
                   const std::vector<std::string>& env, bool job_control = false,
                   const std::vector<std::string>& args = {});
  ~terminal_session();

  // With job control: waits until the program is stopped (true), or ten seconds.
  bool wait_until_stopped();
  // With job control: puts the stopped program back in the foreground and continues it.
  void continue_in_foreground();
  // Sends signal_number to the program.
  void send_signal(int signal_number);

  // Reads until what was shown so far contains text, for at most ten seconds.
  bool wait_for(const std::string& text);
  void type(const std::string& keys);
  // Waits for the program to end; returns its status as run_program does.
  int wait_for_exit();
  // Whether the terminal echoes typed keys, as the program left it.
  bool echo_is_on() const;

  const std::string& shown() const { return shown_; }

 private:
  bool read_some(int timeout_ms);

  int master_ = -1;
  int pid_ = -1;
  int stopped_ = -1;   // the shell says 's' here when its job stops
  int continue_ = -1;  // and continues it when told
  std::string shown_;
};

// A folder of its own and a config file whose password ("Secret-1") logs in cheaply and whose
// pauses take no time, for tests that run the program.
class program_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_config(const std::string& text);
  // The environment the program runs with: the config file, and more.
  std::vector<std::string> env(std::vector<std::string> more = {}) const;
  // A session of the program in the folder, with input typed.
  program_result run(const std::string& input) const;
  std::optional<std::string> record_dat() const;

  std::string folder_;
};

}  // namespace quendavor::testing
