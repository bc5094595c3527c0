// What every program answers before it does any work: usage for --help and -h on standard
// output with exit status 0, the version for --version, and usage on standard error with
// exit status 2 for an argument it does not take. quendavor takes no other argument, and one
// given changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/program_runner.h"

namespace quendavor::testing {
namespace {

struct program {
  const char* name;
  std::string binary;
};
const program programs[] = {
    {"quendavor", QUENDAVOR_BINARY},
    {"quendavor-passwd", QUENDAVOR_PASSWD_BINARY},
    {"quendavor-check", QUENDAVOR_CHECK_BINARY},
    {"quendavor-journal", QUENDAVOR_JOURNAL_BINARY},
    {"quendavor-db", QUENDAVOR_DB_BINARY},
};

class ProgramOptionsTest : public program_test {
 protected:
  // No config file at all: nothing asked here may need one.
  std::vector<std::string> bare_env() const {
    return {"QUENDAVOR_CONFIG=" + folder_ + "/no-config", "HOME=" + folder_};
  }
  // The folder holds nothing but the test's config after each answer.
  void expect_folder_untouched(const std::string& what) const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      EXPECT_EQ(entry.path().filename(), "config") << what;
    }
  }
};

TEST_F(ProgramOptionsTest, HelpAndDashHPrintUsageOnStandardOutputAndPointToTheManualPage) {
  for (const program& p : programs) {
    for (const char* arg : {"--help", "-h"}) {
      const std::string what = std::string(p.name) + " " + arg;
      program_result r = run_program(p.binary, {arg}, folder_, bare_env(), "");
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << what << ": " << r.out;
      EXPECT_NE(r.out.find(std::string("man ") + p.name), std::string::npos) << what;
      EXPECT_NE(r.out.find("--version"), std::string::npos) << what;
      expect_folder_untouched(what);
    }
  }
}

TEST_F(ProgramOptionsTest, VersionIsOneLineOfTheProjectsVersionAndTheCheckoutsDescription) {
  const bool checkout = std::filesystem::exists(std::string(QUENDAVOR_SOURCE_DIR) + "/.git");
  for (const program& p : programs) {
    program_result r = run_program(p.binary, {"--version"}, folder_, bare_env(), "");
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_EQ(r.err, "") << p.name;
    const std::string start = std::string(p.name) + " " + QUENDAVOR_VERSION;
    EXPECT_EQ(r.out.rfind(start, 0), 0u) << p.name << ": " << r.out;
    ASSERT_TRUE(r.out.ends_with("\n")) << p.name;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << p.name;
    if (checkout) {
      EXPECT_EQ(r.out.substr(start.size(), 6), " (git ") << p.name << ": " << r.out;
      EXPECT_TRUE(r.out.ends_with(")\n")) << p.name;
    }
    expect_folder_untouched(p.name);
  }
}

TEST_F(ProgramOptionsTest, AnArgumentNotTakenIsUsageOnStandardErrorAndStatusTwo) {
  struct misuse {
    const char* name;
    std::string binary;
    std::vector<std::string> args;
  };
  const misuse cases[] = {
      {"quendavor-passwd", QUENDAVOR_PASSWD_BINARY, {"--help-me"}},
      {"quendavor-check", QUENDAVOR_CHECK_BINARY, {"-x"}},
      {"quendavor-check", QUENDAVOR_CHECK_BINARY, {"a.dat", "b.dat"}},
      {"quendavor-journal", QUENDAVOR_JOURNAL_BINARY, {"--version", "verify"}},
      {"quendavor-db", QUENDAVOR_DB_BINARY, {"-h", "check"}},
  };
  for (const misuse& c : cases) {
    program_result r = run_program(c.binary, c.args, folder_, bare_env(), "");
    EXPECT_EQ(r.status, 2) << c.name << " " << c.args[0];
    EXPECT_EQ(r.out, "") << c.name << " " << c.args[0];
    EXPECT_EQ(r.err.rfind(std::string("usage: ") + c.name + " ", 0), 0u) << c.name << ": " << r.err;
  }
}

TEST_F(ProgramOptionsTest, QuendavorIgnoresEveryOtherArgument) {
  // With its config, a session runs as it runs without arguments; without one, the same
  // config problem stops it.
  const std::string typed = "Secret-1 7\n";
  program_result plain = run_program(QUENDAVOR_BINARY, {}, folder_, env(), typed);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"record.dat"}, {"--helpful"}, {"-v", "7"}}) {
    program_result r = run_program(QUENDAVOR_BINARY, args, folder_, env(), typed);
    EXPECT_EQ(r.status, plain.status) << args[0];
    EXPECT_EQ(r.out, plain.out) << args[0];
    EXPECT_EQ(r.err, plain.err) << args[0];
    program_result unset = run_program(QUENDAVOR_BINARY, args, folder_, bare_env(), typed);
    EXPECT_EQ(unset.status, 78) << args[0];
    EXPECT_EQ(unset.out, "") << args[0];
  }
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("WELCOME TO THE MAIN MENU"), std::string::npos);
}

}  // namespace
}  // namespace quendavor::testing
