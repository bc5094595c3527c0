// Undo never writes what the journal merely claims: entries made up with a correct prev are
// refused, each for its reason; removed lines go back where they were; a number in use again
// is not put back; and what cannot be saved leaves the journal as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "file_store/journal_check.h"
#include "journal/digest.h"
#include "tests/dialogue.h"
#include "tests/failing_file_system.h"
#include "tests/journal_lines.h"

namespace quendavor::testing {
namespace {

using ordered = nlohmann::ordered_json;

const std::string maria_after =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5010.000000 12/25/2021";
const std::string ana =
    "103 Ana 5/6/2000 21 Iloilo 777 9190000000.000000 saving 100.000000 12/27/2021\n";

class JournalUndoTest : public dialogue_test {
 protected:
  void fresh(const std::string& records) {
    std::remove("journal.jsonl");
    std::remove("journal.head");
    write_record_dat(records);
  }
  store_error undo(long seq, long* put_at_end = nullptr) {
    long undo_seq = 0, at_end = 0;
    store_error err = undo_change(seq, nullptr, undo_seq, at_end);
    if (put_at_end != nullptr) *put_at_end = at_end;
    return err;
  }
};

// An entry made up by hand: the next seq, a correct prev, record.dat's digest before it.
ordered made_up(const std::string& op) {
  ordered e;
  e["seq"] = static_cast<long>(journal_lines().size()) + 1;
  e["time"] = "2026-12-22T07:21:01Z";
  e["clerk"] = "mallory";
  e["host"] = "h";
  e["op"] = op;
  return e;
}

void finish(ordered& e, const std::string& file_after) {
  e["file_before"] = digest_of(read_file("record.dat").value_or(""));
  e["file_after"] = file_after;
  e["prev"] = prev_of_next();
}

TEST_F(JournalUndoTest, EntriesMadeUpWithACorrectPrevAreRefusedEachForItsReason) {
  struct made_up_case {
    const char* name;
    std::vector<std::string> (*lines)();  // the lines to add; undo takes the first one's seq
    long seq;                             // 0: the first added line's
    std::string reason;
    bool verifies = false;  // a crash could leave it so, and verify says so
  };
  const made_up_case cases[] = {
      {"an account 666 put in by undoing a removal that never was",
       [] {
         ordered e = made_up("remove");
         e["account"] = 666;
         e["before"] = "666 Evil 1/1/1990 30 Cebu 1 1.000000 saving 1000000.000000 1/1/2020";
         e["after"] = "";
         finish(e, digest_of(*read_file("record.dat")));
         return std::vector<std::string>{e.dump()};
       },
       0, "it says bytes changed, but record.dat's digest did not"},
      {"the same, its record.dat made up",
       [] {
         ordered e = made_up("remove");
         e["account"] = 666;
         e["before"] = "666 Evil 1/1/1990 30 Cebu 1 1.000000 saving 1000000.000000 1/1/2020";
         e["after"] = "";
         finish(e, digest_of("made up"));
         return std::vector<std::string>{e.dump()};
       },
       0, "change 2 was never committed (record.dat is as it was before it)", true},
      {"the same, an outside change marked after it",
       [] {
         ordered e = made_up("remove");
         e["account"] = 666;
         e["before"] = "666 Evil 1/1/1990 30 Cebu 1 1.000000 saving 1000000.000000 1/1/2020";
         e["after"] = "";
         finish(e, digest_of("made up"));
         std::string line = e.dump();
         ordered marker = made_up("outside-change");
         marker["seq"] = e["seq"].get<long>() + 1;
         marker["found"] = e["file_before"];
         marker["prev"] = digest_of(line);
         return std::vector<std::string>{line, marker.dump()};
       },
       0, "a not-applied marker was due"},
      {"account 101 replaced by a copy of 102",
       [] {
         ordered e = made_up("update");
         e["account"] = 101;
         e["before"] = without_newline(jose);
         e["after"] = maria_after;
         finish(e, digest_of("made up"));
         return std::vector<std::string>{e.dump()};
       },
       0, "its lines are not all of account 101"},
      {"account 101 replaced by escape bytes",
       [] {
         ordered e = made_up("update");
         e["account"] = 101;
         e["before"] = "\x1b]0;pwned\x07";
         e["after"] = maria_after;
         finish(e, digest_of("made up"));
         return std::vector<std::string>{e.dump()};
       },
       0, "a line of its 'before' does not read as one whole record"},
      {"a second 101 appended",
       [] {
         ordered e = made_up("remove");
         e["account"] = 101;
         e["before"] = maria_after;
         e["after"] = "";
         finish(e, digest_of(*read_file("record.dat")));
         return std::vector<std::string>{e.dump()};
       },
       0, "it says bytes changed, but record.dat's digest did not"},
      {"account 101 removed through an account number past 32 bits",
       [] {
         ordered e = made_up("open");
         e["account"] = 4294967397;
         e["before"] = "";
         e["after"] = maria_after;
         finish(e, digest_of("made up"));
         return std::vector<std::string>{e.dump()};
       },
       0, "'account' is not an account number of 32 bits"},
      {"line 1 edited, then undone",
       [] {
         std::vector<std::string> all = journal_lines();
         all[0].replace(all[0].find("\"time\":\"") + 8, 1, "1");
         write_journal_lines(all);
         return std::vector<std::string>{};
       },
       1, "journal.jsonl:1: this line is not the entry journal.head recorded"},
      {"a second entry of seq 1",
       [] {
         ordered e = nlohmann::ordered_json::parse(journal_lines()[0]);
         e["prev"] = prev_of_next();
         return std::vector<std::string>{e.dump()};
       },
       1, "seq 1 where 2 was due"},
  };
  for (const made_up_case& c : cases) {
    fresh(maria + jose);
    run_session_from(screen::menu, "3 101 1 10 0");  // change 1, a deposit
    std::vector<std::string> lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    std::vector<std::string> added = c.lines();
    std::vector<std::string> all = journal_lines();
    all.insert(all.end(), added.begin(), added.end());
    write_journal_lines(all);
    std::string journal = *read_file("journal.jsonl");
    std::string records = *record_dat();
    long seq = c.seq != 0 ? c.seq : 2;
    journal_report checked = verify_journal(nullptr);
    EXPECT_EQ(checked.result,
              c.verifies ? journal_report::verdict::clean : journal_report::verdict::problem)
        << c.name;
    store_error refusal = undo(seq);
    ASSERT_TRUE(refusal) << c.name;
    std::string reason = reason_of(refusal);
    if (!c.verifies) {
      EXPECT_NE(reason.find("the journal does not verify"), std::string::npos)
          << c.name << ": " << reason;
    }
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(record_dat(), records) << c.name;
    EXPECT_EQ(read_file("journal.jsonl"), journal) << c.name;  // and no undo of its own
  }
}

TEST_F(JournalUndoTest, RemovedLinesGoBackWhereTheyWereOrAtTheEndWhenThePlaceIsGone) {
  // Three records of 102 among others: put back each in its place, byte for byte.
  const std::string jose2 = "102 Jose 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  const std::string before = jose + maria + jose2 + ana + jose;
  fresh(before);
  run_session_from(screen::menu, "5 102 0");
  EXPECT_EQ(record_dat(), maria + ana);
  std::vector<std::string> lines = journal_lines();
  EXPECT_NE(lines[0].find("\"at\":[[0,1],[2,1],[4,1]]"), std::string::npos) << lines[0];
  ASSERT_FALSE(undo(1));
  EXPECT_EQ(record_dat(), before);
  // Removed again, and the file made shorter: the place of the last one is gone.
  run_session_from(screen::menu, "5 102 1 5 103 0");  // changes 3 and 4
  EXPECT_EQ(record_dat(), maria);
  long at_end = 0;
  store_error err = undo(3, &at_end);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(at_end, 1);  // position 4 is gone; 0 and 2 (now the end) are still there
  EXPECT_EQ(record_dat(), jose + maria + jose2 + jose);
  EXPECT_EQ(verify_journal(nullptr).result, journal_report::verdict::clean);
}

TEST_F(JournalUndoTest, ARemovedAccountIsNotPutBackUnderANumberInUseAgain) {
  fresh(maria + jose);
  run_session_from(screen::menu,
                   "5 102 1 1 12/22/2026 102 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 0");
  std::string now = *record_dat();
  store_error refusal = undo(1);
  ASSERT_TRUE(refusal) << now << read_file("journal.jsonl").value_or("");
  EXPECT_EQ(reason_of(refusal),
            "account 102 is in use again; a removed account is put back only under a number no "
            "record has");
  EXPECT_EQ(record_dat(), now);
}

TEST_F(JournalUndoTest, AnUndoOntoALastLineWithoutItsNewlineNeverJoinsIt) {
  // A removal entry of an older program gave no positions: its lines go back at the end, where
  // the last line, cut short, would take this account's line in as its own amount and date.
  const std::string careless =
      "102 1/2/3 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  const std::string cut_short = "5 N 1/1/1 1 A C 1 T";
  fresh(maria + careless + cut_short);
  run_session_from(screen::menu, "5 102 0");
  std::vector<std::string> lines = journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json e = nlohmann::ordered_json::parse(lines[0]);
  e.erase("at");
  e.erase("white_space");
  write_journal_lines({e.dump()});
  std::remove("journal.head");
  ASSERT_EQ(verify_journal(nullptr).result, journal_report::verdict::clean);
  std::string now = *record_dat();
  EXPECT_EQ(reason_of(undo(1)),
            "record.dat line 2 is damaged, and this change would make it read as part of an "
            "account; quendavor-check shows the line");
  EXPECT_EQ(record_dat(), now);
  // With its position, it goes back before that line, and nothing joins.
  fresh(maria + careless + cut_short);
  run_session_from(screen::menu, "5 102 0");
  ASSERT_FALSE(undo(1));
  EXPECT_EQ(record_dat(), maria + careless + cut_short);
}

TEST_F(JournalUndoTest, AnAccountOpenedAfterBlanksWithoutANewlineIsUndoneByteForByte) {
  // The new line goes after a newline put after the blanks: the entry keeps the blanks, so
  // the undo takes the newline away and leaves them.
  for (const std::string& before : {maria + " \t", maria + "\n \r"}) {
    SCOPED_TRACE(before);
    fresh(before);
    run_session_from(screen::menu,
                     "1 12/22/2026 200 Bea 1/1/2000 26 Iloilo 5 9170000000 10 saving");
    ASSERT_NE(record_dat(), before);
    ASSERT_FALSE(undo(1));
    EXPECT_EQ(record_dat(), before);
  }
}

TEST_F(JournalUndoTest, AChangeWhoseRenameFailedLeavesNoEntryBehind) {
  fresh(maria);
  run_session_from(screen::menu, "3 101 1 10 0");
  std::string journal = *read_file("journal.jsonl");
  std::string head = *read_file("journal.head");
  for (const char* typed : {"3 101 1 10 0", "5 101 0", "2 101 1 Manila 0"}) {
    failing_file_system renames(fs_call::rename, 1, EIO);
    use_file_system(&renames);
    run_session_from(screen::menu, typed);
    use_file_system(nullptr);
    EXPECT_EQ(read_file("journal.jsonl"), journal) << typed;
    EXPECT_EQ(read_file("journal.head"), head) << typed;
  }
  long undo_seq = 0, at_end = 0;
  failing_file_system renames(fs_call::rename, 1, EIO);
  use_file_system(&renames);
  EXPECT_TRUE(undo_change(1, nullptr, undo_seq, at_end));
  use_file_system(nullptr);
  EXPECT_EQ(read_file("journal.jsonl"), journal);
  EXPECT_EQ(verify_journal(nullptr).result, journal_report::verdict::clean);
}

}  // namespace
}  // namespace quendavor::testing
