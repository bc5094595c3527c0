// An entry read back from its line as a stream and held to the schema and to itself: a table
// of lines, each an entry edited one way, and what is said of it.
#include "journal/entry_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "journal/digest.h"
#include "journal/entry_check.h"
#include "journal/journal_text.h"

namespace quendavor::testing {
namespace {

using ordered = nlohmann::ordered_json;

// The edits below lean on this exact spelling: the name is the five bytes from offset 4, and the
// balance is the eleven characters "5000.000000", found by searching for them.
const std::string maria =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021";
// The same record after a deposit of 250.5: 5000 + 250.5 = 5250.5, which a float holds exactly, so
// the sum checks out without rounding.
const std::string maria_after =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021";
// A well-formed record of another account, so that a case using it fails for whose line it is and
// not for how it reads.
const std::string jose =
    "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -200.000000 1/5/2022";

// The sound entry that the edits start from. Its digests are of arbitrary texts: they need the
// right shape, and file_before must differ from file_after because the entry changes a balance.
// ordered_json keeps the fields in the order they are set here.
ordered deposit() {
  ordered e;
  e["seq"] = 2;
  e["time"] = "2026-12-22T07:21:01Z";
  e["clerk"] = "maria";
  e["host"] = "branch-3";
  e["op"] = "deposit";
  e["account"] = 101;
  e["amount"] = "250.500000";
  e["before"] = maria;
  e["after"] = maria_after;
  e["file_before"] = digest_of("a");
  e["file_after"] = digest_of("b");
  e["prev"] = digest_of("c");
  return e;
}

// What is said of line: "" for an entry that holds together.
std::string verdict(const std::string& line) {
  // The check is handed to the reader, which works through the line first; finish then judges the
  // entry as a whole. It needs read.fields, so a line that is no entry returns its problem before
  // finish is reached.
  entry_check check;
  entry_read read = read_entry_text(line, &check);
  if (!read.is_entry) return read.problem;
  return check.finish(read.fields);
}

TEST(EntryReaderTest, AnEntryAsTheProgramWritesItIsOneAndItsFieldsAreRead) {
  std::string line = deposit().dump();
  // Without a check the line is still read into fields and digested; the last expectation runs the
  // same line through verdict, with the check.
  entry_read read = read_entry_text(line, nullptr);
  ASSERT_TRUE(read.is_entry) << read.problem;
  EXPECT_EQ(read.fields.seq, 2);
  EXPECT_EQ(read.fields.account, 101);
  EXPECT_EQ(read.fields.kind, entry_op::deposit);
  EXPECT_EQ(read.fields.file_after, digest_of("b"));
  EXPECT_EQ(read.digest, digest_of(line));
  EXPECT_EQ(verdict(line), "");
}

TEST(EntryReaderTest, EachEditIsToldForWhatItIs) {
  struct edit_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table may capture nothing; they use the
    // constants above.
    void (*edit)(ordered& e);
    std::string said;
  };
  // Several numbers sit on an edge. 4294967397 is 2^32 + 101, which cut to 32 bits would pass for
  // account 101; 2147483648 and -2147483649 lie one outside an int; 9223372036854775808 is 2^63,
  // one past a 64-bit long. February 29 is refused for 2026 and accepted for the leap year 2024.
  const edit_case cases[] = {
      {"no account", [](ordered& e) { e.erase("account"); },
       "an entry of op 'deposit' must have 'account'"},
      {"no before", [](ordered& e) { e.erase("before"); },
       "an entry of op 'deposit' must have 'before'"},
      {"no after", [](ordered& e) { e.erase("after"); },
       "an entry of op 'deposit' must have 'after'"},
      {"no file_after", [](ordered& e) { e.erase("file_after"); },
       "an entry of op 'deposit' must have 'file_after'"},
      {"no amount", [](ordered& e) { e.erase("amount"); },
       "an entry of op 'deposit' must have 'amount'"},
      {"an amount where none belongs",
       [](ordered& e) {
         // With the line after equal to the line before, no balance moves, and the amount left
         // over from the deposit is what gets reported.
         e["op"] = "update";
         e["after"] = maria;
       },
       "an entry of op 'update' has no place for 'amount'"},
      {"a field no entry has", [](ordered& e) { e["note"] = "x"; },
       "it has a field 'note' no entry has"},
      {"the account as a string", [](ordered& e) { e["account"] = "101"; },
       "'account' is not a whole number"},
      {"the account past 32 bits", [](ordered& e) { e["account"] = 4294967397; },
       "'account' is not an account number of 32 bits"},
      {"the account one past a 32-bit int", [](ordered& e) { e["account"] = 2147483648; },
       "'account' is not an account number of 32 bits"},
      {"the account one before a 32-bit int", [](ordered& e) { e["account"] = -2147483649; },
       "'account' is not an account number of 32 bits"},
      {"the account as a real", [](ordered& e) { e["account"] = 101.0; },
       "'account' is not a whole number"},
      {"the clerk null", [](ordered& e) { e["clerk"] = nullptr; }, "'clerk' is not a text"},
      {"a time of no date", [](ordered& e) { e["time"] = "2026-13-45T99:99:99Z"; },
       "'time' is not an RFC 3339 time of a real date"},
      {"the 29th of February of 2026", [](ordered& e) { e["time"] = "2026-02-29T00:00:00Z"; },
       "'time' is not an RFC 3339 time of a real date"},
      {"the 29th of February of 2024", [](ordered& e) { e["time"] = "2024-02-29T00:00:00Z"; }, ""},
      {"a time with its offset", [](ordered& e) { e["time"] = "2026-12-22T15:21:01.5+08:00"; }, ""},
      {"seq 0", [](ordered& e) { e["seq"] = 0; }, "'seq' is not a whole number from 1"},
      {"seq as a text", [](ordered& e) { e["seq"] = "2"; }, "'seq' is not a whole number from 1"},
      {"seq past a long", [](ordered& e) { e["seq"] = 9223372036854775808u; },
       "'seq' is not a whole number from 1"},
      {"an op that is none", [](ordered& e) { e["op"] = "gift"; }, "its op 'gift' is no op"},
      {"a digest in capitals", [](ordered& e) { e["prev"] = std::string(32, 'A'); },
       "'prev' is not a digest of 32 hex digits"},
      {"base64 for a line that is UTF-8",
       [](ordered& e) {
         // The line is plain ASCII and could be written as a string; base64 is accepted further
         // down for a line that is not UTF-8.
         e["before"] = {{"base64", base64_encode(maria)}};
       },
       "'before' holds as base64 a line that is valid UTF-8"},
      {"base64 that is not",
       [](ordered& e) {
         e["before"] = {{"base64", "!!"}};
       },
       "'before' holds 'base64' that is not base64"},
      {"lines nested", [](ordered& e) { e["before"] = ordered::array({ordered::array({maria})}); },
       "'before' holds an array in an array"},
      {"another account's line", [](ordered& e) { e["before"] = jose; },
       "its lines are not all of account 101"},
      {"a line of escape bytes", [](ordered& e) { e["before"] = "\x1b[2J\x1b[31m"; },
       "a line of its 'before' does not read as one whole record"},
      {"a line of two records", [](ordered& e) { e["before"] = maria + " " + maria; },
       "a line of its 'before' does not read as one whole record"},
      {"the amount edited", [](ordered& e) { e["amount"] = "950.500000"; },
       "its balance after is not the balance before plus the amount, in float arithmetic"},
      {"a name changed by a deposit",
       [](ordered& e) {
         // "Mario" is as long as "Maria" and the balance still adds up, so the changed name is the
         // one thing wrong.
         std::string after = maria_after;
         after.replace(4, 5, "Mario");
         e["after"] = after;
       },
       "it changes more than a balance"},
      {"an update of a balance",
       [](ordered& e) {
         // The amount has to go, or it would be refused as out of place; what remains is a balance
         // going from 5000 to 5250.5 under an update.
         e["op"] = "update";
         e.erase("amount");
       },
       "it changes more than an address or a phone"},
      {"a removal that still lists its line after it",
       [](ordered& e) {
         e["op"] = "remove";
         e.erase("amount");
       },
       "it has lines before and after that an entry of op 'remove' cannot have"},
      {"a removal that changed no byte",
       [](ordered& e) {
         // An empty after and no amount make this a proper removal, leaving the equal digests as
         // its fault.
         e["op"] = "remove";
         e.erase("amount");
         e["after"] = "";
         e["file_after"] = e["file_before"];
       },
       "it says bytes changed, but record.dat's digest did not"},
      {"two records, one amount",
       [](ordered& e) {
         // Two records change, but amount is still the single string of the deposit.
         e["before"] = {maria, maria};
         e["after"] = {maria_after, maria_after};
       },
       "it has not one amount for each record"},
      {"a withdrawal of a negative amount, as a clerk may type it",
       [](ordered& e) {
         // Taking out -250.5 raises the balance: 5000 - (-250.5) = 5250.5, the balance maria_after
         // holds.
         e["op"] = "withdraw";
         e["amount"] = "-250.500000";
       },
       ""},
      {"an amount per record",
       [](ordered& e) {
         // Amounts pair with lines by position: the first record gains 250.5, and the second,
         // unchanged, needs its own "0.000000".
         e["before"] = {maria, maria};
         e["after"] = {maria_after, maria};
         e["amount"] = {"250.500000", "0.000000"};
       },
       ""},
      {"a withdrawal among them, signed",
       [](ordered& e) {
         // In a list the sign gives the direction, whatever the op: this entry is still a deposit,
         // and -10 takes the second record from 5000 to 4990.
         std::string less = maria;
         less.replace(less.find("5000.000000"), 11, "4990.000000");
         e["before"] = {maria, maria};
         e["after"] = {maria_after, less};
         e["amount"] = {"250.500000", "-10.000000"};
       },
       ""},
      {"lines of several records, one not UTF-8",
       [](ordered& e) {
         // The byte \xe9 followed by "a" is not valid UTF-8, and dump would throw on such a
         // string, hence base64. The literal is split because "\xe9a" would be read as one longer
         // hex escape.
         std::string latin = maria, latin_after = maria_after;
         latin.replace(4, 5, std::string("Mar\xe9") + "a");
         latin_after.replace(4, 5, std::string("Mar\xe9") + "a");
         e["before"] = {maria, {{"base64", base64_encode(latin)}}};
         e["after"] = {maria_after, {{"base64", base64_encode(latin_after)}}};
         e["amount"] = {"250.500000", "250.500000"};
       },
       ""},
      {"positions out of order",
       [](ordered& e) {
         e["op"] = "remove";
         e.erase("amount");
         e["after"] = "";
         // The first numbers fall from 5 to 2. Since the inner lists start with a number and not a
         // string, nlohmann builds arrays here, not an object.
         e["at"] = {{5, 1}, {2, 1}};
       },
       "'at' holds positions out of order"},
      {"a respelling that is no respelling",
       [](ordered& e) {
         // Both lines read well, but they are records of different accounts.
         e["respelled"] = {{{"at", 1}, {"before", jose}, {"after", maria}}};
       },
       "a respelled line is not the same record written otherwise"},
      {"a respelling of the account's own line",
       [](ordered& e) {
         // "5000" and "5000.000000" are the same balance, so this is a true respelling; it is
         // refused because the line belongs to the entry's own account.
         std::string old = maria;
         old.replace(old.find("5000.000000"), 11, "5000");
         e["respelled"] = {{{"at", 1}, {"before", old}, {"after", maria}}};
       },
       "it respells a line of account 101, whose lines are its before and after"},
      {"white space that is none",
       [](ordered& e) {
         e["white_space"] = {{{"at", 1}, {"count", 1}, {"before", "\n"}, {"after", "x"}}};
       },
       "'white_space' holds an edit that is not of white space"},
  };
  for (const edit_case& c : cases) {
    // A fresh entry per case, so no edit carries over. Going through dump keeps the types apart:
    // 101.0 is written with its fraction and stays a real.
    ordered e = deposit();
    c.edit(e);
    EXPECT_EQ(verdict(e.dump()), c.said) << c.name;
  }
}

TEST(EntryReaderTest, LinesThatAreNoEntryAreToldSo) {
  std::string line = deposit().dump();
  std::string twice = line;
  // A JSON object cannot hold a key twice, so the second 'seq' is put into the text, just before
  // the closing brace.
  twice.insert(twice.size() - 1, ",\"seq\":3");
  std::string nested = line;
  nested.insert(nested.size() - 1, ",\"before\":1");
  const std::pair<std::string, std::string> cases[] = {
      {twice, "'seq' appears twice"},
      {line.substr(0, line.size() - 1), "not JSON: "},
      {line + " x", "not JSON: "},
      {"[1]", "it is not a JSON object"},
      {"\"x\"", "it is not a JSON object"},
      {"", "not JSON: "},
      {"{\"clerk\":\"" + std::string(longest_value + 10, 'x') + "\"}",
       "it holds a value longer than any entry holds"},
      {"{\"seq\":" + std::string(longest_value + 10, '1') + "}",
       "it holds a value longer than any entry holds"},
  };
  for (const auto& [text, said] : cases) {
    entry_read read = read_entry_text(text, nullptr);
    EXPECT_FALSE(read.is_entry) << text.substr(0, 60);
    // Only the beginning is compared, since after "not JSON: " the message goes on with details
    // the table leaves out.
    EXPECT_EQ(read.problem.substr(0, said.size()), said) << text.substr(0, 60);
    EXPECT_EQ(read.digest, digest_of(text));  // every byte digested, whatever the line
  }
}

}  // namespace
}  // namespace quendavor::testing
