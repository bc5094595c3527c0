// The built program, run as a user runs it: through pipes and in a terminal.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/dialogue.h"
#include "tests/program_runner.h"

namespace quendavor::testing {
namespace {

// The path comes from a macro, so the process tests and the terminal tests start the same built
// file.
const std::string program = QUENDAVOR_BINARY;

class EndToEndTest : public program_test {};

// The opening dialogue touches every menu choice once or more, each step building on the records
// left by the one before, so a step that goes wrong shows up in the final record.dat.
TEST_F(EndToEndTest, ANewUsersFirstSession) {
  // After the password, each line is a menu choice and the tokens its screen reads. The 1 that
  // ends a line answers the closing prompt and leads back to the main menu, where the next line
  // begins; without it the next choice would be read by the wrong prompt.
  std::string typed =
      "Secret-1\n"
      "1 12/25/2021 101 Maria 3/14/1990 31 Cebu 4471209 09171234567 5000 saving 1\n"
      "1 12/26/2021 102 Jose 1/2/1985 40 Davao 1234 9181112222 100 current 1\n"
      "1 12/27/2021 103 Ana 5/6/2000 21 Iloilo 777 9190000000 1000 Fixed1 1\n"
      "3 101 1 250.5 1\n"
      "3 102 2 300 1\n"
      "2 103 1 Manila 1\n"
      "4 2 ana 1\n"
      "5 102 1\n"
      "6 1\n"
      "7\n";
  program_result result = run(typed);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Account 101 holds 5000 + 250.5 = 5250.5, 102 is gone although it had a withdrawal, and 103 has
  // its new address. The phone typed as 09171234567 is kept as a number, so its leading zero is
  // lost.
  EXPECT_EQ(record_dat(),
            "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021\n"
            "103 Ana 5/6/2000 21 Manila 777 9190000000.000000 Fixed1 1000.000000 12/27/2021\n");
  // The search typed "ana" and finds Ana, so case does not matter there. The interest shown is 9
  // percent of 1000.00, due one year after the deposit date.
  EXPECT_NE(
      result.out.find("\nAccount No.:103\nName:Ana \nDOB:5/6/2000 \nAge:21 "
                      "\nAddress:Manila \nCitizenship No:777 \nPhone number:9190000000 \nType "
                      "Of Account:Fixed1 \nAmount deposited:$1000.00 \nDate Of "
                      "Deposit:12/27/2021\n\n\n\nYou will get P.90.00 as interest on "
                      "12/27/2022"),
      std::string::npos);
  // The list is taken after the removal, so 103 follows 101 directly.
  EXPECT_NE(result.out.find("\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\n   101\t      "
                            "Maria\t\t\t      Cebu\t\t9171234567\n   103\t        "
                            "Ana\t\t\t    Manila\t\t9190000000"),
            std::string::npos);
  EXPECT_TRUE(result.out.ends_with(closing)) << result.out.substr(result.out.size() - 80);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/new.dat"));
}

TEST_F(EndToEndTest, ConfigurationProblemsStopTheRunBeforeAnything) {
  struct config_case {
    const char* name;
    std::optional<std::string> text;
    std::string message;
  };
  // A nullopt text means that no config file exists at all, which is told apart from a file that
  // sets no password hash.
  const config_case cases[] = {
      {"no file", std::nullopt, "no login password is set: " + folder_ + "/config does not exist"},
      {"no hash", "delay_ns_per_count = 0\n", "no login password is set in " + folder_ + "/config"},
      {"unknown key", "colour = red\n", folder_ + "/config:1: unknown key 'colour'"},
      {"bad delay", "delay_ns_per_count = fast\n",
       "delay_ns_per_count must be a decimal number from 0 to 1000"},
      {"wrong hash format", "login_password_hash = Secret-1\n",
       "login_password_hash is not a crypt(3) password hash"},
  };
  // This text is no record, so a run that read and rewrote the file would not leave it as it is.
  write_file(folder_ + "/record.dat", "keep");
  for (const config_case& c : cases) {
    // The file of the previous case must go first, or the case without a file would run on old
    // settings.
    std::filesystem::remove(folder_ + "/config");
    if (c.text) write_config(*c.text);
    program_result result = run("Secret-1 7\n");
    EXPECT_EQ(result.status, 78) << c.name;
    // Standard output stays empty, so the run ends before even the password prompt.
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err.rfind("quendavor: ", 0), 0u) << c.name;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(record_dat(), "keep") << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/new.dat")) << c.name;
  }
}

TEST_F(EndToEndTest, EveryWayOutEndsWithStatusZero) {
  // The inputs cover a wrong password, the menu's own exit, leaving from a screen further in, and
  // input that ends early, as the empty string does at the password.
  for (const char* typed : {"nope 0", "Secret-1 7", "Secret-1 6 0", "Secret-1 4 3 2", "", "x"}) {
    program_result result = run(typed);
    EXPECT_EQ(result.status, 0) << typed;
    EXPECT_TRUE(result.out.ends_with(closing)) << typed;
  }
}

TEST_F(EndToEndTest, InATerminalThePasswordIsUnseenAndTheScreenIsCleared) {
  // The UTF-8 locale matters for the banner: its shade blocks are expected as the three bytes e2
  // 96 93, not as the single byte b2 a pipe gets.
  terminal_session session(program, folder_, env({"TERM=xterm", "LANG=C.UTF-8"}));
  ASSERT_TRUE(session.wait_for("Enter the password to login:"));
  EXPECT_FALSE(session.echo_is_on());
  session.type("Secret-1\r");
  ASSERT_TRUE(session.wait_for("Enter your choice:"));
  EXPECT_TRUE(session.echo_is_on());
  EXPECT_EQ(session.shown().find("Secret-1"), std::string::npos);
  // Two clears follow each other before the colours are set, and their order is part of what is
  // checked.
  EXPECT_NE(session.shown().find("LOADING.......\x1b[H\x1b[2J\x1b[H\x1b[2J\x1b[40;97m"),
            std::string::npos);
  EXPECT_NE(session.shown().find("\xe2\x96\x93\xe2\x96\x93 WELCOME"), std::string::npos);
  session.type("7\r");
  EXPECT_EQ(session.wait_for_exit(), 0);
  // The colours are reset before the closing line, so they do not spill into the user's shell. The
  // terminal turns each newline into \r\n.
  EXPECT_NE(session.shown().find("\x1b[0m\r\n\r\n\r\n\r\nThank you for banking"),
            std::string::npos);
  EXPECT_TRUE(session.echo_is_on());
}

TEST_F(EndToEndTest, InterruptedAtThePasswordTheTerminalGetsItsEchoBack) {
  terminal_session session(program, folder_, env({"TERM=xterm"}));
  ASSERT_TRUE(session.wait_for("Enter the password to login:"));
  ASSERT_FALSE(session.echo_is_on());
  // This byte is Ctrl-C, which the terminal itself turns into SIGINT for the program in the
  // foreground.
  session.type("\x03");
  EXPECT_EQ(session.wait_for_exit(), 128 + SIGINT);
  EXPECT_TRUE(session.echo_is_on());
}

TEST_F(EndToEndTest, StoppedAtThePasswordTheTerminalEchoesUntilTheProgramGoesOn) {
  terminal_session session(program, folder_, env({"TERM=xterm"}), true);
  ASSERT_TRUE(session.wait_for("Enter the password to login:"));
  ASSERT_FALSE(session.echo_is_on());
  session.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(session.wait_until_stopped());
  EXPECT_TRUE(session.echo_is_on());  // the shell's prompt and commands are seen
  session.continue_in_foreground();   // fg
  // The program switches echo off again some time after it is continued, so this polls for about a
  // second. Typing the password sooner could put it on the screen.
  for (int i = 0; i < 100 && session.echo_is_on(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(session.echo_is_on());
  session.type("Secret-1\r");
  ASSERT_TRUE(session.wait_for("Enter your choice:"));
  EXPECT_EQ(session.shown().find("Secret-1"), std::string::npos);
  session.type("7\r");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST_F(EndToEndTest, ASignalInTheMiddleOfARewriteLeavesNoNewDat) {
  std::string many;
  // So many records make the rewrite last long enough for a signal to land inside it.
  for (int n = 1; n <= 200000; ++n) {
    many +=
        std::to_string(n) + " Name 1/1/1990 36 Cebu 1 9170000000.000000 saving 0.000000 1/1/2020\n";
  }
  for (int signal_number : {SIGPIPE, SIGTERM}) {
    write_file(folder_ + "/record.dat", many);
    // record.dat is put back by hand for each signal, so the journal of the previous round goes
    // too, and both rounds start alike.
    std::remove((folder_ + "/journal.jsonl").c_str());
    std::remove((folder_ + "/journal.head").c_str());
    terminal_session session(program, folder_, env());
    ASSERT_TRUE(session.wait_for("Enter the password to login:"));
    session.type("Secret-1\r");
    ASSERT_TRUE(session.wait_for("Enter your choice:"));
    session.type("3 200000 1 5\r");
    // The signal comes while new.dat is being written.
    for (int i = 0; i < 5000 && !std::filesystem::exists(folder_ + "/new.dat"); ++i) {
      // The loop gives up after 5000 short sleeps, so a new.dat that comes and goes unseen cannot
      // hang the test; the signal is then sent anyway.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    session.send_signal(signal_number);
    EXPECT_EQ(session.wait_for_exit(), 128 + signal_number);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/new.dat")) << signal_number;
    std::optional<std::string> after = record_dat();
    // Both outcomes are valid, depending on whether the signal came before or after the new file
    // took the old one's place: all old bytes, or the last account with its 5 added.
    EXPECT_TRUE(after == many || after->find("200000 Name 1/1/1990 36 Cebu 1 9170000000.000000 "
                                             "saving 5.000000") != std::string::npos);
  }
}

TEST_F(EndToEndTest, PlainTerminalsAndNoColor) {
  struct terminal_case {
    std::vector<std::string> env;
    const char* clear;
    bool colours;
  };
  // A dumb terminal is cleared with a form feed, as a pipe is. NO_COLOR takes away the colours but
  // not the clearing, and counts only when its value is not empty.
  const terminal_case cases[] = {
      {{"TERM=dumb"}, "\f", false},
      {{"TERM=xterm", "NO_COLOR=1"}, "\x1b[H\x1b[2J", false},
      {{"TERM=xterm", "NO_COLOR="}, "\x1b[H\x1b[2J", true},
  };
  for (const terminal_case& c : cases) {
    terminal_session session(program, folder_, env(c.env));
    ASSERT_TRUE(session.wait_for("Enter the password to login:"));
    session.type("Secret-1\r");
    ASSERT_TRUE(session.wait_for("Enter your choice:"));
    session.type("7\r");
    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_NE(session.shown().find(std::string("LOADING.......") + c.clear), std::string::npos)
        << c.env[0];
    EXPECT_EQ(session.shown().find("\x1b[40;97m") != std::string::npos, c.colours) << c.env[0];
    EXPECT_NE(session.shown().find("\xb2\xb2 WELCOME"), std::string::npos) << c.env[0];
  }
}

}  // namespace
}  // namespace quendavor::testing
