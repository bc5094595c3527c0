// quendavor-passwd: sets the login password, keeping only its hash, and nothing else changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "console/password_hash.h"
#include "console/settings.h"
#include "tests/dialogue.h"
#include "tests/program_runner.h"

namespace quendavor::testing {
namespace {

const std::string passwd = QUENDAVOR_PASSWD_BINARY;
const std::string program = QUENDAVOR_BINARY;

// Each test works in a temporary folder of its own, removed with all it holds afterwards, so no
// config or password carries over from one test to the next.
class PasswdTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = make_temporary_folder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // SetUp makes only the folder itself, so the first password set has to create both deep and er;
  // the check of their mode relies on that.
  std::string config() const { return folder_ + "/deep/er/config"; }
  // Standard input is a pipe here, not a terminal: the program gets exactly these bytes and then
  // the end of its input.
  program_result set(const std::string& input, std::vector<std::string> args = {}) {
    return run_program(passwd, args, folder_, {"QUENDAVOR_CONFIG=" + config()}, input);
  }
  // Reads the config with the console's own loader, so a file it would reject or warn about fails
  // the test as well. The checks are not fatal: after a failed load the caller still gets whatever
  // hash the settings hold.
  std::string hash_in_config() const {
    settings read;
    config_problem problem;
    std::vector<std::string> warnings;
    EXPECT_TRUE(load_settings(config(), read, problem, warnings)) << describe(problem);
    EXPECT_TRUE(warnings.empty());
    return read.login_password_hash;
  }

  std::string folder_;
};

TEST_F(PasswdTest, WritesAYescryptHashIntoAPrivateFile) {
  program_result result = set("Secret-1\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "quendavor-passwd: the login password is set in " + config() + "\n");
  std::string hash = hash_in_config();
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for the yescrypt prefix.
  EXPECT_EQ(hash.rfind("$y$", 0), 0u);
  EXPECT_TRUE(password_matches_hash("Secret-1", hash));
  EXPECT_EQ(read_file(config())->find("Secret-1"), std::string::npos);
  struct stat info {};
  stat(config().c_str(), &info);
  // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  stat((folder_ + "/deep").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PasswdTest, KeepsEveryOtherLineAndReplacesTheOldHash) {
  ASSERT_EQ(set("first\n").status, 0);
  std::string first = hash_in_config();
  // Puts the hash between a comment, another setting, a blank line and a last comment, so the next
  // run must replace a line in the middle and keep the rest byte for byte.
  write_file(config(),
             "# mine\ndelay_ns_per_count = 0\nlogin_password_hash = " + first + "\n\n# end\n");
  // Another method makes the replacement visible in the prefix: $6$ is sha512crypt, where the
  // first hash had the default's $y$.
  ASSERT_EQ(set("second\n", {"--method", "sha512crypt"}).status, 0);
  std::string second = hash_in_config();
  EXPECT_EQ(second.rfind("$6$", 0), 0u);
  EXPECT_EQ(read_file(config()),
            "# mine\ndelay_ns_per_count = 0\nlogin_password_hash = " + second + "\n\n# end\n");
}

TEST_F(PasswdTest, IfUnsetLeavesAPasswordAlreadySetAlone) {
  // With no config yet, the option must not keep the password from being set; only the second run
  // finds one and has to stay silent and succeed.
  ASSERT_EQ(set("first\n", {"--if-unset"}).status, 0);
  std::string first = hash_in_config();
  program_result result = set("second\n", {"--if-unset"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(hash_in_config(), first);
}

TEST_F(PasswdTest, RefusesPasswordsTheLoginCouldNeverMatch) {
  // An empty line and no line at all get different messages. In the last case one CR goes with the
  // line end and the other stays as the fifteenth byte; the answer must name the blank, not the
  // length.
  const std::pair<const char*, const char*> cases[] = {
      {"\n", "the password is empty"},
      {"", "no password was given"},
      {"two words\n", "a password cannot contain blanks"},
      {"Secret-1Secret-1\n", "a password can be at most 14 bytes long"},
      {"Secret-1Secret\r\r\n", "a password cannot contain blanks"},
  };
  for (const auto& [input, message] : cases) {
    program_result result = set(input);
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.err, std::string("quendavor-passwd: ") + message + "; nothing was changed\n");
    // No earlier case may have written the file either, so its mere existence means that a refused
    // password reached the disk.
    EXPECT_FALSE(std::filesystem::exists(config())) << input;
  }
  // The length 7 is given because a string built from the bare literal would end at the NUL, as
  // "Sec".
  const std::string nul = std::string("Sec\0ret", 7) + "\n";
  EXPECT_EQ(set(nul).err,
            "quendavor-passwd: a password cannot contain a NUL byte; nothing was "
            "changed\n");
}

TEST_F(PasswdTest, ALongLineIsRefusedWithoutBeingHeld) {
  // The longest password, with and without a CR, is still taken.
  ASSERT_EQ(set("Secret-1Secret\n").status, 0);
  // Fourteen bytes and a CR make fifteen, so this passes only if the limit is applied after the CR
  // is dropped.
  ASSERT_EQ(set("Secret-1Secret\r\n").status, 0);
  EXPECT_TRUE(password_matches_hash("Secret-1Secret", hash_in_config()));
  std::filesystem::remove(config());
  // The yardstick for memory: the long line may cost at most 8 MiB more than this run, far below
  // the 100 MiB it would take to hold it.
  program_result once = set("Secret-1\n");
  const std::string piece(1 << 20, 'a');
  // All hundred views point at the one piece of 1 MiB, so the test does not hold the long line
  // either. The views own nothing; piece must outlive the run.
  std::vector<std::string_view> line(100, piece);  // a line of 100 MiB
  line.push_back("\n");
  program_result huge = run_program(passwd, {}, folder_, {"QUENDAVOR_CONFIG=" + config()}, line);
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err,
            "quendavor-passwd: a password can be at most 14 bytes long; nothing was changed\n");
  // No more memory than a run that sets a short password, give or take a few MiB.
  EXPECT_LT(huge.peak_kib, once.peak_kib + 8 * 1024);
}

TEST_F(PasswdTest, ThePasswordSetLogsIn) {
  ASSERT_EQ(set("Open-Sesame\n").status, 0);
  // The console gets the same config through the same variable, so this checks the written hash
  // against the real login and not just against the hash function.
  program_result result =
      run_program(program, {}, folder_, {"QUENDAVOR_CONFIG=" + config()}, "Open-Sesame 7");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Password Match!"), std::string::npos);
}

TEST_F(PasswdTest, OnATerminalItAsksTwiceUnseen) {
  // The first round succeeds and leaves a config behind; the second differs only in the retyped
  // password and must fail.
  for (const char* again : {"Open-Sesame", "Other"}) {
    terminal_session session(passwd, folder_, {"QUENDAVOR_CONFIG=" + config()});
    ASSERT_TRUE(session.wait_for("New password: "));
    // Echo must already be off when the prompt shows, since a user may type from that moment on.
    EXPECT_FALSE(session.echo_is_on());
    session.type("Open-Sesame\r");
    ASSERT_TRUE(session.wait_for("Retype new password: "));
    session.type(std::string(again) + "\r");
    bool same = std::string(again) == "Open-Sesame";
    EXPECT_EQ(session.wait_for_exit(), same ? 0 : 1);
    // Whatever the terminal echoes is part of what the session has shown, so a password typed with
    // echo on would be found here.
    EXPECT_EQ(session.shown().find("Open-Sesame"), std::string::npos);
    EXPECT_EQ(session.shown().find("the passwords do not match") != std::string::npos, !same);
  }
}

TEST_F(PasswdTest, InterruptedOrStoppedAtThePasswordTheTerminalGetsItsEchoBack) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    terminal_session session(passwd, folder_, {"QUENDAVOR_CONFIG=" + config()});
    ASSERT_TRUE(session.wait_for("New password: "));
    ASSERT_FALSE(session.echo_is_on());
    // Ctrl-C goes in as a key, so the terminal itself raises SIGINT; SIGTERM has no key and is
    // sent to the process.
    if (signal_number == SIGINT) {
      session.type("\x03");
    } else {
      session.send_signal(signal_number);
    }
    EXPECT_EQ(session.wait_for_exit(), 128 + signal_number);
    // The session keeps its end of the terminal open, so the settings can still be read after the
    // program has ended.
    EXPECT_TRUE(session.echo_is_on()) << signal_number;
    EXPECT_FALSE(std::filesystem::exists(config()));
  }
  // Ctrl-Z needs job control: started directly, the program would lead an orphaned process group,
  // and the kernel does not stop those for a terminal's stop signal.
  terminal_session session(passwd, folder_, {"QUENDAVOR_CONFIG=" + config()}, true);
  ASSERT_TRUE(session.wait_for("New password: "));
  session.type("\x1a");
  ASSERT_TRUE(session.wait_until_stopped());
  EXPECT_TRUE(session.echo_is_on());
  session.continue_in_foreground();
  // The program turns echo off again in its own time after it is continued. Waiting up to a second
  // (100 times 10 ms) keeps the password from being typed while it would still be shown.
  for (int i = 0; i < 100 && session.echo_is_on(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  session.type("Open-Sesame\r");
  ASSERT_TRUE(session.wait_for("Retype new password: "));
  EXPECT_FALSE(session.echo_is_on());
  session.type("Open-Sesame\r");
  EXPECT_EQ(session.wait_for_exit(), 0);
  EXPECT_EQ(session.shown().find("Open-Sesame"), std::string::npos);
}

TEST_F(PasswdTest, APipedPasswordEndingInCrlfIsThePasswordWithoutTheCr) {
  // No terminal turns the CR into a newline on a pipe, so the program itself receives both bytes.
  ASSERT_EQ(set("Open-Sesame\r\n").status, 0);
  EXPECT_TRUE(password_matches_hash("Open-Sesame", hash_in_config()));
}

}  // namespace
}  // namespace quendavor::testing
