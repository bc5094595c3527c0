// The database store's journal: each committed change one entry, in the transaction of its
// change, with the digests of the account's rows before and after; an account changed by hand
// marked before its next change; verify catching what was tampered with; undo putting an
// account back, or refusing with its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db_store/db_journal_check.h"
#include "journal/digest.h"
#include "tests/dialogue.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

using nlohmann::json;

const std::string ana =
    "103 Ana 5/6/2000 21 Iloilo 777 9190000000.000000 saving 100.000000 12/27/2021\n";

class DbJournalTest : public dialogue_test {
 protected:
  void SetUp() override {
    setenv("QUENDAVOR_TEST_STORE", "postgresql", 1);
    dialogue_test::SetUp();
  }
  std::vector<json> entries() const {
    std::vector<json> all;
    store_error err;
    sql_result rows = superuser().run("SELECT entry FROM quendavor.journal ORDER BY seq", {}, err);
    EXPECT_FALSE(err) << describe(err);
    for (int row = 0; row < rows.rows(); ++row) all.push_back(json::parse(rows.bytes(row, 0)));
    return all;
  }
  db_journal_report verified() { return verify_db_journal(superuser()); }
  // An import, then every change: open 104, deposit to 101, withdraw from 102, change 103's
  // address, remove 102.
  void every_change() {
    import_into_database(maria + jose + ana);
    run_session_from(screen::menu,
                     "1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                     "3 101 1 250.5 1 3 102 2 50 1 2 103 1 Manila 1 5 102 1 7");
  }
};

std::string rows_digest(const std::vector<std::string>& lines) {
  digest d;
  for (const std::string& line : lines) d.add(line + "\n");
  return d.hex();
}

TEST_F(DbJournalTest, EachChangeIsOneEntryWithTheDigestsOfItsAccountsRows) {
  every_change();
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 6u);
  const char* ops[] = {"outside-change", "open", "deposit", "withdraw", "update", "remove"};
  std::string prev(32, '0');
  store_error err;
  sql_result digests =
      superuser().run("SELECT digest FROM quendavor.journal ORDER BY seq", {}, err);
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(ops[i]);
    EXPECT_EQ(e[i]["seq"], i + 1);
    EXPECT_EQ(e[i]["op"], ops[i]);
    EXPECT_EQ(e[i]["prev"], prev);
    EXPECT_EQ(e[i]["time"].get<std::string>().size(), 20u);
    EXPECT_FALSE(e[i]["clerk"].get<std::string>().empty());
    prev = digests.bytes(static_cast<int>(i), 0);
  }
  EXPECT_FALSE(e[0].contains("account"));  // the import: every account afresh
  EXPECT_EQ(e[1]["account"], 104);
  EXPECT_EQ(e[1]["before"], "");
  EXPECT_EQ(e[1]["rows_before"], rows_digest({}));
  const std::string ben =
      "104 Ben 2/2/1990 36 Cebu 555 9170000000.000000 saving 10.000000 12/22/2026";
  EXPECT_EQ(e[1]["after"], ben);
  EXPECT_EQ(e[1]["rows_after"], rows_digest({ben}));
  EXPECT_EQ(e[2]["amount"], "250.500000");
  EXPECT_EQ(e[2]["before"], without_newline(maria));
  EXPECT_EQ(e[2]["rows_before"], rows_digest({without_newline(maria)}));
  EXPECT_EQ(e[3]["amount"], "50.000000");
  EXPECT_EQ(e[4]["after"],
            "103 Ana 5/6/2000 21 Manila 777 9190000000.000000 saving 100.000000 12/27/2021");
  EXPECT_EQ(e[5]["before"],
            "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -250.000000 1/5/2022");
  EXPECT_EQ(e[5]["after"], "");
  EXPECT_EQ(e[5]["rows_after"], rows_digest({}));
  EXPECT_EQ(verified().result, db_journal_report::verdict::clean);
  EXPECT_EQ(verified().entries, 6);
}

TEST_F(DbJournalTest, ReadingsAndChangesNotSavedWriteNothing) {
  import_into_database(maria);
  // A list, an enquiry, a change of nothing, a deposit to a fixed account, a removal of no one.
  run_session_from(screen::menu, "6 1 4 1 101 1 2 101 3 1 5 999 2");
  EXPECT_EQ(entries().size(), 1u);
  run_session_from(screen::transact, std::string("101 1 \x01") + "5 0",
                   {[] { another_copy_removes(101); }});
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 2u);  // the removal meanwhile, and no deposit
  EXPECT_EQ(e[1]["op"], "remove");
}

TEST_F(DbJournalTest, AnAccountChangedByHandIsMarkedBeforeItsNextChange) {
  import_into_database(maria + jose);
  run_session_from(screen::transact, "101 1 10 0");
  run_sql("UPDATE quendavor.accounts SET amount = 1 WHERE acc_no = 101");
  db_journal_report report = verified();
  EXPECT_EQ(report.result, db_journal_report::verdict::problem);
  EXPECT_EQ(report.seq, 2);
  EXPECT_EQ(report.problem,
            "account 101 is not as this entry, its last, left it: it was changed outside the "
            "program");
  run_session_from(screen::transact, "101 1 10 0");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2]["op"], "outside-change");
  EXPECT_EQ(e[2]["account"], 101);
  const std::string by_hand =
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 1.000000 12/25/2021";
  EXPECT_EQ(e[2]["found"], rows_digest({by_hand}));
  EXPECT_EQ(e[3]["rows_before"], rows_digest({by_hand}));
  EXPECT_EQ(verified().result, db_journal_report::verdict::clean);
}

// Rewrites entry seq as edit makes it, with the digest of what it becomes, as one who can turn
// the journal's triggers off could.
void forge(long seq, const std::function<void(json&)>& edit) {
  store_error err;
  sql_result row = superuser().run("SELECT entry FROM quendavor.journal WHERE seq = $1",
                                   sql_values().int8(seq), err);
  ASSERT_FALSE(err) << describe(err);
  json entry = json::parse(row.bytes(0, 0));
  edit(entry);
  std::string text = entry.dump();
  run_sql("SET session_replication_role = replica");
  EXPECT_FALSE(superuser().run(
      "UPDATE quendavor.journal SET entry = $2, digest = $3, rows_before = $4 WHERE seq = $1",
      sql_values()
          .int8(seq)
          .text(text)
          .text(digest_of(text))
          .text(entry.value("rows_before", std::string()))));
  run_sql("RESET session_replication_role");
}

TEST_F(DbJournalTest, VerifyFindsWhatWasTamperedWithAndItsEntry) {
  struct tamper_case {
    const char* name;
    std::function<void()> tamper;
    long seq;
    std::string problem;
  };
  auto sql = [](std::string text) {
    return [text] {
      run_sql("SET session_replication_role = replica; " + text +
              "; RESET session_replication_role");
    };
  };
  const tamper_case cases[] = {
      {"an entry's text changed",
       sql("UPDATE quendavor.journal SET entry = replace(entry, '250.500000', '2500.500000') "
           "WHERE seq = 3"),
       3, "this entry was changed: its digest is not its own"},
      {"an entry changed with its digest",
       [] { forge(3, [](json& e) { e["amount"] = "2500.500000"; }); }, 4,
       "the entry before was changed: this entry's prev is not its digest"},
      {"an entry taken out", sql("DELETE FROM quendavor.journal WHERE seq = 4"), 5,
       "seq 5 where 4 was due"},
      {"an entry's row saying another account",
       sql("UPDATE quendavor.journal SET account = 7 WHERE seq = 3"), 3,
       "the entry's row does not say what the entry says"},
      {"an entry's row saying another start",
       sql("UPDATE quendavor.journal SET rows_before = NULL WHERE seq = 6"), 6,
       "the entry's row does not say what the entry says"},
      {"a last change that does not start where the one before left its account",
       [] { forge(6, [](json& e) { e["rows_before"] = std::string(32, 'f'); }); }, 6,
       "account 102 before this change is not as the entry before left it, and no marker says "
       "why"},
      {"an account changed by hand since its last entry",
       sql("UPDATE quendavor.accounts SET address = 'Bohol' WHERE acc_no = 104"), 2,
       "account 104 is not as this entry, its last, left it: it was changed outside the "
       "program"},
  };
  for (const tamper_case& c : cases) {
    clear_database();
    every_change();
    ASSERT_EQ(verified().result, db_journal_report::verdict::clean) << c.name;
    c.tamper();
    db_journal_report report = verified();
    EXPECT_EQ(report.result, db_journal_report::verdict::problem) << c.name;
    EXPECT_EQ(report.seq, c.seq) << c.name;
    EXPECT_EQ(report.problem, c.problem) << c.name;
  }
}

TEST_F(DbJournalTest, UndoPutsAnAccountBackOrSaysWhyNot) {
  // A name in Latin-1 is no UTF-8: its line is kept as base64 and comes back whole.
  const std::string latin =
      "105 Jos\xe9 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  import_into_database(maria + latin + jose);
  run_session_from(screen::menu, "5 105 0");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(
      e[1]["before"]["base64"],
      "MTA1IEpvc+kgMS8yLzE5ODUgNDAgRGF2YW8gMTIzNCAxLjAwMDAwMCBjdXJyZW50IDUuMDAwMDAwIDEvNS8yMDIy");
  db_connection clerk(clerk_conninfo());
  ASSERT_FALSE(clerk.open());
  long undo_seq = 0;
  ASSERT_FALSE(undo_db_change(clerk, 2, undo_seq));
  EXPECT_EQ(undo_seq, 3);
  EXPECT_EQ(exported_from_database(), maria + jose + latin);
  e = entries();
  EXPECT_EQ(e[2]["op"], "undo");
  EXPECT_EQ(e[2]["of"], 2);
  EXPECT_EQ(e[2]["before"], "");
  // A change of address and a deposit undone restore the line; an opening undone removes it.
  run_session_from(screen::menu,
                   "2 101 1 Manila 1 3 101 1 250 1 1 12/22/2026 104 Ben 2/2/1990 "
                   "36 Cebu 555 9170000000 10 saving 0");
  ASSERT_FALSE(undo_db_change(clerk, 6, undo_seq));  // the opening
  ASSERT_FALSE(undo_db_change(clerk, 5, undo_seq));  // the deposit
  ASSERT_FALSE(undo_db_change(clerk, 4, undo_seq));  // the address
  EXPECT_EQ(exported_from_database(), maria + jose + latin);
  EXPECT_EQ(verified().result, db_journal_report::verdict::clean);
  struct refusal {
    long seq;
    std::string why;
  };
  run_session_from(screen::transact, "102 1 1 0");
  const refusal refusals[] = {
      {99, "there is no change 99 in the journal"},
      {1, "change 1 is a marker, which cannot be undone"},
      {2, "change 2 was undone already, by change 3"},
      {3, "account 105 is no longer as change 3 left it; undo the later changes first"},
  };
  run_session_from(screen::transact, "105 1 1 0");
  for (const refusal& r : refusals) {
    EXPECT_EQ(reason_of(undo_db_change(clerk, r.seq, undo_seq)), r.why) << r.seq;
  }
  EXPECT_EQ(verified().result, db_journal_report::verdict::clean);
}

}  // namespace
}  // namespace quendavor::testing
