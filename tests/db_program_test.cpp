// The programs on the database store, run as a clerk and an administrator run them: a first
// session whose accounts land in the database, a server that cannot be reached or a password
// in the config stopping the program before the login, and quendavor-db init, import, export
// and check.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/dialogue.h"
#include "tests/program_runner.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

const std::string program = QUENDAVOR_BINARY;
const std::string db_tool = QUENDAVOR_DB_BINARY;
const std::string journal_tool = QUENDAVOR_JOURNAL_BINARY;

class DbProgramTest : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    clear_database();
    config_ = *read_file(folder_ + "/config");
    use_database(clerk_conninfo());
  }
  void use_database(const std::string& conninfo) {
    write_config(config_ + "store = postgresql\ndatabase = " + conninfo + "\n");
  }
  program_result tool(const std::vector<std::string>& args) const {
    return run_program(db_tool, args, folder_, env(), "");
  }
  program_result journal(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(journal_tool, args, folder_, env(), input);
  }
  std::string config_;
};

TEST_F(DbProgramTest, ASessionKeepsItsAccountsInTheDatabaseAndNoFile) {
  program_result result =
      run("Secret-1\n"
          "1 12/25/2021 101 Maria 3/14/1990 31 Cebu 4471209 09171234567 5000 saving 1\n"
          "1 12/26/2021 102 Jose 1/2/1985 40 Davao 1234 9181112222 100 current 1\n"
          "3 101 1 250.5 1\n"
          "3 102 2 300 1\n"
          "4 2 JOSE 1\n"
          "5 102 1\n"
          "6 1\n"
          "7\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\nAccount No.:102\nName:Jose "), std::string::npos);
  EXPECT_NE(result.out.find("\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\n   101\t      "
                            "Maria\t\t\t      Cebu\t\t9171234567\n\nEnter 1"),
            std::string::npos);
  EXPECT_TRUE(result.out.ends_with(closing));
  EXPECT_EQ(
      exported_from_database(),
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021\n");
  EXPECT_EQ(query_value("SELECT string_agg(op, ' ' ORDER BY seq) FROM quendavor.journal"),
            "open open deposit withdraw remove");
  EXPECT_EQ(std::filesystem::directory_iterator(folder_)->path().filename(), "config");
}

TEST_F(DbProgramTest, AServerThatCannotBeReachedStopsTheProgramBeforeTheLogin) {
  std::string nowhere = folder_ + "/no-server";
  std::filesystem::create_directory(nowhere);
  struct unreachable {
    const char* name;
    std::string conninfo;
    std::string message;
  };
  const unreachable cases[] = {
      {"no server", "host=" + nowhere + " dbname=bank",
       "quendavor: cannot use the accounts in the database: connection to server on socket \"" +
           nowhere + "/.s.PGSQL.5432\" failed: No such file or directory"},
      {"no schema", server_conninfo(),
       "quendavor: cannot use the accounts in the database: the database holds no accounts of "
       "quendavor: run quendavor-db init\n"},
  };
  for (const unreachable& c : cases) {
    use_database(c.conninfo);
    program_result result = run("Secret-1 7\n");
    EXPECT_EQ(result.status, 69) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << c.name << ": " << result.err;
  }
}

TEST_F(DbProgramTest, APasswordInTheConfigIsAConfigProblem) {
  use_database("postgresql://quendavor_test_clerk:S3cret@localhost/bank");
  program_result result = run("Secret-1 7\n");
  EXPECT_EQ(result.status, 78);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("database holds a password: keep it out of the config file, in "
                            "~/.pgpass, in a service file (service=NAME) or in PGPASSWORD"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(tool({"check"}).status, 78);
  EXPECT_EQ(tool({"--database", "dbname=bank password=S3cret", "check"}).status, 78);
}

TEST_F(DbProgramTest, TheToolMovesARecordFileInAndOutAndChecksIt) {
  use_database(superuser_conninfo());
  const std::string file = maria + "junk\n" + jose + maria;
  write_file(folder_ + "/record.dat", file);
  program_result imported = tool({"import", "record.dat"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "quendavor-db: imported record.dat: 3 records, and 1 damaged lines kept as they are, "
            "in their places (quendavor-db check lists them)\n");
  program_result again = tool({"import", "record.dat"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "quendavor-db: nothing was imported: the database holds 3 accounts already; "
            "--replace replaces them\n");
  program_result checked = tool({"check"});
  EXPECT_EQ(checked.status, 1);
  std::string name = *query_value("current_database()");
  EXPECT_EQ(checked.out, name +
                             ":2: damaged: not a record; the program skips it and an export keeps "
                             "it as it is\n" +
                             name + ":4: account number 101 is used on line 1 too\n" + name +
                             ": 3 records; 1 damaged lines, 1 account numbers used again, 0 words "
                             "over their limits (line numbers are those of an export)\n");
  program_result exported = tool({"export", "out.dat"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "quendavor-db: exported 3 records and 1 damaged lines to out.dat\n");
  EXPECT_EQ(read_file(folder_ + "/out.dat"), file);
  write_file(folder_ + "/clean.dat", jose);
  EXPECT_EQ(tool({"import", "clean.dat", "--replace"}).status, 0);
  EXPECT_EQ(tool({"check"}).out, name + ": 1 records, clean\n");
  program_result init = tool({"init", "--clerk", "quendavor_test_clerk"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out,
            "quendavor-db: the schema quendavor is there already, at version 3\n"
            "quendavor-db: quendavor_test_clerk is a clerk\n");
  EXPECT_EQ(tool({"export"}).status, 2);
  EXPECT_EQ(tool({"--help"}).status, 0);
}

TEST_F(DbProgramTest, AnImportOfStandardInputIsTheImportOfTheFile) {
  use_database(superuser_conninfo());
  // Each file given on standard input comes out of the database as its rewrite, as from a file.
  struct given {
    const char* name;
    std::string file;
    std::string said;
  };
  const given cases[] = {
      {"records and damaged lines", maria + "junk\n" + jose + "  \r\n",
       "quendavor-db: imported standard input: 2 records, and 1 damaged lines kept as they are, "
       "in their places (quendavor-db check lists them)\n"},
      {"white space kept after damaged text", "5 N 1/1/1\n\r\n\n" + maria,
       "quendavor-db: imported standard input: 1 records, and 1 damaged lines kept as they are, "
       "in their places (quendavor-db check lists them)\n"},
      {"nothing", "", "quendavor-db: imported standard input: 0 records\n"},
  };
  for (const given& c : cases) {
    program_result imported =
        run_program(db_tool, {"import", "-", "--replace"}, folder_, env(), c.file);
    EXPECT_EQ(imported.status, 0) << c.name << ": " << imported.err;
    EXPECT_EQ(imported.out, c.said) << c.name;
    EXPECT_EQ(imported.err, "") << c.name;  // no progress where standard error is no terminal
    EXPECT_EQ(exported_from_database(), rewritten(c.file)) << c.name;
  }
  // A file named - is still a file, given as ./-.
  write_file(folder_ + "/-", jose);
  EXPECT_EQ(tool({"import", "./-", "--replace"}).out, "quendavor-db: imported ./-: 1 records\n");
}

TEST_F(DbProgramTest, AnImportOfStandardInputHoldsLittleOfItInMemory) {
  use_database(superuser_conninfo());
  // Damaged lines, kept byte for byte, pass the import's memory for what it sets aside many
  // times over; the process holds no more than when it reads a few lines.
  const std::string junk = std::string(4000, 'x') + "\n";
  std::vector<std::string_view> pieces(6000, junk);  // 24 MB
  program_result small = run_program(db_tool, {"import", "-", "--replace"}, folder_, env(), junk);
  ASSERT_EQ(small.status, 0) << small.err;
  program_result large = run_program(db_tool, {"import", "-", "--replace"}, folder_, env(), pieces);
  ASSERT_EQ(large.status, 0) << large.err;
  EXPECT_EQ(large.out,
            "quendavor-db: imported standard input: 0 records, and 6000 damaged lines kept as "
            "they are, in their places (quendavor-db check lists them)\n");
  EXPECT_LT(large.peak_kib, small.peak_kib + 8 * 1024);
  EXPECT_EQ(query_value("SELECT sum(length(text)) FROM quendavor.damaged"), "24006000");
}

TEST_F(DbProgramTest, AnImportOfStandardInputRefusesATerminal) {
  use_database(superuser_conninfo());
  import_into_database(maria);
  terminal_session session(db_tool, folder_, env({"TERM=xterm"}), false,
                           {"import", "-", "--replace"});
  EXPECT_TRUE(session.wait_for("(quendavor-db import - < record.dat)"));
  EXPECT_EQ(session.wait_for_exit(), 1);
  EXPECT_NE(session.shown().find("quendavor-db: nothing was imported: standard input is a "
                                 "terminal; import - reads the record file from a pipe or a "
                                 "redirection (quendavor-db import - < record.dat)"),
            std::string::npos)
      << session.shown();
  EXPECT_EQ(exported_from_database(), maria);
}

TEST_F(DbProgramTest, ATerminalIsShownHowFarTheToolHasComeAndTheLineIsClearedAfter) {
  use_database(superuser_conninfo());
  std::string file;
  for (int number = 1; number <= 50000; ++number) {
    file += std::to_string(number) + " N 1/1/1 1 A C 1.000000 T 1.000000 1/1/1\n";
  }
  write_file(folder_ + "/record.dat", file);
  struct shown_case {
    const char* name;
    std::vector<std::string> args;
    const char* term;
    std::string said;
    bool surely_drawn;  // the task takes long enough that a line must have been drawn
  };
  const shown_case cases[] = {
      // The import's marking of 50,000 accounts alone takes well past a quarter of a second.
      {"an import",
       {"import", "record.dat", "--replace"},
       "TERM=xterm",
       "quendavor-db: imported record.dat: 50000 records",
       true},
      {"an export",
       {"export", "out.dat"},
       "TERM=xterm",
       "quendavor-db: exported 50000 records to out.dat",
       false},
      {"a check",
       {"check"},
       "TERM=xterm",
       *query_value("current_database()") + ": 50000 records, clean",
       false},
      {"an import where the terminal cannot redraw a line",
       {"import", "record.dat", "--replace"},
       "TERM=dumb",
       "quendavor-db: imported record.dat: 50000 records",
       false},
  };
  for (const shown_case& c : cases) {
    terminal_session session(db_tool, folder_, env({c.term}), false, c.args);
    EXPECT_TRUE(session.wait_for(c.said + "\r\n")) << c.name;
    EXPECT_EQ(session.wait_for_exit(), 0) << c.name;
    const std::string& shown = session.shown();
    bool drawn = shown.find("\x1b[K") != std::string::npos;
    if (drawn) {
      EXPECT_EQ(shown.substr(shown.rfind("\r\x1b[K")), "\r\x1b[K" + c.said + "\r\n") << c.name;
      EXPECT_NE(shown.find(" rows"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(shown, c.said + "\r\n") << c.name;
    }
    EXPECT_TRUE(drawn || !c.surely_drawn) << c.name << ": " << shown;
    EXPECT_TRUE(!drawn || std::string(c.term) != "TERM=dumb") << c.name;
  }
  EXPECT_EQ(*read_file(folder_ + "/out.dat"), file);
}

TEST_F(DbProgramTest, TheJournalToolReadsChecksAndUndoesTheDatabasesJournal) {
  import_into_database(maria + jose);
  ASSERT_EQ(run("Secret-1 3 101 1 250.5 1 2 101 1 Manila 1 5 102 1 7").status, 0);
  program_result shown = journal({"history", "101"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("deposit  P 250.50  P 5250.50"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("changed            P 5250.50      address Manila"), std::string::npos)
      << shown.out;
  // The account's entries and the import's marker, as the table holds them.
  EXPECT_EQ(journal({"history", "102", "--json"}).out,
            *query_value("SELECT string_agg(entry || chr(10), '' ORDER BY seq) FROM "
                         "quendavor.journal_entries WHERE seq IN (1, 4)"));
  program_result verified = journal({"verify"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out,
            "quendavor.journal: seq 1: every account was replaced outside the program before this "
            "entry (an import of a record file); an outside-change marker says so\n"
            "quendavor.journal: 4 entries, clean\n");
  EXPECT_EQ(journal({"undo", "4"}, "wrong\n").status, 1);
  program_result undone = journal({"undo", "4"}, "Secret-1\n");
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "quendavor-journal: change 4 is undone, as change 5\n");
  EXPECT_EQ(exported_from_database(),
            "101 Maria 3/14/1990 31 Manila 4471209 9171234567.000000 saving 5250.500000 "
            "12/25/2021\n" +
                jose);
  run_sql("UPDATE quendavor.accounts SET amount = 0 WHERE acc_no = 102");
  verified = journal({"verify"});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.out.find("quendavor.journal, seq 5: account 102 is not as this entry, its "
                              "last, left it: it was changed outside the program\n"),
            std::string::npos)
      << verified.out;
  // Undo checks the seq before the password, and the journal before it changes anything.
  program_result past = journal({"undo", "99"}, "Secret-1\n");
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.err,
            "quendavor-journal: change 99 was not undone: there is no change 99 in the journal\n");
  program_result unverified = journal({"undo", "3"}, "Secret-1\n");
  EXPECT_EQ(unverified.status, 1);
  EXPECT_NE(unverified.err.find("change 3 was not undone: the journal does not verify "
                                "(quendavor.journal, seq 5: account 102 is not as this entry"),
            std::string::npos)
      << unverified.err;
}

TEST_F(DbProgramTest, HistoryOnTheDatabaseTellsWhatWasChangedOutsideTheProgram) {
  import_into_database(maria + jose);
  ASSERT_EQ(run("Secret-1 3 101 1 250.5 1 3 102 1 1 0").status, 0);
  // By hand: 101 once before its next change, 102 after its last.
  run_sql("UPDATE quendavor.accounts SET amount = 9000 WHERE acc_no = 101");
  ASSERT_EQ(run("Secret-1 2 101 1 Manila 0").status, 0);
  run_sql("UPDATE quendavor.accounts SET amount = 7 WHERE acc_no = 102");
  program_result shown = journal({"history", "101"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("changed outside the program            P 9000.00"), std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find("a note"), std::string::npos) << shown.out;  // the import starts it
  program_result other = journal({"history", "102"});
  EXPECT_NE(other.out.find("P 7.00         not in the journal yet"), std::string::npos)
      << other.out;
  // 101's marker is in 101's lines, not in 102's.
  EXPECT_EQ(journal({"history", "102", "--json"}).out.find("\"account\":101"), std::string::npos);
  EXPECT_NE(
      journal({"history", "101", "--json"}).out.find("\"op\":\"outside-change\",\"account\":101"),
      std::string::npos);
  // An import after the first, without 102: at the import, 102 was gone.
  write_file(folder_ + "/again.dat", maria);
  use_database(superuser_conninfo());
  ASSERT_EQ(tool({"import", "again.dat", "--replace"}).status, 0);
  program_result after = journal({"history", "102"});
  EXPECT_NE(after.out.find("changed outside the program                         the account was "
                           "not there"),
            std::string::npos)
      << after.out;
}

}  // namespace
}  // namespace quendavor::testing
