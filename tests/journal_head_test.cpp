// The auditor's anchor on journal.jsonl, as an auditor and a clerk use it: quendavor-journal
// head gives the last entry's SEQ:DIGEST, verify --head holds a later journal to it, and the
// program says at start when the journal holds less than journal.head says it held.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "journal/digest.h"
#include "tests/journal_lines.h"
#include "tests/program_runner.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

using ordered = nlohmann::ordered_json;

const std::string journal = QUENDAVOR_JOURNAL_BINARY;

// The test bodies are classes derived from this one, and their lambdas reach it through a
// JournalHeadTest&, which protected members would not allow.
class JournalHeadTest : public program_test {
 public:  // for the cases' own functions too
  program_result tool(const std::vector<std::string>& args) {
    return run_program(journal, args, folder_, env(), "");
  }
  // Opens 104, deposits to 101, changes 101's address and removes 102: four entries.
  void some_changes() {
    // record.dat is written anew, but the journal is left as it is: a caller that wants the
    // entries numbered from 1 removes journal.jsonl and journal.head first. The order of changes
    // matters below, where lines()[1] is taken to be the deposit.
    write_file(folder_ + "/record.dat", maria + jose);
    ASSERT_EQ(run("Secret-1 1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                  "3 101 1 250.5 1 2 101 1 Manila 1 5 102 1 7")
                  .status,
              0);
  }
  std::string path(const char* name) const { return folder_ + "/" + name; }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    // A missing journal reads as an empty text and gives no lines.
    std::string text = read_file(path("journal.jsonl")).value_or("");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      all.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return all;
  }
  // Writes lines as the journal, and journal.head anew for its last entry, as a forger who
  // can write the folder and recompute every digest would.
  void forge(const std::vector<std::string>& all) const {
    std::string text;
    for (const std::string& line : all) text += line + "\n";
    write_file(path("journal.jsonl"), text);
    // Starts from the journal.head on disk, so fields not set below keep their values. It must
    // therefore exist already, and the list of lines must not be empty, as its last one is parsed.
    ordered head = ordered::parse(*read_file(path("journal.head")));
    ordered last = ordered::parse(all.back());
    head["seq"] = last["seq"];
    // The size counts the newline after each line, while the digest below is of the last line
    // without its newline.
    head["size"] = text.size();
    head["line"] = digest_of(all.back());
    head["file_before"] = last["file_before"];
    head["file_after"] = last["file_after"];
    write_file(path("journal.head"), head.dump() + "\n");
  }
};

TEST_F(JournalHeadTest, HeadGivesTheLastEntrysSeqAndDigest) {
  some_changes();
  program_result head = tool({"head"});
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_EQ(head.out, "4:" + digest_of(lines().back()) + "\n");
  // The tool prints a newline after the head, which is cut off before the head goes back in as an
  // argument.
  program_result held = tool({"verify", "--head", head.out.substr(0, head.out.size() - 1)});
  EXPECT_EQ(held.status, 0) << held.out;
  // 34 characters are the whole head: "4:" and 32 hex digits.
  EXPECT_EQ(held.out, "journal.jsonl: line 4 is the entry of the head given, " +
                          head.out.substr(0, 34) + "\njournal.jsonl: 4 entries, clean\n");
  // An earlier head holds too: the journal goes on after it.
  std::string second = "2:" + digest_of(lines()[1]);
  EXPECT_EQ(tool({"verify", "--head", second}).status, 0);
}

TEST_F(JournalHeadTest, AJournalReplacedSinceTheHeadWasTakenFailsVerifyWithTheHead) {
  struct forgery_case {
    const char* name;
    std::function<void(JournalHeadTest&)> forge;
    int plain_status;  // verify without the head: a forgery that holds together passes
    std::string said;  // by verify --head, on standard output
  };
  const forgery_case cases[] = {
      {"an entry's clerk changed, every digest after it recomputed",
       [](JournalHeadTest& t) {
         std::vector<std::string> all = t.lines();
         ordered deposit = ordered::parse(all[1]);
         deposit["clerk"] = "mallory";
         all[1] = deposit.dump();
         rechain(all, 2);
         t.forge(all);
       },
       0, "journal.jsonl:4: this is not the entry of the head given, {head}: its digest is "},
      {"the last entries taken out, journal.head written anew",
       [](JournalHeadTest& t) {
         std::vector<std::string> all = t.lines();
         // Two of the four entries remain, so the journal ends at seq 2 while the head taken names
         // seq 4. Plain verify fails here too, but the head tells that entries are gone.
         all.resize(2);
         t.forge(all);
       },
       1,
       "journal.jsonl: the journal ends at seq 2, before the head given, {head}: entries were "
       "taken out or the journal replaced since the head was taken\n"},
      {"emptied, journal.head removed",
       [](JournalHeadTest& t) {
         // An empty journal with no journal.head contradicts nothing, so plain verify passes; the
         // head kept by the auditor is the sole sign that there were entries.
         write_file(t.path("journal.jsonl"), "");
         std::remove(t.path("journal.head").c_str());
       },
       0,
       "journal.jsonl: the journal holds no entry, but the head given, {head}, was taken of it: "
       "it was emptied or replaced since\n"},
      {"deleted, journal.head removed",
       [](JournalHeadTest& t) {
         // Plain verify gives status 2 for the missing file. With a head the same absence becomes
         // a finding about the journal, and the status is 1.
         std::remove(t.path("journal.jsonl").c_str());
         std::remove(t.path("journal.head").c_str());
       },
       2,
       "journal.jsonl: journal.jsonl is missing, but the head given, {head}, was taken of it: it "
       "was deleted or moved since\n"},
  };
  for (const forgery_case& c : cases) {
    // Both files must go, or the entries of the case before would be counted and the head would
    // not be of seq 4.
    std::remove(path("journal.jsonl").c_str());
    std::remove(path("journal.head").c_str());
    some_changes();
    // The head is taken before the forgery, as an auditor would hold it, and its newline is
    // dropped once it is known not to be empty.
    std::string head = tool({"head"}).out;
    ASSERT_FALSE(head.empty()) << c.name;
    head.pop_back();
    c.forge(*this);
    EXPECT_EQ(tool({"verify"}).status, c.plain_status) << c.name;
    program_result held = tool({"verify", "--head", head});
    EXPECT_EQ(held.status, 1) << c.name << ": " << held.out << held.err;
    std::string said = c.said;
    said.replace(said.find("{head}"), 6, head);
    // Compared as a beginning, because the first case's message continues with a digest the table
    // does not spell out.
    EXPECT_EQ(held.out.substr(0, said.size()), said) << c.name;
  }
}

TEST_F(JournalHeadTest, NoHeadIsGivenOfAJournalThatHasNone) {
  struct none_case {
    const char* name;
    const char* journal;  // null: none
    int status;
    std::string said;
  };
  const none_case cases[] = {
      {"no journal", nullptr, 2,
       "quendavor-journal: cannot open journal.jsonl: No such file or directory\n"},
      {"an empty journal", "", 1,
       "quendavor-journal: no head: journal.jsonl: it holds no entry, so there is no head to "
       "take\n"},
      {"a journal of junk", "junk\n", 1,
       "quendavor-journal: no head: journal.jsonl:1: not a journal entry: not JSON: "},
  };
  // The statuses differ by cause: 2 when the journal cannot be opened, 1 when it opens but yields
  // no head.
  for (const none_case& c : cases) {
    std::remove(path("journal.jsonl").c_str());
    if (c.journal != nullptr) write_file(path("journal.jsonl"), c.journal);
    program_result head = tool({"head"});
    EXPECT_EQ(head.status, c.status) << c.name;
    // Nothing may reach standard output on failure, so a script capturing the head cannot mistake
    // a message for one.
    EXPECT_EQ(head.out, "") << c.name;
    EXPECT_EQ(head.err.substr(0, c.said.size()), c.said) << c.name;
  }
  // In turn: no colon, no digest, no seq, a seq of 0, capital hex digits, and a digest of 16
  // digits. The junk journal of the last case still lies in the folder, yet the complaint is of
  // the argument alone.
  for (const char* wrong : {"4", "4:",
                            ":"
                            "0123456789abcdef0123456789abcdef",
                            "0:0123456789abcdef0123456789abcdef",
                            "4:0123456789ABCDEF0123456789ABCDEF", "4:0123456789abcdef"}) {
    program_result used = tool({"verify", "--head", wrong});
    EXPECT_EQ(used.status, 2) << wrong;
    EXPECT_EQ(used.err, std::string("quendavor-journal: not a head, SEQ:DIGEST: ") + wrong + "\n");
  }
}

TEST_F(JournalHeadTest, TheProgramSaysOnceAtStartThatTheJournalHoldsLessThanItsHead) {
  struct lost_case {
    const char* name;
    bool deleted;
    std::string said;
  };
  const lost_case cases[] = {
      {"emptied", false,
       "quendavor: journal.jsonl holds 0 bytes, but journal.head says it held entries up to seq "
       "4 ({size} bytes): entries were taken out or it was emptied; quendavor-journal verify "
       "tells more\n"},
      {"deleted", true,
       "quendavor: journal.jsonl is missing, but journal.head says it held entries up to seq 4 "
       "({size} bytes): the next change starts a new one at seq 5; quendavor-journal verify "
       "tells more\n"},
  };
  for (const lost_case& c : cases) {
    // journal.head goes as well, since a new journal takes its next seq from it, and the messages
    // expect the loss to be at seq 4.
    std::remove(path("journal.jsonl").c_str());
    std::remove(path("journal.head").c_str());
    some_changes();
    // Measured before the loss, for this is the size journal.head remembers and the message must
    // quote.
    std::string size = std::to_string(read_file(path("journal.jsonl"))->size());
    if (c.deleted) {
      std::remove(path("journal.jsonl").c_str());
    } else {
      write_file(path("journal.jsonl"), "");
    }
    // Two changes in the session: it is said once, at the start.
    program_result session = run("Secret-1 3 101 1 1 1 3 101 1 1 0");
    EXPECT_EQ(session.status, 0) << c.name;
    std::string said = c.said;
    said.replace(said.find("{size}"), 6, size);
    // The whole of standard error is compared, not just its beginning, so a second warning at
    // either change would fail the test.
    EXPECT_EQ(session.err, said) << c.name;
    EXPECT_EQ(lines().size(), 2u) << c.name;  // the seq went on, from 5
    // The first entry after the loss follows seq 4 of journal.head, though the journal itself held
    // nothing to count from.
    EXPECT_EQ(ordered::parse(lines()[0])["seq"], 5) << c.name;
    // journal.head now holds the journal it names: nothing is said.
    EXPECT_EQ(run("Secret-1 7").err, "") << c.name;
  }
}

}  // namespace
}  // namespace quendavor::testing
