// verify checks what can be checked without a key, journal.head keeps the last entry and the
// seq, and the small things that stopped a bank's day do not: a last entry lacking only its
// newline, blank lines at the end, a read-only record.dat, a last seq with none after it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "file_store/journal_check.h"
#include "journal/digest.h"
#include "tests/dialogue.h"
#include "tests/journal_lines.h"

namespace quendavor::testing {
namespace {

using ordered = nlohmann::ordered_json;

// The tests make a journal by typed sessions, change the files on disk between them, and check
// what verify_journal reports or what the next session shows. The files stay in the working
// directory, so within a test each session starts from what the one before it left.
class JournalVerifyTest : public dialogue_test {
 protected:
  // Opens 103, deposits to 101, changes 102's address: three entries.
  void three_changes() {
    // A journal.head left by an earlier round would carry the seq on from where it stood, so both
    // files go first and the three entries get seq 1, 2 and 3.
    std::remove("journal.jsonl");
    std::remove("journal.head");
    write_record_dat(maria + jose);
    run_session_from(screen::menu,
                     "1 12/22/2026 103 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                     "3 101 1 250.5 1 2 102 1 Manila 0");
    ASSERT_EQ(journal_lines().size(), 3u);
  }
};

// The expected texts show which check finds an edit. A wrong shape or a wrong account is reported
// ahead of a mismatch with journal.head: those cases keep journal.head and still get the more
// exact message.
TEST_F(JournalVerifyTest, AnEditOfTheLastEntryOrOfJournalHeadIsFound) {
  struct edit_case {
    const char* name;
    void (*edit)(ordered& last);
    // False removes journal.head after the edit, so that the entry is judged by the rest of the
    // journal and record.dat alone.
    bool keep_head;
    journal_report::verdict verdict;
    std::string said;
  };
  // Another clerk of the same length, whatever login runs the tests: journal.head then holds
  // the line's size as it was, and only its digest tells the line was changed.
  const auto another_clerk = [](ordered& e) {
    std::string clerk = e["clerk"];
    // Each byte changes, even in a name that already holds an x: "xa" becomes "yx". An empty name
    // has no byte to change and becomes "?", one byte longer.
    for (char& c : clerk) c = c == 'x' ? 'y' : 'x';
    e["clerk"] = clerk.empty() ? "?" : clerk;
  };
  const edit_case cases[] = {
      {"its clerk", another_clerk, true, journal_report::verdict::problem,
       "this line is not the entry journal.head recorded: it was changed after it was written"},
      {"its time", [](ordered& e) { e["time"] = "2026-12-22T07:21:02Z"; }, true,
       journal_report::verdict::problem,
       "this line is not the entry journal.head recorded: it was changed after it was written"},
      {"its op", [](ordered& e) { e["op"] = "deposit"; }, true, journal_report::verdict::problem,
       "not a journal entry: an entry of op 'deposit' must have 'amount'"},
      {"its account", [](ordered& e) { e["account"] = 101; }, true,
       journal_report::verdict::problem,
       "the entry does not hold together: its lines are not all of account 101"},
      {"its after",
       [](ordered& e) {
         // The third entry gave account 102 the address Manila, so the text is there to find; were
         // it not, replace would throw on npos.
         std::string after = e["after"];
         after.replace(after.find("Manila"), 6, "Boracay");
         e["after"] = after;
       },
       false, journal_report::verdict::problem,
       "record.dat is as this entry left it, but the entry does not describe the change it "
       "made: undone, it does not give back the record.dat it started from"},
      {"its before",
       [](ordered& e) {
         // Undoing the entry puts this line back, so with Cebu0 in place of Davao the rebuilt
         // record.dat is not the one the change started from.
         std::string before = e["before"];
         before.replace(before.find("Davao"), 5, "Cebu0");
         e["before"] = before;
       },
       false, journal_report::verdict::problem,
       "record.dat is as this entry left it, but the entry does not describe the change it "
       "made: undone, it does not give back the record.dat it started from"},
      {"its op a removal that still lists its line after it",
       [](ordered& e) { e["op"] = "remove"; }, false, journal_report::verdict::problem,
       "the entry does not hold together: it has lines before and after that an entry of op "
       "'remove' cannot have"},
      {"its file_after taken out", [](ordered& e) { e.erase("file_after"); }, true,
       journal_report::verdict::problem,
       "not a journal entry: an entry of op 'update' must have 'file_after'"},
      // Without journal.head nothing holds the last line to what was written: a keyless chain
      // cannot tell who wrote it.
      {"its clerk, journal.head gone", another_clerk, false, journal_report::verdict::clean, ""},
      {"its clerk, longer, journal.head gone",
       [](ordered& e) { e["clerk"] = std::string(e["clerk"]) + "-and-more"; }, false,
       journal_report::verdict::clean, ""},
  };
  for (const edit_case& c : cases) {
    three_changes();
    std::vector<std::string> lines = journal_lines();
    ordered last = ordered::parse(lines.back());
    c.edit(last);
    // ordered_json keeps the keys in the order they were read, so only the edited field differs in
    // the line written back.
    lines.back() = last.dump();
    write_journal_lines(lines);
    if (!c.keep_head) std::remove("journal.head");
    journal_report report = verify_journal(nullptr);
    EXPECT_EQ(report.result, c.verdict) << c.name << ": " << report.problem;
    EXPECT_EQ(report.problem, c.said) << c.name;
    if (c.verdict == journal_report::verdict::problem) {
      EXPECT_EQ(report.line, 3) << c.name;
    }
  }
}

TEST_F(JournalVerifyTest, EveryMarkerIsListedWithItsLineAndTheJournalIsClean) {
  three_changes();
  write_record_dat(*record_dat() + "104 Hand 1/1/1990 36 Cebu 1 1 saving 1 1/1/2020\n");
  run_session_from(screen::menu, "3 101 1 1 0");
  journal_report report = verify_journal(nullptr);
  EXPECT_EQ(report.result, journal_report::verdict::clean);
  EXPECT_EQ(report.entries, 5);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0],
            "line 4: record.dat was changed outside the program before this line (a hand edit, a "
            "change with the journal off, or a copy put back); an outside-change marker says so");
}

TEST_F(JournalVerifyTest, AJournalEmptiedOrDeletedIsReportedAndItsSeqGoesOn) {
  for (bool deleted : {true, false}) {
    three_changes();
    if (deleted) {
      std::remove("journal.jsonl");
    } else {
      write_file("journal.jsonl", "");
    }
    journal_report report = verify_journal(nullptr);
    EXPECT_EQ(report.result, journal_report::verdict::problem);
    EXPECT_EQ(report.problem,
              deleted ? "journal.jsonl is missing, but journal.head says it held entries up to "
                        "seq 3: the journal was deleted or moved"
                      : "journal.jsonl holds no entry, but journal.head says it held entries up to "
                        "seq 3: the journal was emptied");
    run_session_from(screen::menu, "3 101 1 1 0");
    std::vector<std::string> lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ordered::parse(lines[0])["seq"], 4);  // never 1 again
    report = verify_journal(nullptr);
    EXPECT_EQ(report.problem, "seq 4 where 1 was due: the entries before it are missing");
    EXPECT_EQ(report.line, 1);
  }
}

TEST_F(JournalVerifyTest, ANotAppliedMarkerMustNameTheChangeJustBeforeIt) {
  // Change 3's rename never came; the next change marks it not applied. A marker edited to
  // name change 2, the chain's digests recomputed after it, makes the journal lie about which
  // change record.dat lacks.
  std::remove("journal.jsonl");
  std::remove("journal.head");
  write_record_dat(maria + jose);
  run_session_from(screen::menu,
                   "1 12/22/2026 103 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                   "3 101 1 250.5 0");
  // This is record.dat with two changes made. Putting it back after the third leaves the journal
  // one change ahead, as if that change's rename had not come.
  std::string before_third = *record_dat();
  run_session_from(screen::menu, "2 102 1 Manila 0");
  write_record_dat(before_third);
  run_session_from(screen::menu, "3 101 1 1 0");
  std::vector<std::string> lines = journal_lines();
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(ordered::parse(lines[3])["of"], 3);
  ASSERT_EQ(verify_journal(nullptr).result, journal_report::verdict::clean);
  for (long named : {2L, 1L}) {
    std::vector<std::string> edited = lines;
    ordered marker = ordered::parse(edited[3]);
    marker["of"] = named;
    edited[3] = marker.dump();
    // The marker's new bytes no longer fit the digest that follows them. With the chain
    // recomputed, only the change the marker names is left to be found; journal.head goes too,
    // since it was written for the old last line.
    rechain(edited, 4);
    write_journal_lines(edited);
    std::remove("journal.head");
    journal_report report = verify_journal(nullptr);
    EXPECT_EQ(report.result, journal_report::verdict::problem) << named;
    EXPECT_EQ(report.line, 4) << named;
    EXPECT_EQ(report.problem, "marks change " + std::to_string(named) +
                                  " never committed, but that is not the change before it")
        << named;
  }
}

TEST_F(JournalVerifyTest, WhenJournalHeadMatchesTheJournalItsLastLineIsNotRead) {
  three_changes();
  // The last line replaced by bytes of the same length that are no entry: a change that reads
  // it refuses; one that takes journal.head does not read it.
  std::vector<std::string> lines = journal_lines();
  // The same length keeps journal.jsonl at the size journal.head recorded, so only reading the
  // line can show that it changed.
  lines.back() = std::string(lines.back().size(), 'x');
  write_journal_lines(lines);
  std::string head = *read_file("journal.head");
  // With journal.head away, the program has to go by the last line itself, and refuses because it
  // is no entry.
  std::remove("journal.head");
  std::string before = *record_dat();
  EXPECT_NE(run_session_from(screen::menu, "3 101 1 1 0").find("The change was NOT saved"),
            std::string::npos);
  EXPECT_EQ(record_dat(), before);
  write_file("journal.head", head);
  run_session_from(screen::menu, "3 101 1 1 0");
  ASSERT_EQ(journal_lines().size(), 4u) << errors();
  journal_report report = verify_journal(nullptr);
  EXPECT_EQ(report.line, 3);
  EXPECT_EQ(report.problem.substr(0, 27), "not a journal entry: not JS");
}

TEST_F(JournalVerifyTest, ALastEntryLackingOnlyItsNewlineIsKeptAndBlankLinesAtTheEndGo) {
  three_changes();
  std::string whole = *read_file("journal.jsonl");
  // The first round drops the final newline; the second adds an empty line, one holding a space
  // and one holding a carriage return.
  for (const std::string& end : {std::string("\n"), std::string("\n\n \n\r\n")}) {
    // The newline taken away (as an editor may), or blank lines added.
    write_file("journal.jsonl",
               end == "\n" ? whole.substr(0, whole.size() - 1) : whole + end.substr(1));
    journal_report report = verify_journal(nullptr);
    EXPECT_EQ(report.result, journal_report::verdict::clean) << report.problem;
    run_session_from(screen::menu, "3 101 1 1 0");
    std::string now = *read_file("journal.jsonl");
    // whole ends in a newline, so in the first round this also shows that the missing one was put
    // back before the new entry.
    EXPECT_EQ(now.substr(0, whole.size()), whole) << errors();  // nothing of it cut off
    journal_report after = verify_journal(nullptr);
    EXPECT_EQ(after.result, journal_report::verdict::clean) << after.problem;
    EXPECT_EQ(after.entries, report.entries + 1);
    EXPECT_EQ(now.find("\n\n"), std::string::npos);  // the blank lines went
    whole = now;
  }
}

TEST_F(JournalVerifyTest, TheJournalOfAReadOnlyRecordDatCanBeWritten) {
  write_record_dat(maria);
  chmod("record.dat", 0444);
  run_session_from(screen::menu, "3 101 1 1 0");
  struct stat info {};
  ASSERT_EQ(stat("journal.jsonl", &info), 0);
  // 0644 is 0444 with the owner's write bit added. With record.dat's own mode an ordinary user
  // could not open the journal to append, and the second deposit below would fail.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  run_session_from(screen::menu, "3 101 1 1 0");
  EXPECT_EQ(journal_lines().size(), 2u);
}

TEST_F(JournalVerifyTest, ALastSeqThatLeavesNoneAfterItRefusesTheChange) {
  three_changes();
  // Otherwise the last seq would come from journal.head, which still says 3, and the edited line
  // would not be read.
  std::remove("journal.head");
  std::vector<std::string> lines = journal_lines();
  ordered last = ordered::parse(lines.back());
  // One more than LONG_MAX does not fit a long, so the change has to be refused before the next
  // seq is worked out.
  last["seq"] = LONG_MAX;
  lines.back() = last.dump();
  write_journal_lines(lines);
  std::string journal = *read_file("journal.jsonl");
  std::string before = *record_dat();
  std::string shown = run_session_from(screen::menu, "3 101 1 1 0");
  EXPECT_NE(shown.find("The change was NOT saved: journal.jsonl: its last seq, "
                       "9223372036854775807, leaves no seq for another entry"),
            std::string::npos)
      << shown;
  EXPECT_EQ(record_dat(), before);
  EXPECT_EQ(read_file("journal.jsonl"), journal);
}

}  // namespace
}  // namespace quendavor::testing
