// The programs on the database store, run as a clerk and an administrator run them: a first
// session whose accounts land in the database, a server that cannot be reached or a password
// in the config stopping the program before the login, and quendavor-db init, import, export
// and check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
    std::string what_to_do;  // how the message ends
  };
  const unreachable cases[] = {
      {"no server", "host=" + nowhere + " dbname=bank",
       "quendavor: cannot use the accounts in the database: connection to server on socket \"" +
           nowhere + "/.s.PGSQL.5432\" failed: No such file or directory",
       "; no server answers there: start it (pg_lsclusters shows Debian's servers), or name "
       "where it is with host= in the database setting\n"},
      {"no schema", server_conninfo(),
       "quendavor: cannot use the accounts in the database: the database holds no accounts of "
       "quendavor: run quendavor-db init\n",
       "run quendavor-db init\n"},
      // A clerk the database does not know: libpq says only that the role is missing.
      {"no role", clerk_conninfo() + " user=quendavor_test_pedro",
       "quendavor: cannot use the accounts in the database: connection to server on socket \"",
       "failed: FATAL:  role \"quendavor_test_pedro\" does not exist; quendavor-db init --clerk "
       "quendavor_test_pedro, run as the database's owner (the role that ran quendavor-db init), "
       "adds the role quendavor_test_pedro as a clerk\n"},
  };
  for (const unreachable& c : cases) {
    use_database(c.conninfo);
    program_result result = run("Secret-1 7\n");
    EXPECT_EQ(result.status, 69) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << c.name << ": " << result.err;
    EXPECT_TRUE(result.err.ends_with(c.what_to_do)) << c.name << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
    // The journal's tool, on the same database, is told the same.
    program_result history = journal({"history", "101"});
    EXPECT_EQ(history.status, 2) << c.name;
    EXPECT_TRUE(history.err.ends_with(c.what_to_do)) << c.name << ": " << history.err;
  }
}

TEST_F(DbProgramTest, AnImportByAClerkSaysWhichRoleMayImport) {
  write_file(folder_ + "/record.dat", maria);
  const std::string owner_only =
      "only the owner of the accounts, quendavor_owner, may do this: run it as a role in "
      "quendavor_owner, such as the one that ran quendavor-db init (postgres)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "record.dat"}, {"import", "record.dat", "--replace"}}) {
    program_result imported = tool(args);
    EXPECT_EQ(imported.status, 1) << args.size();
    EXPECT_EQ(imported.out, "") << args.size();
    EXPECT_EQ(imported.err.rfind("quendavor-db: nothing was imported: permission denied for ", 0),
              0u)
        << imported.err;
    EXPECT_TRUE(imported.err.ends_with("; " + owner_only)) << imported.err;
  }
  EXPECT_EQ(exported_from_database(), "");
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

TEST_F(DbProgramTest, StatusTellsWhichNodeTakesWritesAndTheStartWarnsOfNoStandbyOnce) {
  use_database(superuser_conninfo());
  program_result status = tool({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  std::string folder = superuser_conninfo().substr(5, superuser_conninfo().find(' ') - 5);
  EXPECT_EQ(status.out, "node " + folder +
                            ":5432: takes writes (primary)\n"
                            "0 standbys attached, 0 synchronous\n"
                            "no synchronous standby: a change saved now is kept on this one "
                            "machine only\n");
  // A bank that runs a formation says so: a server without a standby is warned of, once.
  write_config(config_ + "store = postgresql\ndatabase = " + clerk_conninfo() +
               "\ndatabase_standby = required\n");
  program_result session = run("Secret-1 4 1 999 1 4 1 999 2\n");
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.err, "quendavor: warning: the database server " + folder +
                             ":5432 has no synchronous standby attached: a change saved now is "
                             "kept on that one machine only (quendavor-db status tells more)\n");
}

TEST_F(DbProgramTest, ClearTextToAnotherMachineStopsTheProgramBeforeTheLoginUnlessAllowed) {
  use_database("host=db.bank.example dbname=bank connect_timeout=1");
  program_result result = run("Secret-1 7\n");
  EXPECT_EQ(result.status, 78);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("database reaches db.bank.example over the network with "
                            "sslmode=prefer, which does not verify the server's certificate"),
            std::string::npos)
      << result.err;
  // Allowed, it is tried (and the name leads nowhere here).
  write_config(config_ +
               "store = postgresql\ndatabase = host=db.bank.example dbname=bank "
               "connect_timeout=1\ndatabase_tls = optional\ndatabase_wait = 0\n");
  result = run("Secret-1 7\n");
  EXPECT_EQ(result.status, 69) << result.err;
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

TEST_F(DbProgramTest, ClerksAndAuditorsAreLoginsOfTheirOwnAddedAndRemovedByName) {
  use_database(superuser_conninfo());
  const std::string pedro = "quendavor_test_pedro_" + std::to_string(getpid());
  const std::string audrey = "quendavor_test_audrey_" + std::to_string(getpid());
  program_result added = tool({"add-clerk", pedro});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out,
            "quendavor-db: " + pedro + " is a clerk (a new login role, without a password)\n");
  // A password: one line from a pipe; only its hash reaches the server.
  program_result with_password =
      run_program(db_tool, {"add-clerk", pedro, "--password"}, folder_, env(), "S3cret-pw\n");
  EXPECT_EQ(with_password.status, 0) << with_password.err;
  EXPECT_EQ(
      *query_value("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = '" + pedro + "'"),
      "SCRAM-SHA-256$");
  // Each clerk's own sessions are bounded, in psql too.
  EXPECT_EQ(*query_value("SELECT array_to_string(setconfig, ' ') FROM pg_db_role_setting s JOIN "
                         "pg_roles r ON r.oid = s.setrole WHERE r.rolname = '" +
                         pedro + "'"),
            "lock_timeout=5s statement_timeout=30s idle_in_transaction_session_timeout=30s");
  EXPECT_NE(tool({"clerks"}).out.find(pedro + "\n"), std::string::npos);
  EXPECT_EQ(tool({"add-auditor", audrey}).status, 0);
  EXPECT_EQ(tool({"auditors"}).out, audrey + "\n");
  program_result removed = tool({"remove-clerk", pedro});
  EXPECT_EQ(removed.out, "quendavor-db: " + pedro +
                             " is no longer a clerk (the login role itself is kept: DROP ROLE "
                             "removes it)\n");
  EXPECT_EQ(tool({"clerks"}).out.find(pedro), std::string::npos);
  EXPECT_EQ(tool({"remove-clerk", pedro}).out, "quendavor-db: " + pedro + " was not a clerk\n");
  program_result owner = tool({"add-clerk", "quendavor_owner"});
  EXPECT_EQ(owner.status, 1);
  EXPECT_EQ(owner.err, "quendavor-db: role quendavor_owner is one of the schema's own, no login\n");
  // An auditor reads and verifies; it changes nothing.
  std::string as_auditor = superuser_conninfo();
  as_auditor.replace(as_auditor.find("user=postgres"), 13, "user=" + audrey);
  db_connection auditor(as_auditor);
  ASSERT_FALSE(auditor.open());
  EXPECT_FALSE(auditor.run("SELECT count(*) FROM quendavor.journal_entries"));
  EXPECT_TRUE(auditor.run("SELECT quendavor.remove_account(101, '\\x00', false, NULL)"));
  EXPECT_EQ(auditor.sqlstate(), "42501");
  auditor.close();
  run_sql("DROP ROLE " + pedro + "; DROP ROLE " + audrey);
}

// A forger who can turn the journal's triggers off rewrites an entry and every digest after it,
// the account's head and the seal: verify holds it together, the head an auditor kept does not.
TEST_F(DbProgramTest, AnAuditorsHeadCatchesAJournalForgedWithEveryDigestRecomputed) {
  import_into_database(maria + jose);
  ASSERT_EQ(run("Secret-1 3 101 1 250.5 1 3 102 2 50 1 7").status, 0);
  program_result taken = journal({"head"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  const std::string head = taken.out.substr(0, taken.out.size() - 1);
  EXPECT_EQ(head.substr(0, 2), "3:");
  EXPECT_EQ(head.size(), 2u + 64u);
  EXPECT_EQ(journal({"verify", "--head", head}).status, 0);
  run_sql(
      "SET session_replication_role = replica; "
      "UPDATE quendavor.journal_text SET bytes = convert_to(replace(convert_from(bytes, 'UTF8'), "
      "'\"host\":\"local\"', '\"host\":\"10.9.9.9\"'), 'UTF8') WHERE seq = 2; "
      "UPDATE quendavor.journal j SET digest = encode(sha256(t.bytes), 'hex') FROM "
      "quendavor.journal_text t WHERE t.seq = j.seq AND j.seq = 2; "
      "UPDATE quendavor.account_heads h SET last_digest = j.digest FROM quendavor.journal j "
      "WHERE j.seq = 2 AND h.acc_no = 101; "
      "DELETE FROM quendavor.seals; INSERT INTO quendavor.unsealed SELECT seq FROM "
      "quendavor.journal; SELECT quendavor.seal(); "
      "RESET session_replication_role");
  EXPECT_EQ(journal({"verify"}).status, 0);  // self-consistent
  program_result held = journal({"verify", "--head", head});
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(held.out.find("quendavor.journal, seq 3: the journal's seal of entry 3 is "),
            std::string::npos)
      << held.out;
  EXPECT_NE(held.out.find("the journal up to it was changed since that head was kept"),
            std::string::npos)
      << held.out;
  // Emptied whole, accounts and all, it verifies clean; the head says it is not the journal.
  run_sql(
      "SET session_replication_role = replica; TRUNCATE quendavor.accounts, quendavor.journal, "
      "quendavor.journal_text, quendavor.imported, quendavor.account_heads, "
      "quendavor.heads_marker, quendavor.seals, "
      "quendavor.unsealed; RESET session_replication_role");
  EXPECT_EQ(journal({"verify"}).status, 0);
  held = journal({"verify", "--head", head});
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(held.out.find("the journal's seal holds no entry 3, which head " + head +
                          " names: the journal is not the one whose head was kept"),
            std::string::npos)
      << held.out;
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
  for (int number = 1; number <= 200000; ++number) {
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
      // An import of 200,000 accounts takes well past a quarter of a second (about a second).
      {"an import",
       {"import", "record.dat", "--replace"},
       "TERM=xterm",
       "quendavor-db: imported record.dat: 200000 records",
       true},
      {"an export",
       {"export", "out.dat"},
       "TERM=xterm",
       "quendavor-db: exported 200000 records to out.dat",
       false},
      {"a check",
       {"check"},
       "TERM=xterm",
       *query_value("current_database()") + ": 200000 records, clean",
       false},
      {"an import where the terminal cannot redraw a line",
       {"import", "record.dat", "--replace"},
       "TERM=dumb",
       "quendavor-db: imported record.dat: 200000 records",
       false},
  };
  for (const shown_case& c : cases) {
    terminal_session session(db_tool, folder_, env({c.term}), false, c.args);
    ASSERT_TRUE(session.wait_for(c.said + "\r\n")) << c.name << ": " << session.shown();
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
  // Who made each change and from where, as the server recorded them: the clerk's database
  // login, and local for its Unix socket.
  EXPECT_NE(shown.out.find("time (UTC)           clerk                 from   what"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("  quendavor_test_clerk  local  deposit"), std::string::npos)
      << shown.out;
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
  // Who made each change and from where, as the server recorded them: the clerk's database
  // login, and local for its Unix socket.
  EXPECT_NE(shown.out.find("time (UTC)           clerk                 from   what"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("  quendavor_test_clerk  local  deposit"), std::string::npos)
      << shown.out;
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
