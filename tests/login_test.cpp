// The login screen: the password, the LOADING dots, the try-again prompt, the wait after wrong
// passwords in a row, and what the system's log is told.
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <ctime>
#include <ostream>

#include "console/console.h"
#include "console/login.h"
#include "console/login_log.h"

#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

// These strings must stay above the tables that join them: objects of one file are initialized in
// the order they are defined, and a table built earlier would read strings not yet constructed.
const std::string ask_password = "\n\n\t\tEnter the password to login:";
const std::string loading =
    "\n\nPassword Match!\nLOADING{short pause}.{short pause}.{short pause}.{short pause}."
    "{short pause}.{short pause}.{short pause}.";
const std::string wrong = "\n\nWrong password!!\a\a\a";
const std::string retry = "\nEnter 1 to try again and 0 to exit:";

// Answers are typed with a space between them, and shown is the whole output of the session.
// Leaving by 0 puts a "\f" before the closing text; where the input simply ends, the closing text
// follows the last prompt directly.
struct login_case {
  const char* name;
  std::string typed;
  std::string shown;
};

const login_case login_cases[] = {
    {"right password", "Secret-1 7", ask_password + loading + "\f" + main_menu + "\f" + closing},
    {"wrong, then try again", "nope 1 Secret-1 7",
     ask_password + wrong + retry + "\f" + ask_password + loading + "\f" + main_menu + "\f" +
         closing},
    {"wrong, then exit", "nope 0", ask_password + wrong + retry + "\f" + closing},
    {"wrong, then 5: invalid without a bell, the long pause, the prompt alone", "nope 5 0",
     ask_password + wrong + retry + "\nInvalid!{long pause}\f" + retry + "\f" + closing},
    {"the right password in other letter case", "secret-1 0",
     ask_password + wrong + retry + "\f" + closing},
    {"the right password and more", "Secret-12 0", ask_password + wrong + retry + "\f" + closing},
    {"the beginning of the right password", "Secret 0",
     ask_password + wrong + retry + "\f" + closing},
    {"longer than 14 characters", "Secret-1Secret-1Secret-1 0",
     ask_password + wrong + retry + "\f" + closing},
    {"no number at the retry prompt", "nope x 0",
     ask_password + wrong + retry + retry + "\f" + closing},
    {"end of input at the password", "", ask_password + closing},
    {"end of input at the retry prompt", "nope", ask_password + wrong + retry + closing},
};

// Each wait of the login is seen where it happens in the output, as "{wait N s}", without
// being spent; each attempt told to the log is kept.
class LoginTest : public dialogue_test {
 protected:
  // The count of wrong passwords and the two hooks are globals that outlive a session and a test,
  // so the count starts from none and the functions found in the hooks are kept for TearDown to
  // put back.
  void SetUp() override {
    dialogue_test::SetUp();
    wrong_passwords_in_a_row = 0;
    system_wait_ = login_wait;
    system_log_ = login_log;
    login_wait = [this](std::chrono::seconds wait) {
      // The output position at the moment of the wait is kept, so that run_marking_waits can put
      // the mark at that very place.
      waits_.push_back({current_console().out().tellp(), wait});
    };
    login_log = [this](const login_attempt& attempt) { told_.push_back(attempt); };
  }
  // The lambdas hold this fixture's address, so they must not stay in the globals once it is gone;
  // the LoginWait tests also need the program's own login_wait back.
  void TearDown() override {
    login_wait = system_wait_;
    login_log = system_log_;
    wrong_passwords_in_a_row = 0;
    dialogue_test::TearDown();
  }

  // The session's output with each wait marked where it happened.
  std::string run_marking_waits(std::string_view typed) {
    waits_.clear();
    std::string shown = run_session_from(screen::login, typed);
    // Marks go in from the last to the first, so that an insertion shifts no offset still to be
    // used. With waits at 100 and 200, putting "{wait 1 s}" in at 100 first would move the second
    // place to 210.
    for (auto wait = waits_.rbegin(); wait != waits_.rend(); ++wait) {
      shown.insert(static_cast<std::size_t>(wait->first),
                   "{wait " + std::to_string(wait->second.count()) + " s}");
    }
    return shown;
  }

  // The attempts told since the last call, as "wrong N" and "right".
  std::vector<std::string> told() {
    std::vector<std::string> told;
    for (const login_attempt& attempt : told_) {
      told.push_back(attempt.right ? "right" : "wrong " + std::to_string(attempt.wrong_in_a_row));
    }
    told_.clear();
    return told;
  }

  std::vector<login_attempt> told_;

 private:
  std::vector<std::pair<std::streamoff, std::chrono::seconds>> waits_;
  std::function<void(std::chrono::seconds)> system_wait_;
  std::function<void(const login_attempt&)> system_log_;
};

TEST_F(LoginTest, APasswordOfTheFullFourteenBytesAndOneMore) {
  crypt_data data{};
  // 1000 rounds, the fewest SHA-512 crypt takes, keep the test quick. The hash is written inside
  // data, which therefore lives as long as the test.
  login_password_hash = crypt_rn("Fourteen-bytes", "$6$rounds=1000$salt$", &data, sizeof data);
  EXPECT_EQ(run_session_from(screen::login, "Fourteen-bytes 7"),
            ask_password + loading + "\f" + main_menu + "\f" + closing);
  // The fifteenth byte must make the password wrong; a reading cut off at fourteen would let it
  // match.
  EXPECT_EQ(run_session_from(screen::login, "Fourteen-bytes! 0"),
            ask_password + wrong + retry + "\f" + closing);
}

TEST_F(LoginTest, Dialogues) {
  for (const login_case& c : login_cases) {
    wrong_passwords_in_a_row = 0;
    EXPECT_EQ(run_session_from(screen::login, c.typed), c.shown) << c.name;
  }
}

TEST_F(LoginTest, EachPasswordTypedIsToldRightOrWrong) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Secret-1 7", {"right"}},
      {"nope 1 Secret-1 7", {"wrong 1", "right"}},
      {"Secret-1Secret-1Secret-1 0", {"wrong 1"}},
      {"nope 1", {"wrong 1"}},  // the input ends at the second: it is not told
      {"", {}},
  };
  for (const auto& [typed, logged] : cases) {
    wrong_passwords_in_a_row = 0;
    run_session_from(screen::login, typed);
    EXPECT_EQ(told(), logged) << typed;
  }
}

// One wrong password, from its prompt to the answer to the retry prompt.
const std::string wrong_round = ask_password + wrong + retry;

// wrong passwords in a row, each answered with "1" but the last, which is answered with last;
// waits: the wait the login makes after each of them but the last (0: none); after_last: what
// is shown after the last one's answer, its wait included.
struct wrong_in_a_row_case {
  const char* name;
  int wrong;
  // It must hold wrong - 1 values: the test reads it with at(), which throws on a list too short.
  std::vector<int> waits;
  const char* last;
  std::string after_last;
};

// In the case of eleven, the third wrong password brings 1 s, the next ones 2, 4, 8 and 16; the
// eighth would bring 32 and is held to 30. The eleventh's own wait stands in after_last. A last
// answer of 0 brings no wait, even after six.
const wrong_in_a_row_case wrong_in_a_row_cases[] = {
    {"three wrong and exit: no wait", 3, {0, 0}, "0", "\f" + closing},
    {"three wrong and try again: 1 s before the fourth",
     3,
     {0, 0},
     "1",
     "{wait 1 s}\f" + ask_password + closing},
    {"the fourth 1 s, the fifth 2 s, doubling to 30 s and no more",
     11,
     {0, 0, 1, 2, 4, 8, 16, 30, 30, 30},
     "1",
     "{wait 30 s}\f" + ask_password + closing},
    {"exit after many wrong: at once", 6, {0, 0, 1, 2, 4}, "0", "\f" + closing},
    {"an answer that is not 1 or 0 first: the wait comes with the 1",
     3,
     {0, 0},
     "5 1",
     "\nInvalid!{long pause}\f" + retry + "{wait 1 s}\f" + ask_password + closing},
};

TEST_F(LoginTest, WrongPasswordsInARowWaitBeforeTheNextWithNothingShown) {
  for (const wrong_in_a_row_case& c : wrong_in_a_row_cases) {
    wrong_passwords_in_a_row = 0;
    std::string typed, shown;
    std::vector<std::string> logged;
    for (int k = 0; k < c.wrong; ++k) {
      // Passwords of every length up to the limit and past it, none the right one.
      typed += std::string(static_cast<std::size_t>(k % 16 + 1), 'w') + " ";
      shown += wrong_round;
      logged.push_back("wrong " + std::to_string(k + 1));
      if (k + 1 == c.wrong) break;
      typed += "1 ";
      int wait = c.waits.at(static_cast<std::size_t>(k));
      // The mark stands before the "\f": the wait comes once the 1 is typed, before the next
      // password prompt is shown.
      if (wait > 0) shown += "{wait " + std::to_string(wait) + " s}";
      shown += "\f";
    }
    typed += c.last;
    EXPECT_EQ(run_marking_waits(typed), shown + c.after_last) << c.name;
    EXPECT_EQ(told(), logged) << c.name;
  }
}

TEST_F(LoginTest, TheRightPasswordAfterAWaitLogsInAndStartsTheCountAgain) {
  EXPECT_EQ(run_marking_waits("a 1 b 1 c 1 Secret-1 7"),
            wrong_round + "\f" + wrong_round + "\f" + wrong_round + "{wait 1 s}\f" + ask_password +
                loading + "\f" + main_menu + "\f" + closing);
  EXPECT_EQ(told(), (std::vector<std::string>{"wrong 1", "wrong 2", "wrong 3", "right"}));
  // Nothing resets the count by hand between the two sessions, so the right password must have
  // done it: d and e bring no wait. Had the count stayed at 3, d would be the fourth and bring 2
  // s.
  EXPECT_EQ(run_marking_waits("d 1 e 1 f 1 g 0"), wrong_round + "\f" + wrong_round + "\f" +
                                                      wrong_round + "{wait 1 s}\f" + wrong_round +
                                                      "\f" + closing);
  EXPECT_EQ(told(), (std::vector<std::string>{"wrong 1", "wrong 2", "wrong 3", "wrong 4"}));
}

TEST_F(LoginTest, TheLogHoldsNeitherThePasswordNorItsLength) {
  std::vector<std::string> lines;
  // "%" is a one-byte password that the log's own text does not contain, as it might a single
  // letter, so finding it would mean the password was written.
  for (const char* typed : {"% 0", "Secret-1Secret-1Secret-1 0", "Secret-2 0", "Secret-1 7"}) {
    // Starting each session from none makes each wrong password the first in a row, so that the
    // lines compared below can be equal.
    wrong_passwords_in_a_row = 0;
    run_session_from(screen::login, typed);
    ASSERT_EQ(told_.size(), 1u) << typed;
    std::string line = log_line_of(told_[0]).text;
    std::string password = std::string(typed).substr(0, std::string(typed).find(' '));
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    lines.push_back(line);
    told_.clear();
  }
  // Wrong passwords of 1, 24 and 8 bytes are told alike.
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0], lines[2]);
}

TEST(LoginWait, NoneForTwoThenDoublingFromOneSecondToThirty) {
  // A count of 0 or less brings no wait, and one as large as INT_MAX stays at 30 s: the doubling
  // has to stop before it overflows.
  const std::pair<int, int> cases[] = {{-1, 0}, {0, 0},   {1, 0},       {2, 0},  {3, 1},
                                       {4, 2},  {5, 4},   {6, 8},       {7, 16}, {8, 30},
                                       {9, 30}, {64, 30}, {INT_MAX, 30}};
  for (auto [in_a_row, seconds] : cases) {
    EXPECT_EQ(login_wait_after(in_a_row), std::chrono::seconds{seconds}) << in_a_row;
  }
}

// The handler does nothing but must be there: SIGALRM's default action ends the process, and an
// ignored signal would not interrupt a sleep.
void no_op(int) {}

TEST(LoginWait, TheProgramsWaitSleepsTheWholeTimeAndSpinsNot) {
  // A signal that is caught cuts no wait short.
  struct sigaction caught {
  }, before{};
  caught.sa_handler = no_op;
  ASSERT_EQ(sigaction(SIGALRM, &caught, &before), 0);
  timespec cpu_start{}, cpu_end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
  auto start = std::chrono::steady_clock::now();
  // 200000 microseconds: the signal comes about 0.2 s into the 1 s wait, and the rest must still
  // be slept.
  ualarm(200000, 0);
  login_wait(std::chrono::seconds{1});
  auto slept = std::chrono::steady_clock::now() - start;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  sigaction(SIGALRM, &before, nullptr);
  EXPECT_GE(slept, std::chrono::seconds{1});
  // The nanosecond part may be negative and the sum still holds: from 1.9 s to 2.1 s is 1 - 0.8 =
  // 0.2 s.
  double cpu = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
               static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9;
  // A loop watching the clock would use close to 1 s of processor time and a sleep uses almost
  // none, so 0.5 s tells them apart with room to spare.
  EXPECT_LT(cpu, 0.5);
}

TEST(LoginLog, AWrongPasswordIsANoticeAndARightOneInfo) {
  struct {
    login_attempt attempt;
    int priority;
    std::string text;
  } cases[] = {
      {{.right = false, .wrong_in_a_row = 4, .user = "maria", .terminal = "pts/3"},
       LOG_NOTICE,
       "wrong password (4 in a row): user=maria tty=pts/3"},
      {{.right = false, .wrong_in_a_row = 1, .user = "1001", .terminal = "unknown"},
       LOG_NOTICE,
       "wrong password (1 in a row): user=1001 tty=unknown"},
      {{.right = true, .wrong_in_a_row = 0, .user = "maria", .terminal = "tty2"},
       LOG_INFO,
       "login: user=maria tty=tty2"},
  };
  for (const auto& c : cases) {
    login_log_line line = log_line_of(c.attempt);
    EXPECT_EQ(line.priority, c.priority) << c.text;
    EXPECT_EQ(line.text, c.text);
  }
}

TEST(LoginLog, TheUserAndTheTerminalThePasswordIsTypedAt) {
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  // A pseudo-terminal gives the test a real terminal name wherever it runs. O_NOCTTY keeps it from
  // becoming the controlling terminal, and grantpt and unlockpt come before its other end is
  // opened.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string path = ptsname(master);
  int terminal = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);

  login_attempt at_terminal = attempt_at(terminal, false, 5);
  EXPECT_EQ(at_terminal.user, me->pw_name);
  EXPECT_EQ("/dev/" + at_terminal.terminal, path);
  EXPECT_EQ(at_terminal.wrong_in_a_row, 5);
  EXPECT_FALSE(at_terminal.right);
  // A pipe has no terminal name, hence "unknown". The 5 handed in with a right password is not
  // kept: the attempt holds 0.
  login_attempt from_pipe = attempt_at(pipe_ends[0], true, 5);
  EXPECT_EQ(from_pipe.terminal, "unknown");
  EXPECT_TRUE(from_pipe.right);
  EXPECT_EQ(from_pipe.wrong_in_a_row, 0);

  for (int fd : {pipe_ends[0], pipe_ends[1], terminal, master}) ::close(fd);
}

}  // namespace
}  // namespace quendavor::testing
