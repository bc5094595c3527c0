// The config file: where it is looked for, what it may hold, and what each problem says.
#include "console/settings.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "console/password_hash.h"
#include "db_store/db_settings.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// crypt_rn returns a pointer into data, a local, so the hash has to be copied into the returned
// string before data goes. It returns null for a setting it refuses, and a string cannot be built
// from null, so callers pass settings the library can hash with.
std::string hash_of(const char* password, const char* setting) {
  crypt_data data{};
  return crypt_rn(password, setting, &data, sizeof data);
}

// A test's files live in a folder of its own, removed at its end. config() writes to one path, so
// a second call in a test replaces the first call's text, and a path kept from before then names
// the new text.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, so this is called again and again in one process. It comes
    // ahead of any load because several tests expect store = postgresql and the database keys to
    // be known.
    add_database_store();
    folder_ = make_temporary_folder();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string config(const std::string& text) {
    std::string path = folder_ + "/config";
    write_file(path, text);
    // Owner-only, so that no permission warning gets in among those a test checks. A test that
    // wants another mode changes it after config() returns.
    chmod(path.c_str(), 0600);
    return path;
  }

  std::string folder_;
};

// Computed before main runs. It must stay above problem_cases, whose strings are built from it:
// within a file such objects are initialised in the order they are defined.
const std::string good_hash = hash_of("pw", "$6$rounds=5000$abcdefgh$");

// The text mixes a comment, an empty line, blanks before a key, around the equals sign and after a
// value, and a line with no blanks at all. The exact comparison of the hash shows that both ends
// of a value are trimmed.
TEST_F(SettingsTest, ReadsTheHashAndTheDelay) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(load_settings(
      config("# comment\n\n  login_password_hash =  " + good_hash + "  \ndelay_ns_per_count=0.5\n"),
      read, problem, warnings))
      << describe(problem);
  EXPECT_EQ(read.login_password_hash, good_hash);
  // 0.5 has an exact binary form, so a plain equality check is enough here.
  EXPECT_EQ(read.delay_ns_per_count, 0.5);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(password_matches_hash("pw", read.login_password_hash));
  EXPECT_FALSE(password_matches_hash("Pw", read.login_password_hash));
}

// A file with the hash alone shows the other defaults too: the journal is on without being asked
// for.
TEST_F(SettingsTest, TheDelayDefaultsToOneNanosecondACount) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(
      load_settings(config("login_password_hash = " + good_hash + "\n"), read, problem, warnings));
  EXPECT_EQ(read.delay_ns_per_count, 1);
  EXPECT_TRUE(read.journal);
}

// Shared by the four rows below that put a password in the database setting. Messages are compared
// whole, so one that repeated the password itself would fail.
const std::string password_refused =
    "database holds a password: keep it out of the config file, in ~/.pgpass, in a service file "
    "(service=NAME) or in PGPASSWORD, where libpq finds it";

// The first '@' in message stands for the config file's path, which is known only when the test
// runs. An '@' in text, as in a connection URI, is left alone.
struct problem_case {
  const char* name;
  std::string text;
  std::string message;  // after "<path>"
};

const problem_case problem_cases[] = {
    {"no hash", "delay_ns_per_count = 1\n",
     "no login password is set in @; set one with: quendavor-passwd"},
    {"unknown key", "login_password = hunter2\n",
     "@:1: unknown key 'login_password' (known: login_password_hash, delay_ns_per_count, "
     "journal, store, database, database_wait, database_lock_wait, database_monitor, "
     "database_standby, database_tls)"},
    {"not key = value", "login_password_hash\n", "@:1: expected a line of the form key = value"},
    {"bad delay", "login_password_hash = " + good_hash + "\ndelay_ns_per_count = soon\n",
     "@:2: delay_ns_per_count must be a decimal number from 0 to 1000, not 'soon'"},
    {"negative delay", "delay_ns_per_count = -1\n",
     "@:1: delay_ns_per_count must be a decimal number from 0 to 1000, not '-1'"},
    {"a delay that would pause for ever", "delay_ns_per_count = 1e300\n",
     "@:1: delay_ns_per_count must be a decimal number from 0 to 1000, not '1e300'"},
    {"a delay just past the range", "delay_ns_per_count = 1.0077239791737568e88\n",
     "@:1: delay_ns_per_count must be a decimal number from 0 to 1000, not "
     "'1.0077239791737568e88'"},
    {"a hex delay", "delay_ns_per_count = 0x10\n",
     "@:1: delay_ns_per_count must be a decimal number from 0 to 1000, not '0x10'"},
    {"inf", "delay_ns_per_count = inf\n",
     "@:1: delay_ns_per_count must be a decimal number from 0 to 1000, not 'inf'"},
    {"journal neither on nor off", "journal = yes\n", "@:1: journal must be on or off, not 'yes'"},
    {"a password in place of the hash", "login_password_hash = hunter2\n",
     "@:1: login_password_hash is not a crypt(3) password hash this system can verify; set one "
     "with: quendavor-passwd"},
    {"a bare salt", "login_password_hash = $6$abcdefgh$\n",
     "@:1: login_password_hash is not a crypt(3) password hash this system can verify; set one "
     "with: quendavor-passwd"},
    {"an empty hash", "login_password_hash =\n",
     "@:1: login_password_hash is not a crypt(3) password hash this system can verify; set one "
     "with: quendavor-passwd"},
    {"a key twice", "delay_ns_per_count = 1\ndelay_ns_per_count = 2\n",
     "@:2: 'delay_ns_per_count' is set twice"},
    {"a store of no known kind", "store = sqlite\n",
     "@:1: store must be file or postgresql, not 'sqlite'"},
    {"the database store without a database", "store = postgresql\n",
     "@:1: store = postgresql needs database = CONNINFO, a libpq connection string (such as "
     "host=/run/postgresql dbname=bank)"},
    {"the database store with the journal off",
     "store = postgresql\ndatabase = dbname=bank\njournal = off\n",
     "@:3: journal = off is for the file store: the database store journals every change in the "
     "transaction that makes it"},
    {"a password in a connection string", "database = host=/run/postgresql password=S3cret\n",
     "@:1: " + password_refused},
    {"an empty password is one too", "database = dbname=bank password=''\n",
     "@:1: " + password_refused},
    {"a password in a connection URI",
     "login_password_hash = " + good_hash + "\ndatabase = postgresql://clerk:S3cret@db/bank\n",
     "@:2: " + password_refused},
    {"a password as a URI's parameter", "database = postgresql:///bank?password=S3cret\n",
     "@:1: " + password_refused},
    {"no connection string", "database = host=/run/postgresql dbname\n",
     "@:1: database is no connection string libpq can read: missing \"=\" after \"dbname\" in "
     "connection info string"},
};

TEST_F(SettingsTest, EachProblemIsNamedWithTheFileAndLine) {
  // The results are declared inside the loop, so a row cannot pass on what an earlier row left in
  // them.
  for (const problem_case& c : problem_cases) {
    std::string path = config(c.text);
    settings read;
    config_problem problem;
    std::vector<std::string> warnings;
    EXPECT_FALSE(load_settings(path, read, problem, warnings)) << c.name;
    std::string expected = c.message;
    // "@:1: journal must be" becomes the path followed by ":1: journal must be". A row without an
    // '@' would make find return npos and replace throw, so a new row needs one.
    expected.replace(expected.find('@'), 1, path);
    EXPECT_EQ(describe(problem), expected) << c.name;
  }
}

// Were the three bytes of the mark kept, the first key would be unknown; were the CR kept,
// "1000\r" would be no number and "off\r" neither on nor off. The escape \xbf ends there because
// 'l' is no hex digit: a first key starting with a to f would be swallowed by it unless the
// literal were split.
TEST_F(SettingsTest, AByteOrderMarkCrlfLineEndsAndTheRangeEdgesAreTaken) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(load_settings(config("\xef\xbb\xbflogin_password_hash = " + good_hash +
                                   "\r\ndelay_ns_per_count = 1000\r\njournal = off\r\n"),
                            read, problem, warnings))
      << describe(problem);
  // The top of the range belongs to it: 1000 is taken.
  EXPECT_EQ(read.delay_ns_per_count, 1000);
  EXPECT_FALSE(read.journal);
  EXPECT_TRUE(password_matches_hash("pw", read.login_password_hash));
}

// One settings object serves all the loads, so the last one also shows that a store chosen by an
// earlier file does not linger.
TEST_F(SettingsTest, TheStoreIsTheFileUnlessTheDatabaseIsChosen) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(
      load_settings(config("login_password_hash = " + good_hash + "\n"), read, problem, warnings));
  EXPECT_EQ(read.store, "file");
  // Keywords, a URI, a service and a password file: the ways to connect that hold no password. The
  // URI has a user and an '@' but no ':' part after the user, and passfile names a file, so
  // neither may be taken for a password.
  for (std::string database :
       {"host=/run/postgresql dbname=bank", "postgresql://clerk@db.example:5433/bank",
        "service=bank", "host=db passfile=/home/clerk/.pgpass"}) {
    ASSERT_TRUE(load_settings(config("login_password_hash = " + good_hash +
                                     "\nstore = postgresql\ndatabase = " + database + "\n"),
                              read, problem, warnings))
        << describe(problem);
    EXPECT_EQ(read.store, "postgresql");
    EXPECT_EQ(read.of_store("database"), database);
  }
  // Covers the five loads so far, and has to come before the next one, which is meant to warn.
  EXPECT_TRUE(warnings.empty());
  std::string path = config("login_password_hash = " + good_hash + "\ndatabase = dbname=bank\n");
  ASSERT_TRUE(load_settings(path, read, problem, warnings));
  EXPECT_EQ(read.store, "file");
  // Comparing the whole vector demands exactly one warning. An unused database setting is no
  // error: the load succeeds and the file store stays chosen.
  EXPECT_EQ(warnings, std::vector<std::string>{"warning: " + path +
                                               ": database is set, but the accounts are kept in "
                                               "record.dat unless store = postgresql"});
}

// The last argument, false, says that no login password is needed, so a missing hash or a missing
// file stops being a problem. Other problems still make the load fail.
TEST_F(SettingsTest, AToolThatAsksNoPasswordReadsTheRestWithoutOne) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(load_settings(config("store = postgresql\ndatabase = dbname=bank\n"), read, problem,
                            warnings, false))
      << describe(problem);
  EXPECT_EQ(read.of_store("database"), "dbname=bank");
  // The load before left postgresql in read, so "file" here shows that a missing file puts the
  // defaults back.
  ASSERT_TRUE(load_settings(folder_ + "/none", read, problem, warnings, false));
  EXPECT_EQ(read.store, "file");
  // A password in the connection string is refused even where no login password is asked for.
  EXPECT_FALSE(load_settings(config("database = password=x\n"), read, problem, warnings, false));
}

TEST_F(SettingsTest, AConfigPathThatIsNoFileIsAProblemWithoutAPermissionWarning) {
  std::string fifo = folder_ + "/fifo";
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // test. Its mode lets others read it, which for a regular file would earn the permission
  // warning.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::pair<std::string, std::string> cases[] = {
      {folder_, folder_ + " is a folder, not a config file"},
      {fifo, fifo + " is a FIFO, not a config file"},  // and reading it does not wait
  };
  for (const auto& [path, message] : cases) {
    settings read;
    config_problem problem;
    std::vector<std::string> warnings;
    EXPECT_FALSE(load_settings(path, read, problem, warnings));
    EXPECT_EQ(describe(problem), message);
    // The message after << is evaluated only when the check fails, and then warnings has a first
    // element to show.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

// This wording differs from that of a file which exists but sets no hash, the first row of
// problem_cases.
TEST_F(SettingsTest, AMissingFileSaysWhereItLookedAndHowToSetAPassword) {
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  EXPECT_FALSE(load_settings(folder_ + "/none", read, problem, warnings));
  EXPECT_EQ(describe(problem), "no login password is set: " + folder_ +
                                   "/none does not exist; set one with: quendavor-passwd");
}

TEST_F(SettingsTest, WarnsOfAFileOthersCanReadAndOfAWeakHash) {
  // $1$ is the old MD5 method. Such a hash still lets the settings load: a weak hash or an open
  // mode is a warning, not a problem.
  std::string path = config("login_password_hash = " + hash_of("pw", "$1$abcdefgh$") + "\n");
  // Must follow config(), which sets the mode to 0600.
  chmod(path.c_str(), 0644);
  settings read;
  config_problem problem;
  std::vector<std::string> warnings;
  ASSERT_TRUE(load_settings(path, read, problem, warnings)) << describe(problem);
  // An ASSERT, because the lines below index both elements. The order is fixed as well: the file's
  // mode first, then what is in it.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "warning: " + path +
                             " can be read or written by other users; make it private with: chmod "
                             "600 " +
                             path);
  EXPECT_EQ(warnings[1], "warning: " + path +
                             ":1: the login password hash uses a legacy or too cheap method; set a "
                             "new password with quendavor-passwd");
}

TEST_F(SettingsTest, EachReadOrWriteBitOfOthersGetsThePermissionWarning) {
  // What counts is the mode's bits in 066, read and write for group and others. 0640 leaves 040
  // and warns; 0610, 0601 and 0700 leave 0, since execute bits and the owner's own do not matter.
  // Every mode here keeps the owner's read bit, without which the load would fail.
  const std::pair<mode_t, bool> modes[] = {
      {0600, false}, {0400, false}, {0640, true},  {0620, true},  {0604, true},
      {0602, true},  {0666, true},  {0610, false}, {0601, false}, {0700, false},
  };
  std::string path = config("login_password_hash = " + good_hash + "\n");
  for (const auto& [mode, warned] : modes) {
    chmod(path.c_str(), mode);
    settings read;
    config_problem problem;
    std::vector<std::string> warnings;
    ASSERT_TRUE(load_settings(path, read, problem, warnings)) << describe(problem);
    // std::oct prints the mode as it is written above: 640, not 416.
    EXPECT_EQ(warnings.size(), warned ? 1u : 0u) << std::oct << mode;
  }
}

// A null pointer means the variable is unset, "" that it is set but empty. The rows use both,
// since the two have to lead to the same fallback.
struct path_case {
  const char* config;
  const char* xdg;
  const char* home;
  std::string expected;
};

// The first usable variable wins: QUENDAVOR_CONFIG as it stands, then XDG_CONFIG_HOME if it is an
// absolute path, then .config under HOME. With none of them the path is empty. The last row leaves
// all three unset in this process.
TEST(ConfigPath, FollowsTheEnvironment) {
  const path_case cases[] = {
      {"/etc/q.conf", "/xdg", "/home/u", "/etc/q.conf"},
      {"", "/xdg", "/home/u", "/xdg/quendavor/config"},
      {nullptr, "relative", "/home/u", "/home/u/.config/quendavor/config"},
      {nullptr, "", "/home/u", "/home/u/.config/quendavor/config"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const path_case& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        // The 1 makes setenv replace a value left by the row before.
        setenv(name, value, 1);
      }
    };
    set("QUENDAVOR_CONFIG", c.config);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    // Streaming a null char pointer is undefined, so an unset variable is shown as "-".
    EXPECT_EQ(config_path(), c.expected) << (c.config ? c.config : "-") << " "
                                         << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(PasswordHash, MadeHashesVerifyAndNothingElseDoes) {
  std::string hash = hash_password("Secret-1", "$y$");
  // rfind from position 0 can match only at the start, so this asks whether the hash begins with
  // the prefix.
  ASSERT_EQ(hash.rfind("$y$", 0), 0u);
  EXPECT_EQ(check_password_hash(hash), hash_quality::good);
  EXPECT_TRUE(password_matches_hash("Secret-1", hash));
  EXPECT_FALSE(password_matches_hash("Secret-", hash));
  // The length of 10 keeps the NUL and the x after the 8 characters of the password. crypt reads a
  // C string and would stop at the NUL, hashing just "Secret-1", so a match has to be refused
  // before that.
  EXPECT_FALSE(password_matches_hash(std::string("Secret-1\0x", 10), hash));
  EXPECT_FALSE(password_matches_hash("", hash));
}

// The settings tell a hash by its form, without hashing: held to the crypt library itself,
// every method it can hash with gives hashes of a form the settings take, while its bare
// setting, the hash cut short by a byte or lengthened by one, are refused.
TEST(PasswordHash, TheFormOfEveryMethodsHashIsToldWithoutHashing) {
  const char* methods[] = {"$y$",   "$gy$", "$7$", "$2b$", "$6$", "$5$",
                           "$sha1", "$md5", "$1$", "_",    "",    "$3$"};
  int made = 0;
  for (const char* method : methods) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null salt source makes the library draw its own random bytes, and a count of 0 takes the
    // method's default cost. Hashes thus differ from run to run, which is why failures print them.
    if (crypt_gensalt_rn(method, 0, nullptr, 0, setting, sizeof setting) == nullptr) continue;
    crypt_data data{};
    const char* hashed = crypt_rn("Secret-1", setting, &data, sizeof data);
    if (hashed == nullptr || hashed[0] == '*') continue;  // not enabled here
    ++made;
    std::string hash = hashed;
    EXPECT_NE(check_password_hash(hash), hash_quality::unusable) << method << ": " << hash;
    EXPECT_TRUE(password_matches_hash("Secret-1", hash)) << method;
    // The bare setting is tested unless it equals the whole hash, which was found usable just
    // above.
    if (std::string(setting) != hash.substr(0, std::string(setting).size()) ||
        std::string(setting).size() < hash.size()) {
      EXPECT_EQ(check_password_hash(setting), hash_quality::unusable) << method << ": " << setting;
    }
    EXPECT_EQ(check_password_hash(hash.substr(0, hash.size() - 1)), hash_quality::unusable)
        << method;
    EXPECT_EQ(check_password_hash(hash + "x"), hash_quality::unusable) << method;
  }
  // Without this the test would pass on a system where every method was skipped.
  EXPECT_GE(made, 4);  // yescrypt, sha512crypt and more are there to be tried
  // A hash of the right form is taken whatever its last part, since nothing is computed: only
  // the login tells whether a password matches it.
  std::string made_up = "$6$abcdefgh$" + std::string(86, 'a');
  // 86 is the length of a $6$ hash's last part: 512 bits at 6 bits a character, rounded up.
  EXPECT_EQ(check_password_hash(made_up), hash_quality::good);
  EXPECT_FALSE(password_matches_hash("Secret-1", made_up));
}

}  // namespace
}  // namespace quendavor::testing
