// The database store's journal: each committed change one entry, in the transaction of its
// change, with the digests of the account's rows before and after, its text in pieces; an
// account changed by hand marked before its next change; verify holding every entry to the
// schema of a journal of account rows, the chain and every account; undo putting an account
// back where it was, or refusing with its reason.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <nlohmann/json.hpp>

#include "db_store/db_journal_check.h"
#include "db_store/db_undo.h"
#include "db_store/transfer.h"
#include "journal/digest.h"
#include "tests/dialogue.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Runs scripted clerk sessions against a PostgreSQL database and then looks at what they left from
// three sides: the journal entries parsed as JSON, the verifier's report, and the accounts
// exported as a record file. Importing accounts writes entry 1, an outside-change marker, so the
// first change of a session is seq 2, found at index 1 of entries(). Tests of tampering change
// rows behind the program's back and expect the verifier to name one entry and one reason. Tests
// of undo compare the export with the lines imported, and after a refusal check that the accounts
// did not move.
const std::string ana =
    "103 Ana 5/6/2000 21 Iloilo 777 9190000000.000000 saving 100.000000 12/27/2021\n";
const std::string rosa =
    "106 Rosa 7/7/1977 48 Tarlac 606 9170000606.000000 current 60.000000 1/1/2020\n";

class DbJournalTest : public dialogue_test {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so that what it sets up and the sessions after it find the
    // database store chosen.
    setenv("QUENDAVOR_TEST_STORE", "postgresql", 1);
    dialogue_test::SetUp();
  }
  // In order of seq, which counts from 1: entry seq stands at index seq - 1.
  std::vector<json> entries() const {
    std::vector<json> all;
    for (const std::string& text : journal_texts()) all.push_back(json::parse(text));
    return all;
  }
  journal_report verified() { return verify_db_journal(superuser()); }
  // Undoes over a clerk's connection opened for this one call. put_at_end, where asked for,
  // receives how many rows could not go back to their old place and went after every other; it
  // stays untouched when the connection fails to open.
  store_error undo(long seq, long* put_at_end = nullptr) {
    db_connection clerk(clerk_conninfo());
    if (store_error err = clerk.open()) return err;
    long undo_seq = 0, at_end = 0;
    store_error err = undo_db_change(clerk, seq, undo_seq, at_end);
    if (put_at_end != nullptr) *put_at_end = at_end;
    return err;
  }
  // An import, then every change: open 104, deposit to 101, withdraw from 102, change 103's
  // address, remove 102. Account 106 is only imported.
  void every_change() {
    // The import is seq 1 and the five changes are seq 2 to 6 in the order the script makes them.
    // The tamper cases count on these numbers, so a step added or moved here shifts the seqs they
    // expect.
    import_into_database(maria + jose + ana + rosa);
    run_session_from(screen::menu,
                     "1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                     "3 101 1 250.5 1 3 102 2 50 1 2 103 1 Manila 1 5 102 1 7");
  }
};

// The digest of an account's lines, as the server's functions take it.
std::string rows_digest(const std::vector<std::string>& lines) {
  digest d(digest_kind::sha256);
  for (const std::string& line : lines) d.add(line + "\n");
  return d.hex();
}

TEST_F(DbJournalTest, EachChangeIsOneEntryWithTheDigestsOfItsAccountsRows) {
  every_change();
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 6u);
  const char* ops[] = {"outside-change", "open", "deposit", "withdraw", "update", "remove"};
  store_error err;
  sql_result digests =
      superuser().run("SELECT digest FROM quendavor.journal ORDER BY seq", {}, err);
  std::vector<std::string> texts = journal_texts();
  // The import's marker starts the journal; each account's first entry chains to it, each
  // later one to the account's entry before.
  std::map<int, std::string> last_of_account;
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(ops[i]);
    EXPECT_EQ(e[i]["seq"], i + 1);
    EXPECT_EQ(e[i]["op"], ops[i]);
    std::string chained_to = i == 0 ? no_sha256_digest : std::string(digests.bytes(0, 0));
    if (i > 0 && last_of_account.count(e[i]["account"])) {
      chained_to = last_of_account[e[i]["account"]];
    }
    EXPECT_EQ(e[i]["prev"], chained_to);
    EXPECT_EQ(e[i]["time"].get<std::string>().size(), 20u);
    // The database login, not the user: the import's is the owner's.
    EXPECT_EQ(e[i]["clerk"], i == 0 ? "postgres" : "quendavor_test_clerk");
    EXPECT_EQ(e[i]["host"], "local");        // a Unix socket has no address
    EXPECT_EQ(e[i].contains("key"), i > 0);  // a change's, no marker's
    EXPECT_FALSE(e[i].contains("file_before"));
    std::string own = std::string(digests.bytes(static_cast<int>(i), 0));
    EXPECT_EQ(own, digest_of(texts[i], digest_kind::sha256));
    if (i > 0) last_of_account[e[i]["account"]] = own;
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
  EXPECT_EQ(e[5]["at"], json::parse("[[2,1]]"));  // its place in the accounts' order
  EXPECT_EQ(e[5]["rows_after"], rows_digest({}));
  journal_report report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::clean) << report.problem;
  EXPECT_EQ(report.entries, 6);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0],
            "seq 1: every account was replaced outside the program before this entry (an import "
            "of a record file); an outside-change marker says so");
}

TEST_F(DbJournalTest, AnEntryOfAnySizeIsWrittenAndReadInPieces) {
  // 600 records of 107 make a removal's entry of some 45 KB: three pieces.
  std::string many;
  for (int i = 0; i < 600; ++i) {
    many += "107 Name" + std::to_string(i) + " 1/1/1990 36 Cebu 1 9170000000.000000 saving " +
            std::to_string(i) + ".000000 1/1/2020\n";
  }
  import_into_database(maria + many + jose);
  run_session_from(screen::deleted, "107 0");
  EXPECT_EQ(query_value("SELECT count(*) FROM quendavor.journal_text WHERE seq = 2"), "3");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 2u);
  // Several rows make before an array of lines, where a single row is a plain string. They stood
  // together from place 2 on, so one pair is enough for all 600.
  EXPECT_EQ(e[1]["before"].size(), 600u);
  EXPECT_EQ(e[1]["at"], json::parse("[[2,600]]"));
  EXPECT_EQ(verified().result, journal_report::verdict::clean) << verified().problem;
  ASSERT_FALSE(undo(2));
  EXPECT_EQ(exported_from_database(), maria + many + jose);
  EXPECT_EQ(query_value("SELECT count(*) FROM quendavor.journal_text WHERE seq = 3"), "3");
  EXPECT_EQ(verified().result, journal_report::verdict::clean) << verified().problem;
}

TEST_F(DbJournalTest, ReadingsAndChangesNotSavedWriteNothing) {
  import_into_database(maria);
  // A list, an enquiry, a change of nothing, a deposit to a fixed account, a removal of no one.
  run_session_from(screen::menu, "6 1 4 1 101 1 2 101 3 1 5 999 2");
  EXPECT_EQ(entries().size(), 1u);
  // \x01 in the script marks the moment at which the function given runs: after account and choice
  // are typed, before the amount. The string is joined from two literals because a hex escape
  // takes every hex digit that follows, and \x015 would be one character.
  run_session_from(screen::transact, std::string("101 1 \x01") + "5 0",
                   {[] { another_copy_removes(101); }});
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 2u);  // the removal meanwhile, and no deposit
  EXPECT_EQ(e[1]["op"], "remove");
}

TEST_F(DbJournalTest, AnAccountChangedByHandIsMarkedBeforeItsNextChange) {
  import_into_database(maria + jose);
  const std::string by_hand =
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 1.000000 12/25/2021";
  const std::string jose_by_hand =
      "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current 2.000000 1/5/2022";
  run_session_from(screen::transact, "101 1 10 0");
  // 101 since its entry, 102 since the import.
  run_sql("UPDATE quendavor.accounts SET amount = 1 WHERE acc_no = 101");
  run_sql("UPDATE quendavor.accounts SET amount = 2 WHERE acc_no = 102");
  journal_report report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::problem);
  // Both accounts are wrong, and the report names 101 with seq 2, its last entry. 102 has no entry
  // of its own at this point.
  EXPECT_EQ(report.line, 2);
  EXPECT_EQ(report.problem,
            "account 101 is not as this entry, its last, left it: it was changed outside the "
            "program");
  // Each deposit meets an account that is not as last left, so it writes a marker and then its own
  // entry: seq 3 and 4 for 101, 5 and 6 for 102. That gives the two warnings below.
  run_session_from(screen::menu, "3 101 1 10 1 3 102 1 10 0");
  EXPECT_EQ(errors(),
            "quendavor: the database is not as the journal's last entry left it: it was changed "
            "outside the program, and the journal marks it\n"
            "quendavor: the database is not as the journal's last entry left it: it was changed "
            "outside the program, and the journal marks it\n");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 6u);
  for (auto [at, account, found] : {std::tuple{2, 101, by_hand}, {4, 102, jose_by_hand}}) {
    EXPECT_EQ(e[at]["op"], "outside-change");
    EXPECT_EQ(e[at]["account"], account);
    // found ties the history together again: the marker holds the digest of the rows as they were
    // met, and the change after it starts from the same digest. That is why the journal verifies
    // as clean afterwards.
    EXPECT_EQ(e[at]["found"], rows_digest({found}));
    EXPECT_EQ(e[at + 1]["rows_before"], rows_digest({found}));
  }
  report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::clean) << report.problem;
  ASSERT_EQ(report.notes.size(), 3u);
  EXPECT_EQ(report.notes[1],
            "seq 3: account 101 was changed outside the program before this entry (its rows "
            "changed by hand); an outside-change marker says so");
}

// Rewrites entry seq as edit makes it, its row's columns and digest with it, as one who can
// turn the journal's triggers off could.
void forge(long seq, const std::function<void(json&)>& edit) {
  json entry = json::parse(journal_texts()[static_cast<std::size_t>(seq - 1)]);
  edit(entry);
  std::string text = entry.dump();
  rewrite_entry(seq, text, false);
  // With this role PostgreSQL fires no ordinary triggers. It is a setting of the session and would
  // last beyond this function without the reset below.
  run_sql("SET session_replication_role = replica");
  // The row repeats part of the text; left as it was, row and text would disagree, which the
  // verifier reports as a fault of its own.
  EXPECT_FALSE(superuser().run("UPDATE quendavor.journal SET rows_before = $2 WHERE seq = $1",
                               sql_values().int8(seq).text(entry.value("rows_before", ""))));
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
  auto clerk_changed = [](bool keep_digest) {
    return [keep_digest] {
      json e = json::parse(journal_texts()[2]);
      e["clerk"] = "mallory";
      rewrite_entry(3, e.dump(), keep_digest);
    };
  };
  const std::string jose_richer =
      "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current 250.000000 1/5/2022";
  const tamper_case cases[] = {
      {"an entry's text changed", clerk_changed(true), 3,
       "this entry was changed: its digest is not its own"},
      // Each entry chains to its account's entry before it; the account's last entry is held by
      // the account's head.
      {"an entry changed with its digest", clerk_changed(false), 3,
       "this entry, the last of account 101, is not the one the account's head holds: it was "
       "changed, or taken out"},
      {"an entry taken out",
       sql("DELETE FROM quendavor.journal_text WHERE seq = 4; "
           "DELETE FROM quendavor.journal WHERE seq = 4"),
       6,
       "its prev is not the digest of the entry it chains to: an entry of its account before it "
       "was changed or taken out"},
      {"an account's last entry taken out",
       sql("DELETE FROM quendavor.journal_text WHERE seq = 5; "
           "DELETE FROM quendavor.journal WHERE seq = 5"),
       5,
       "this entry, the last of account 103, is not the one the account's head holds: it was "
       "changed, or taken out"},
      {"an entry's text taken out", sql("DELETE FROM quendavor.journal_text WHERE seq = 4"), 4,
       "not a journal entry: not JSON: parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"an entry's row saying another account",
       sql("UPDATE quendavor.journal SET account = 7 WHERE seq = 3"), 3,
       "the entry's row does not say what the entry says"},
      {"an entry's row saying another start",
       sql("UPDATE quendavor.journal SET rows_before = NULL WHERE seq = 6"), 6,
       "the entry's row does not say what the entry says"},
      {"a change that does not start where the one before left its account",
       [&jose_richer] {
         forge(6, [&jose_richer](json& e) {
           e["before"] = jose_richer;
           e["rows_before"] = rows_digest({jose_richer});
         });
       },
       6,
       "account 102 before this change is not as the entry before left it, and no marker says "
       "why"},
      {"a removal that still lists its rows after it",
       [] {
         forge(6, [](json& e) {
           e["after"] = e["before"];
           e["rows_after"] = e["rows_before"];
         });
       },
       6,
       "the entry does not hold together: it has lines before and after that an entry of op "
       "'remove' cannot have"},
      {"an account changed by hand since its last entry",
       sql("UPDATE quendavor.accounts SET address = 'Bohol' WHERE acc_no = 104"), 2,
       "account 104 is not as this entry, its last, left it: it was changed outside the "
       "program"},
      {"an account changed by hand since the import, and never since",
       sql("UPDATE quendavor.accounts SET address = 'Bohol' WHERE acc_no = 106"), 1,
       "account 106 is not as the import of this entry left it: it was changed outside the "
       "program"},
      {"an account added by hand",
       sql("INSERT INTO quendavor.accounts (acc_no, name, dob_month, dob_day, dob_year, age, "
           "address, citizenship_no, phone, account_type, amount, deposit_month, deposit_day, "
           "deposit_year, name_key) VALUES (777, 'X', 1, 1, 1990, 30, 'A', 'C', 1, 'saving', "
           "1000000, 1, 1, 2020, 'x')"),
       0, "account 777 is in no entry of the journal: it was added outside the program"},
  };
  for (const tamper_case& c : cases) {
    clear_database();
    every_change();
    ASSERT_EQ(verified().result, journal_report::verdict::clean) << c.name;
    c.tamper();
    journal_report report = verified();
    EXPECT_EQ(report.result, journal_report::verdict::problem) << c.name;
    EXPECT_EQ(report.line, c.seq) << c.name;
    EXPECT_EQ(report.problem, c.problem) << c.name;
  }
}

TEST_F(DbJournalTest, AnEntryWithWhatOnlyAFileJournalHasIsNoEntryOfTheDatabasesJournal) {
  struct variant_case {
    const char* name;
    void (*edit)(ordered& e);  // of a withdrawal of 1 from 101, the journal's next entry
    std::string problem;
  };
  const variant_case cases[] = {
      {"the file's digests in place of the rows'",
       [](ordered& e) {
         e["file_before"] = e["rows_before"];
         e["file_after"] = e["rows_after"];
         e.erase("rows_before");
         e.erase("rows_after");
       },
       "not a journal entry: an entry of op 'withdraw' has no place for 'file_before'"},
      {"the file's digests beside the rows'", [](ordered& e) { e["file_before"] = e["prev"]; },
       "not a journal entry: an entry of op 'withdraw' has no place for 'file_before'"},
      {"a respelled line",
       [](ordered& e) {
         e["respelled"] = ordered::parse(R"([{"at":1,"before":"102 Jose","after":"102 Jose"}])");
       },
       "not a journal entry: an entry of op 'withdraw' has no place for 'respelled'"},
      {"white space tidied",
       [](ordered& e) {
         e["white_space"] = ordered::parse(R"([{"at":1,"count":1,"before":"\r\n","after":"\n"}])");
       },
       "not a journal entry: an entry of op 'withdraw' has no place for 'white_space'"},
      {"a not-applied marker",
       [](ordered& e) {
         e = ordered{{"seq", e["seq"]},   {"time", e["time"]},   {"clerk", e["clerk"]},
                     {"host", e["host"]}, {"op", "not-applied"}, {"of", 2},
                     {"prev", e["prev"]}};
       },
       "not a journal entry: its op 'not-applied' has no place where a change and its entry "
       "commit together"},
      {"a reformat",
       [](ordered& e) {
         e["op"] = "reformat";
         e.erase("account");
       },
       "not a journal entry: its op 'reformat' has no place where a change and its entry commit "
       "together"},
      {"an outside change of an account as it was",
       [](ordered& e) {
         e = ordered{{"seq", e["seq"]},           {"time", e["time"]},      {"clerk", e["clerk"]},
                     {"host", e["host"]},         {"op", "outside-change"}, {"account", 101},
                     {"found", e["rows_before"]}, {"prev", e["prev"]}};
       },
       "marks an outside change of account 101, but it was as the entry before left it"},
  };
  for (const variant_case& c : cases) {
    clear_database();
    import_into_database(maria + jose);
    run_session_from(screen::transact, "101 2 1 0");
    std::vector<std::string> texts = journal_texts();
    ASSERT_EQ(texts.size(), 2u);
    // The same withdrawal once more, made up as the journal's third entry.
    ordered e = ordered::parse(texts[1]);
    e["seq"] = 3;
    e["prev"] = digest_of(texts[1], digest_kind::sha256);
    e["key"] = std::string(32, 'f');
    std::string before = e["after"];
    std::string after = before;
    after.replace(after.find("4999.000000"), 11, "4998.000000");
    e["before"] = before;
    e["after"] = after;
    e["rows_before"] = rows_digest({before});
    e["rows_after"] = rows_digest({after});
    c.edit(e);
    add_entry_by_hand(e.dump());
    journal_report report = verified();
    EXPECT_EQ(report.result, journal_report::verdict::problem) << c.name;
    EXPECT_EQ(report.line, 3) << c.name;
    EXPECT_EQ(report.problem, c.problem) << c.name;
  }
}

// The server numbers the entries: a row put in by hand at the last seq there is stops no change,
// and verify names it.
TEST_F(DbJournalTest, ARowAtTheLastSeqPutInByHandStopsNoChange) {
  import_into_database(maria);
  ordered marker = ordered::parse(journal_texts()[0]);
  marker["seq"] = LONG_MAX;
  marker["prev"] = digest_of(journal_texts()[0], digest_kind::sha256);
  add_entry_by_hand(marker.dump());
  std::string shown = run_session_from(screen::transact, "101 1 1 0");
  EXPECT_NE(shown.find("Deposited successfully!"), std::string::npos) << shown;
  EXPECT_EQ(
      exported_from_database(),
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5001.000000 12/25/2021\n");
  journal_report report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::problem);
  EXPECT_EQ(report.line, LONG_MAX);
  EXPECT_EQ(report.problem,
            "its prev is not the digest of the entry it chains to: an entry of its account before "
            "it was changed or taken out");
}

TEST_F(DbJournalTest, UndoPutsAnAccountBackWhereItWasOrSaysWhyNot) {
  // A name in Latin-1 is no UTF-8: its line is kept as base64 and comes back whole.
  const std::string latin =
      "105 Jos\xe9 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  import_into_database(maria + latin + jose);
  run_session_from(screen::menu, "5 105 0");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 2u);
  // JSON text is UTF-8, so before is an object with a base64 field here, where it is otherwise a
  // string or an array.
  EXPECT_EQ(
      e[1]["before"]["base64"],
      "MTA1IEpvc+kgMS8yLzE5ODUgNDAgRGF2YW8gMTIzNCAxLjAwMDAwMCBjdXJyZW50IDUuMDAwMDAwIDEvNS8yMDIy");
  ASSERT_FALSE(undo(2));
  EXPECT_EQ(exported_from_database(), maria + latin + jose);  // back between the two
  e = entries();
  EXPECT_EQ(e[2]["op"], "undo");
  EXPECT_EQ(e[2]["of"], 2);
  EXPECT_EQ(e[2]["before"], "");
  EXPECT_EQ(e[2]["at"], json::parse("[[2,1]]"));
  // A change of address and a deposit undone restore the line; an opening undone removes it.
  run_session_from(screen::menu,
                   "2 101 1 Manila 1 3 101 1 250 1 1 12/22/2026 104 Ben 2/2/1990 "
                   "36 Cebu 555 9170000000 10 saving 0");
  // The session made seq 4 to 6, and these undos become 7, 8 and 9. The deposit has to go before
  // the address: both changed 101, and a change is undone only while its account is as that change
  // left it.
  ASSERT_FALSE(undo(6));  // the opening
  ASSERT_FALSE(undo(5));  // the deposit
  ASSERT_FALSE(undo(4));  // the address
  EXPECT_EQ(exported_from_database(), maria + latin + jose);
  // The opening undone, undone: 104 comes back at its place, after every other.
  ASSERT_FALSE(undo(7));
  EXPECT_TRUE(exported_from_database().ends_with(
      "104 Ben 2/2/1990 36 Cebu 555 9170000000.000000 saving 10.000000 12/22/2026\n"));
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
  struct refusal {
    long seq;
    std::string why;
  };
  run_session_from(screen::transact, "105 1 1 0");
  // An undo is a change like the others and can be undone once: 7 undid the opening 6 and was
  // itself undone by 10. Change 3, which put 105 back, is not undone yet, but the deposit just
  // made stands on top of it.
  const refusal refusals[] = {
      {99, "there is no change 99 in the journal"},
      {1, "change 1 is a marker, which cannot be undone"},
      {2, "change 2 was undone already, by change 3"},
      {7, "change 7 was undone already, by change 10"},
      {3, "account 105 is no longer as change 3 left it; undo the later changes first"},
  };
  // A refusal must leave no trace, in the accounts or in the journal.
  std::string before = exported_from_database();
  std::vector<std::string> journal = journal_texts();
  for (const refusal& r : refusals) {
    EXPECT_EQ(reason_of(undo(r.seq)), r.why) << r.seq;
    EXPECT_EQ(exported_from_database(), before) << r.seq;
    EXPECT_EQ(journal_texts(), journal) << r.seq;
  }
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
}

TEST_F(DbJournalTest, RemovedRowsGoBackWhereTheyWereOrAfterEveryOtherWhenThePlaceIsGone) {
  const std::string jose2 = "102 Jose 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  import_into_database(jose + maria + jose2 + ana + jose);
  run_session_from(screen::deleted, "102 0");
  // Jose's three rows were apart, at places 1, 3 and 5, so each has a pair of its own.
  EXPECT_EQ(entries()[1]["at"], json::parse("[[1,1],[3,1],[5,1]]"));
  ASSERT_FALSE(undo(2));
  EXPECT_EQ(exported_from_database(), jose + maria + jose2 + ana + jose);
  // Removed again, then the accounts imported anew: their places are renumbered.
  run_session_from(screen::deleted, "102 0");
  std::string now = exported_from_database();
  ASSERT_EQ(now, maria + ana);
  std::string replaced = "import-anew.dat";
  write_file(replaced, now);
  transfer_counts counts;
  ASSERT_FALSE(import_records(superuser(), replaced, true, counts));
  long at_end = 0;
  ASSERT_FALSE(undo(4, &at_end));
  // All three rows go to the end, in the order they had among themselves.
  EXPECT_EQ(at_end, 3);
  EXPECT_EQ(exported_from_database(), maria + ana + jose + jose2 + jose);
  EXPECT_EQ(verified().result, journal_report::verdict::clean) << verified().problem;
}

TEST_F(DbJournalTest, AnAccountPutBackNearDamagedTextComesBackInTheLineFormat) {
  // Within the reach of the damaged first line, the import kept 7's old spelling and the white
  // space after it; put back, the row is a change, written in the line format.
  const std::string damaged = "5 N 1/1/1\n";
  // The same values in another spelling: 1e3 is 1000, .5E1 is 5, 0031 is 31 and 03/+4/-5 is
  // 3/4/-5.
  const std::string old_spelling = "7 N 03/+4/-5 0031 A C 1e3 T .5E1 1/2/3";
  import_into_database(damaged + old_spelling + " \r\n" + maria);
  run_session_from(screen::deleted, "7 0");
  // The removal must not take the old spelling for a change made by hand, which would bring a
  // warning.
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(exported_from_database(), damaged + maria);
  ASSERT_FALSE(undo(2));
  EXPECT_EQ(exported_from_database(),
            damaged + "7 N 3/4/-5 31 A C 1000.000000 T 5.000000 1/2/3\n" + maria);
  EXPECT_EQ(verified().result, journal_report::verdict::clean) << verified().problem;
}

TEST_F(DbJournalTest, AnUndoThatWouldMakeADamagedLineReadAsAnAccountIsRefused) {
  // The damaged first line takes the next record's first four fields as its own and that
  // record's address as its date: 104's Cebu fails it, 105's 1/2/3 would complete it.
  const std::string damaged = "5 N 1/1/1 1\n";
  const std::string refused =
      "line 1 of the accounts is damaged, and this change would make it read, in an export, as "
      "part of an account; quendavor-db check shows the line";
  struct undo_case {
    const char* name;
    std::string file, session;
    long seq;
  };
  // In the first, 104 stands before 105 until its opening (seq 2) is undone. 105 would then follow
  // the damaged line, giving 105 and Ann as address and citizenship number, 36 as the amount and
  // 1/2/3 as the date. In the second, Maria stands between the damaged line and account 7; with
  // her removed, undoing seq 2 would bring back 1/2/3 as the address right after it.
  const undo_case cases[] = {
      {"an opening undone", damaged,
       "1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 1 12/22/2026 105 Ann "
       "2/2/1990 36 1/2/3 555 9170000000 10 saving 0",
       2},
      {"a new address undone, once the record between is gone",
       damaged + maria + "7 N 1/1/1 1 1/2/3 C 1 T 1 1/1/1\n", "2 7 1 Cebu 1 5 101 0", 2},
  };
  for (const undo_case& c : cases) {
    clear_database();
    import_into_database(c.file);
    run_session_from(screen::menu, c.session);
    std::string now = exported_from_database();
    std::size_t entries_before = entries().size();
    EXPECT_EQ(reason_of(undo(c.seq)), refused) << c.name;
    EXPECT_EQ(exported_from_database(), now) << c.name;
    EXPECT_EQ(entries().size(), entries_before) << c.name;
  }
}

TEST_F(DbJournalTest, ARemovedAccountIsNotPutBackUnderANumberInUseAgain) {
  import_into_database(maria + jose);
  // Seq 2 removes Jose and seq 3 opens 102 for Ben. Putting Jose back would leave two people under
  // one number.
  run_session_from(screen::menu,
                   "5 102 1 1 12/22/2026 102 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 0");
  std::string now = exported_from_database();
  EXPECT_EQ(reason_of(undo(2)),
            "account 102 is in use again; a removed account is put back only under a number no "
            "record has");
  EXPECT_EQ(exported_from_database(), now);
}

}  // namespace
}  // namespace quendavor::testing
