// The one line of what to do next that follows a failure whose reason is the server's or
// libpq's: each reason as libpq and PostgreSQL 15 word it, and reasons of files and of
// conflicts, which get none.
#include "operations/database_hints.h"

#include <gtest/gtest.h>

namespace quendavor {
namespace {

// Ends in "failed: " so that a case can append the server's or the operating system's own words
// and get the whole reason as one string. Both tables build on it.
const std::string socket_failed =
    "connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: ";
// Expected from connection_hint and change_hint alike, so a change to the wording in one of them
// alone fails a test here.
const std::string owner_only =
    "only the owner of the accounts, quendavor_owner, may do this: run it as a role in "
    "quendavor_owner, such as the one that ran quendavor-db init (postgres)";
// Five different reasons in the second table must all come to this one text: whichever way the
// connection ended, the clerk's next step is the same.
const std::string server_lost =
    "the server was lost: make the change again once it is back (the next operation connects "
    "again)";

// Filled by position, and both members are strings: a reason and a hint given in the wrong order
// would still compile.
struct hint_case {
  std::string reason;
  // The whole expected text, compared exactly; empty means that no hint may be given.
  std::string hint;
};

// Names quoted in a reason must come back in its hint: role "pedro" gives "--clerk pedro",
// database "bank" gives "createdb bank", user "jose" fills the fourth field of the ~/.pgpass line.
// Where the reason names no one, as in "no password supplied", that field holds the plain word
// role.
TEST(DatabaseHintsTest, EachRefusalToConnectNamesTheStepThatMendsIt) {
  // In the case of role "a""b" the server has doubled the quote inside the name. Reading only up
  // to the next quote would give "--clerk a", a command for a different role, so an empty hint is
  // expected instead.
  const hint_case cases[] = {
      {socket_failed + "FATAL:  role \"pedro\" does not exist",
       "quendavor-db init --clerk pedro, run as the database's owner (the role that ran "
       "quendavor-db init), adds the role pedro as a clerk"},
      {socket_failed + "FATAL:  database \"bank\" does not exist",
       "the server has no database bank: its administrator makes it (createdb bank as "
       "postgres), then quendavor-db init gives it the accounts"},
      {socket_failed + "FATAL:  Peer authentication failed for user \"maria\"",
       "on this machine the server lets an operating-system user in only as the role of the "
       "same name: log in as maria, or name your own role with user= in the database setting"},
      {"connection to server at \"db.bank.example\" (10.1.0.5), port 5432 failed: FATAL:  "
       "password authentication failed for user \"jose\"",
       "the server holds another password for jose: put the right one in ~/.pgpass "
       "(host:port:database:jose:password, mode 0600)"},
      {"connection to server at \"db.bank.example\" (10.1.0.5), port 5432 failed: FATAL:  no "
       "pg_hba.conf entry for host \"10.1.2.3\", user \"jose\", database \"bank\", SSL encryption",
       "the server's pg_hba.conf lets no one in from here as this role: its administrator adds a "
       "line for this host, role and database"},
      {"connection to server at \"db.bank.example\" (10.1.0.5), port 5432 failed: "
       "fe_sendauth: no password supplied",
       "the server asks this role for a password: put it in ~/.pgpass "
       "(host:port:database:role:password, mode 0600)"},
      {socket_failed + "No such file or directory",
       "no server answers there: start it (pg_lsclusters shows Debian's servers), or name where "
       "it is with host= in the database setting"},
      {"connection to server at \"localhost\" (127.0.0.1), port 5432 failed: Connection refused",
       "no server answers there: start it (pg_lsclusters shows Debian's servers), or name where "
       "it is with host= in the database setting"},
      {"permission denied for table accounts", owner_only},
      {"permission denied to create role", owner_only},
      // A role whose name holds a quote is not taken for another.
      {socket_failed + "FATAL:  role \"a\"\"b\" does not exist", ""},
      {"the database holds 3 accounts already; --replace replaces them", ""},
      {"cannot open record.dat: Permission denied", ""},
      {"", ""},
  };
  // All cases share this line, so the reason is printed to tell which one failed; the rest still
  // run.
  for (const hint_case& c : cases) EXPECT_EQ(connection_hint(c.reason), c.hint) << c.reason;
}

// The reason alone does not decide the hint. A socket that fails with "No such file or directory"
// means "start it" to connection_hint, but to change_hint it means a lost server and a change to
// make again.
TEST(DatabaseHintsTest, AChangeTheServerDidNotMakeSaysWhetherToMakeItAgain) {
  // Case and context both count: "permission denied for table journal" is the server's and gets a
  // hint, while a bare "Permission denied" is the file system's and gets none.
  const hint_case cases[] = {
      {"server closed the connection unexpectedly", server_lost},
      {"terminating connection due to administrator command", server_lost},
      {"no connection to the server", server_lost},
      {socket_failed + "No such file or directory", server_lost},
      {"could not receive data from server: Connection reset by peer", server_lost},
      {"canceling statement due to lock timeout",
       "the server stopped waiting: make the change again"},
      {"permission denied for table journal", owner_only},
      // What the store or the file system says of itself needs no more.
      {"account 101 was removed by another copy", ""},
      {"No space left on device", ""},
      {"Permission denied", ""},
  };
  for (const hint_case& c : cases) EXPECT_EQ(change_hint(c.reason), c.hint) << c.reason;
}

}  // namespace
}  // namespace quendavor
