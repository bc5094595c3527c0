// The journal: each committed change is one line with the right fields, the markers a crash or
// an outside change calls for, verify catching what was tampered with, and undo putting an
// account back, or refusing with its reason.
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "file_store/journal_check.h"
#include "journal/digest.h"
#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

using nlohmann::json;

// Each test types a session at the program with run_session_from, then reads record.dat and the
// journal back from disk and compares the two. verify_journal and undo_change are called directly
// on the same files. State passes between the steps through record.dat, journal.jsonl and
// journal.head, so record.dat has to be written before the session runs and the journal read after
// it. A test that starts over in the middle removes journal.jsonl and journal.head together.
const std::string ana =
    "103 Ana 5/6/2000 21 Iloilo 777 9190000000.000000 saving 100.000000 12/27/2021\n";

class JournalTest : public dialogue_test {
 protected:
  // Reads the journal from disk again at each call, so entries fetched before a session are stale
  // after it. A missing file gives no entries. The journal must end in a newline here, so a test
  // that leaves an unfinished last line lets the next change cut it off first.
  std::vector<json> entries() const {
    std::vector<json> all;
    std::string text = read_file("journal.jsonl").value_or("");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      all.push_back(json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return all;
  }
  // Digests are taken over a line's exact bytes, so the chain is checked on raw text: a parsed
  // json sorts its keys and would not dump back to the same line. The newline is not part of what
  // is digested.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::string text = read_file("journal.jsonl").value_or("");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      all.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return all;
  }
  // Replaces journal.jsonl but leaves journal.head alone. Lines must come without their newline,
  // as lines() gives them.
  void write_lines(const std::vector<std::string>& all) const {
    std::string text;
    for (const std::string& line : all) text += line + "\n";
    write_file("journal.jsonl", text);
  }
  // A session of every change: open 104, deposit to 101, withdraw from 102, change 103's
  // address, remove 102.
  void every_change() {
    write_record_dat(maria + jose + ana);
    // The first digit after each change answers the screen's closing question: 1 goes back to the
    // menu, and 7 there leaves. So "3 101 1 250.5 1" is menu choice 3, account 101, deposit, the
    // amount, and back to the menu.
    run_session_from(screen::menu,
                     "1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                     "3 101 1 250.5 1 3 102 2 50 1 2 103 1 Manila 1 5 102 1 7");
  }
  journal_report verified() { return verify_journal(nullptr); }
  // Drops put_at_end, the number of lines whose old place was gone and that went to the end of the
  // file instead.
  store_error undo(long seq, long& undo_seq) {
    long put_at_end = 0;
    return undo_change(seq, nullptr, undo_seq, put_at_end);
  }
};

TEST_F(JournalTest, EachChangeIsOneLineWithItsFields) {
  every_change();
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 5u);
  const char* ops[] = {"open", "deposit", "withdraw", "update", "remove"};
  int accounts[] = {104, 101, 102, 103, 102};
  // Two chains are followed through the loop: prev ties an entry to the digest of the line before
  // it, and state ties its file_before to the file_after of the entry before. The first entry has
  // no line before it, so its prev is this filler.
  std::string prev(32, '0');
  std::string state = digest_of(maria + jose + ana);
  std::vector<std::string> raw = lines();
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(ops[i]);
    EXPECT_EQ(e[i]["seq"], i + 1);
    EXPECT_EQ(e[i]["op"], ops[i]);
    EXPECT_EQ(e[i]["account"], accounts[i]);
    EXPECT_EQ(e[i]["prev"], prev);
    EXPECT_EQ(e[i]["file_before"], state);
    // Twenty characters is the length of a time such as 2026-12-22T07:21:01Z.
    EXPECT_EQ(e[i]["time"].get<std::string>().size(), 20u);
    EXPECT_FALSE(e[i]["clerk"].get<std::string>().empty());
    prev = digest_of(raw[i]);
    state = e[i]["file_after"];
  }
  // The chain has to end at the file on disk, not just agree with itself.
  EXPECT_EQ(state, digest_of(*record_dat()));
  EXPECT_EQ(e[0]["before"], "");
  EXPECT_EQ(e[0]["after"],
            "104 Ben 2/2/1990 36 Cebu 555 9170000000.000000 saving 10.000000 12/22/2026");
  // Amounts are strings, not JSON numbers, so their six decimals can be compared as text.
  EXPECT_EQ(e[1]["amount"], "250.500000");
  EXPECT_EQ(e[1]["before"], without_newline(maria));
  EXPECT_EQ(e[1]["after"],
            "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021");
  EXPECT_EQ(e[2]["amount"], "50.000000");
  EXPECT_EQ(e[3]["after"],
            "103 Ana 5/6/2000 21 Manila 777 9190000000.000000 saving 100.000000 12/27/2021");
  // The removal keeps the account as it stood at that moment, with the 50 withdrawn by the third
  // entry already taken off.
  EXPECT_EQ(e[4]["before"],
            "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -250.000000 1/5/2022");
  EXPECT_EQ(e[4]["after"], "");
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
}

TEST_F(JournalTest, ReadingAndChangesThatChangeNothingWriteNothing) {
  write_record_dat(maria);
  run_session_from(screen::menu, "6 1 4 1 101 1 3 7 2 101 3 1 7");  // a list, an enquiry, no change
  EXPECT_EQ(read_file("journal.jsonl"), std::nullopt);
  // A not-found removal that writes old spellings anew is journaled as a reformat.
  write_record_dat("101 Maria 3/14/1990 31 Cebu 4471209 9171234567 saving 5000 12/25/2021\n");
  run_session_from(screen::menu, "5 999 2");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 1u);
  // No record has number 999, so there is no account to name, yet the file's bytes did change:
  // 5000 became 5000.000000. The entry lists the respelled record by its position, counted from 0.
  EXPECT_EQ(e[0]["op"], "reformat");
  EXPECT_FALSE(e[0].contains("account"));
  EXPECT_EQ(e[0]["respelled"][0]["at"], 0);
  // A change whose answers change nothing writes the account's own line anew, too: a reformat
  // that says so.
  std::remove("journal.jsonl");
  // journal.head records an entry of the journal just removed, so it has to go too before a new
  // journal starts.
  std::remove("journal.head");
  write_record_dat("101 Maria 3/14/1990 31 Cebu 4471209 9171234567 saving 5000 12/25/2021\n");
  run_session_from(screen::menu, "2 101 3 0");
  e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["op"], "reformat");
  EXPECT_EQ(e[0]["respelled"][0]["after"], without_newline(maria));
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
}

TEST_F(JournalTest, AChangeThatLeavesRecordDatAsItWasIsJournaledAllTheSame) {
  // The clerk made the change, and the journal says so: who, when, and that no byte changed.
  struct same_case {
    const char* name;
    const char* typed;
    const char* op;
    const char* amount;  // "": none
  };
  const same_case cases[] = {
      {"a deposit of 0", "3 101 1 0 0", "deposit", "0.000000"},
      {"a withdrawal of 0", "3 101 2 0 0", "withdraw", "0.000000"},
      {"an address changed to the one it had", "2 101 1 Cebu 0", "update", ""},
      {"a phone changed to the one it had", "2 101 2 9171234567 0", "update", ""},
  };
  for (const same_case& c : cases) {
    std::remove("journal.jsonl");
    std::remove("journal.head");
    // Both records are already spelled as the program writes them, so a rewrite gives back the
    // same bytes and nothing is respelled.
    write_record_dat(maria + jose);
    run_session_from(screen::menu, c.typed);
    EXPECT_EQ(record_dat(), maria + jose) << c.name;
    std::vector<json> e = entries();
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_EQ(e[0]["op"], c.op) << c.name;
    EXPECT_EQ(e[0]["account"], 101) << c.name;
    EXPECT_EQ(e[0]["before"], without_newline(maria)) << c.name;
    EXPECT_EQ(e[0]["after"], without_newline(maria)) << c.name;
    EXPECT_EQ(e[0]["file_before"], digest_of(maria + jose)) << c.name;
    EXPECT_EQ(e[0]["file_after"], e[0]["file_before"]) << c.name;
    // An update has no amount key; value() then gives "", which lets one check cover deposits and
    // updates.
    EXPECT_EQ(e[0].value("amount", ""), c.amount) << c.name;
    EXPECT_EQ(verified().result, journal_report::verdict::clean) << c.name;
  }
}

TEST_F(JournalTest, JournalOffWritesNothing) {
  // The session is the one that gives five entries in the first test, so a missing file here is
  // due to the switch.
  use_journal(false);
  every_change();
  EXPECT_EQ(read_file("journal.jsonl"), std::nullopt);
}

TEST_F(JournalTest, AChangeOutsideTheProgramAndACrashBeforeTheRenameAreMarked) {
  every_change();
  write_record_dat(*record_dat() + ana);  // an edit by hand
  run_session_from(screen::menu, "3 101 1 1 0");
  std::vector<json> e = entries();
  // Five entries from the first session, then the marker, then the deposit that came upon the
  // edit.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[5]["op"], "outside-change");
  // The marker holds the digest of record.dat as it was found, and the deposit after it builds on
  // that state, so the file_before chain is whole again.
  EXPECT_EQ(e[5]["found"], e[6]["file_before"]);
  EXPECT_NE(errors().find("changed outside the program"), std::string::npos);
  // The entry of a change whose rename never came: record.dat is as it was before it.
  std::string before_last = *record_dat();
  run_session_from(screen::menu, "3 101 1 1 0");
  // The journal is written before the rename, so a crash between them leaves entry 8 in the
  // journal beside the old record.dat. Putting the old copy back makes that same state.
  write_record_dat(before_last);
  journal_report report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::clean);
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0],
            "line 6: record.dat was changed outside the program before this line (a hand edit, a "
            "change with the journal off, or a copy put back); an outside-change marker says so");
  EXPECT_EQ(report.notes[1],
            "the last entry, seq 8, was never committed: record.dat is as it was before it, and "
            "the next change marks it");
  run_session_from(screen::menu, "3 101 1 1 0");
  e = entries();
  // The marker takes seq 9 and points back to 8; the deposit that caused it follows as seq 10.
  EXPECT_EQ(e[8]["op"], "not-applied");
  EXPECT_EQ(e[8]["of"], 8);
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
}

TEST_F(JournalTest, AnUnfinishedLastLineIsCleanAndCutOffByTheNextChange) {
  every_change();
  std::string whole = *read_file("journal.jsonl");
  write_file("journal.jsonl", whole + "{\"seq\":6,\"op\":\"dep");
  journal_report report = verified();
  EXPECT_EQ(report.result, journal_report::verdict::clean);
  EXPECT_EQ(report.notes.size(), 1u);
  run_session_from(screen::menu, "3 101 1 1 0");
  std::vector<std::string> all = lines();
  // Five whole lines and the new one: the fragment was cut off, not joined to the new entry, and
  // its seq 6 is used again.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(read_file("journal.jsonl")->substr(0, whole.size()), whole);
  EXPECT_EQ(entries()[5]["seq"], 6);
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
}

TEST_F(JournalTest, VerifyFindsWhatWasTamperedWithAndItsLine) {
  struct tamper_case {
    const char* name;
    void (*tamper)(std::vector<std::string>& lines, std::string& record_dat,
                   const std::vector<std::string>& history);
    // 0 when the fault lies in record.dat and not in a line of the journal.
    long line;
    std::string problem;
  };
  const tamper_case cases[] = {
      {"a line edited",
       [](std::vector<std::string>& l, std::string&, const std::vector<std::string>&) {
         l[1].replace(l[1].find("\"time\":\"") + 8, 1, "1");  // the year 2026 becomes 1026
       },
       2, "this line was changed: the next line's prev is not its digest"},
      {"a line taken out",
       [](std::vector<std::string>& l, std::string&, const std::vector<std::string>&) {
         l.erase(l.begin() + 2);
       },
       3, "seq 4 where 3 was due: an entry before it was taken out, or it was moved"},
      {"record.dat edited by hand",
       [](std::vector<std::string>&, std::string& r, const std::vector<std::string>&) {
         r.replace(r.find("5250.500000"), 11, "9250.500000");
       },
       0,
       "record.dat is not as the journal's last entry left it: it was changed outside the "
       "program, or replaced by another copy of it"},
      {"record.dat replaced by a copy from two changes back",
       [](std::vector<std::string>&, std::string& r, const std::vector<std::string>& h) {
         // history holds five states, so size - 3 is index 2, the file after the withdrawal. A
         // copy from just one change back would equal the last entry's file_before and pass as a
         // change that was never committed.
         r = h[h.size() - 3];
       },
       0,
       "record.dat is not as the journal's last entry left it: it was changed outside the "
       "program, or replaced by another copy of it"},
  };
  for (const tamper_case& c : cases) {
    std::remove("journal.jsonl");
    std::remove("journal.head");
    std::vector<std::string> history;  // record.dat after each change
    write_record_dat(maria + jose + ana);
    history.push_back(*record_dat());
    for (const char* typed : {"3 101 1 250.5 0", "3 102 2 50 0", "2 103 1 Manila 0", "5 102 0"}) {
      run_session_from(screen::menu, typed);
      history.push_back(*record_dat());
    }
    // Each run above began at the menu and ended at the exit: one change each.
    std::vector<std::string> all = lines();
    // The cases index into these four lines, so a session that journaled less must stop the test
    // here.
    ASSERT_EQ(all.size(), 4u) << c.name;
    std::string now = *record_dat();
    c.tamper(all, now, history);
    write_lines(all);
    write_record_dat(now);
    journal_report report = verified();
    EXPECT_EQ(report.result, journal_report::verdict::problem) << c.name;
    EXPECT_EQ(report.line, c.line) << c.name;
    EXPECT_EQ(report.problem, c.problem) << c.name;
  }
}

TEST_F(JournalTest, UndoPutsARemovedAccountBackByteForByte) {
  // A name in Latin-1 is no UTF-8: its line is kept as base64 and comes back whole.
  const std::string latin =
      "105 Jos\xe9 1/2/1985 40 Davao 1234 1.000000 current 5.000000 1/5/2022\n";
  write_record_dat(maria + latin + jose);
  run_session_from(screen::menu, "5 105 0");
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(
      e[0]["before"]["base64"],
      "MTA1IEpvc+kgMS8yLzE5ODUgNDAgRGF2YW8gMTIzNCAxLjAwMDAwMCBjdXJyZW50IDUuMDAwMDAwIDEvNS8yMDIy");
  long undo_seq = 0;
  ASSERT_FALSE(undo(1, undo_seq));
  EXPECT_EQ(undo_seq, 2);
  EXPECT_EQ(record_dat(), maria + latin + jose);  // where it was
  e = entries();
  EXPECT_EQ(e[1]["op"], "undo");
  EXPECT_EQ(e[1]["of"], 1);
  EXPECT_EQ(e[1]["before"], "");
  EXPECT_EQ(verified().result, journal_report::verdict::clean);
  // An opening undone removes the account; a change undone restores its line.
  run_session_from(screen::menu, "2 101 1 Manila 0");
  // Change 3 is the address: the removal was 1 and its undo, an entry like the others, was 2.
  ASSERT_FALSE(undo(3, undo_seq));
  EXPECT_EQ(record_dat(), maria + latin + jose);
}

TEST_F(JournalTest, AnAccountOfManyLinesIsJournaledWholeWithoutHoldingThemAll) {
  std::string many;
  // About 60 bytes a record, so the 20000 records come to some 1.29 million bytes.
  for (int i = 0; i < 20000; ++i) {
    many +=
        "7 Name" + std::to_string(i) + " 1/1/1990 36 Cebu 1 1.000000 saving 0.000000 1/1/2020\n";
  }
  write_record_dat(maria + many);
  run_session_from(screen::menu, "5 7 0");
  EXPECT_EQ(record_dat(), maria) << errors();
  std::vector<json> e = entries();
  ASSERT_EQ(e.size(), 1u);
  ASSERT_EQ(e[0]["before"].size(), 20000u);  // past a megabyte: set aside in an unnamed file
  // The search starts at size - 2 to pass over the final newline; it finds the one before the last
  // record, which begins just after it.
  EXPECT_EQ(e[0]["before"][19999],
            without_newline(many.substr(many.rfind('\n', many.size() - 2) + 1)));
  long undo_seq = 0;
  ASSERT_FALSE(undo(1, undo_seq));
  EXPECT_EQ(record_dat(), maria + many);
}

TEST_F(JournalTest, UndoRefusesWithItsReason) {
  write_record_dat(maria);
  run_session_from(screen::menu, "3 101 1 10 1 3 101 1 20 0");  // two deposits: changes 1, 2
  long undo_seq = 0;
  // Change 1 left the account at 5010, but the second deposit made it 5030. Undo compares the
  // account with the entry's after, so putting 5000 back here would lose the 20.
  EXPECT_EQ(reason_of(undo(1, undo_seq)),
            "account 101 is no longer as change 1 left it; undo the later changes first");
  ASSERT_FALSE(undo(2, undo_seq));
  EXPECT_EQ(reason_of(undo(2, undo_seq)), "change 2 was undone already, by change 3");
  EXPECT_EQ(reason_of(undo(9, undo_seq)), "there is no change 9 in the journal");
  ASSERT_FALSE(undo(1, undo_seq));  // the later deposit undone, the first can be
  EXPECT_EQ(record_of(*record_dat()).amount, 5000);
  // Two deposits and two undos; the three refusals added no entry.
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenStopsTheChange) {
  struct stop_case {
    const char* name;
    void (*make)();
    std::string reason;
  };
  const stop_case cases[] = {
      {"a FIFO", [] { mkfifo("journal.jsonl", 0600); },
       "journal.jsonl is a FIFO, not a regular file"},
      {"a link", [] { symlink("elsewhere", "journal.jsonl"); },
       "journal.jsonl is a symbolic link, not a regular file"},
  };
  for (const stop_case& c : cases) {
    write_record_dat(maria);
    c.make();
    // Said before the first question, as for a record.dat that cannot be changed.
    EXPECT_EQ(run_screen(screen::transact, "101 1 1 0"), "") << c.name;
    EXPECT_EQ(errors(), "quendavor: " + c.reason + "; nothing can be changed here\n") << c.name;
    EXPECT_EQ(record_dat(), maria) << c.name;
    EXPECT_FALSE(file_exists("new.dat")) << c.name;
    // Takes away the FIFO or the link itself, so the next case can make its own under the same
    // name.
    std::remove("journal.jsonl");
  }
}

TEST_F(JournalTest, AFullDiskAtTheJournalChangesNothing) {
  write_record_dat(maria);
  for (fs_call call : {fs_call::write, fs_call::fsync}) {
    // new.dat is written and synced first; the journal's write or sync is the second call.
    failing_file_system full(call, 2, call == fs_call::write ? ENOSPC : EIO, true);
    use_file_system(&full);
    run_session_from(screen::menu, "3 101 1 1 0");
    // full is local to this pass of the loop, so it must be unhooked before it goes out of scope,
    // and before the checks below read the files.
    use_file_system(nullptr);
    EXPECT_EQ(record_dat(), maria) << name_of(call);
    EXPECT_FALSE(file_exists("new.dat"));
    EXPECT_NE(errors().find("journal.jsonl"), std::string::npos) << errors();
    // The failed call may leave the file empty or not there at all; either will do, as long as no
    // part of an entry stays.
    EXPECT_EQ(read_file("journal.jsonl").value_or(""), "");
  }
}

}  // namespace
}  // namespace quendavor::testing
