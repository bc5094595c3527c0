// The journal against the bytes it describes: random sessions of every operation on files
// with old spellings, blank lines, CRLF ends, damaged stretches and several records a number;
// then a small replayer of its own rebuilds every file_after from the first record.dat and the
// entries alone, and undoing the last changes one after another gives back each earlier
// record.dat byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "file_store/journal_check.h"
#include "journal/digest.h"
#include "journal/journal_text.h"
#include "records/record_reader.h"
#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

using nlohmann::json;

// record.dat as the replayer sees it: white space, then an item (a record or a damaged
// stretch), again and again, then the white space that ends the file.
struct file_items {
  struct item {
    std::string gap, text;
    bool record = false;
    int acc_no = 0;
  };
  std::vector<item> items;
  std::string trailing;
};

class item_splitter : public damaged_text_sink, public white_space_sink {
 public:
  explicit item_splitter(file_items& into) : into_(into) {}
  void white_space(std::string_view blanks) override { gap_ += blanks; }
  // A damaged stretch's line end counts as white space after it.
  void damaged(std::string_view text, long, bool first) override {
    if (first) {
      into_.items.push_back({gap_, "", false, 0});
      gap_.clear();
    }
    if (text.back() == '\n') {
      text.remove_suffix(1);
      gap_ = "\n";
    }
    into_.items.back().text += text;
  }
  void record(std::string_view text, int acc_no) {
    into_.items.push_back({gap_, std::string(text), true, acc_no});
    gap_.clear();
  }
  void end() { into_.trailing = gap_; }

 private:
  file_items& into_;
  std::string gap_;
};

file_items split(const std::string& bytes) {
  file_items file;
  item_splitter splitter(file);
  record_reader reader(bytes, &splitter);
  reader.white_space(&splitter);
  parsed_record parsed;
  while (reader.next(parsed) == record_reader::result::record) {
    splitter.record(parsed.text, parsed.values.acc_no);
  }
  splitter.end();
  return file;
}

std::vector<std::string> lines_of(const json& value) {
  std::vector<std::string> lines;
  auto one = [&lines](const json& v) {
    std::string line;
    if (v.is_string()) {
      line = v.get<std::string>();
    } else {
      EXPECT_TRUE(base64_decode(v["base64"].get<std::string>(), line));
    }
    lines.push_back(line);
  };
  if (value.is_array()) {
    for (const json& v : value) one(v);
  } else if (!(value.is_string() && value.get<std::string>().empty())) {
    one(value);
  }
  return lines;
}

std::string text_of(const json& value) {
  return lines_of(value).at(0);
}

// record.dat after entry, from record.dat before it, by the rules the README gives.
std::string replay(const std::string& before, const json& entry) {
  file_items file = split(before);
  std::vector<std::string> old_lines, new_lines;
  if (entry.contains("before")) {
    old_lines = lines_of(entry["before"]);
    new_lines = lines_of(entry["after"]);
  }
  std::vector<long> at;
  if (entry.contains("at")) {
    for (const json& run : entry["at"]) {
      for (long k = 0; k < run[1].get<long>(); ++k) at.push_back(run[0].get<long>() + k);
    }
  }
  // The file that holds every line: lines put back go in at their positions, each after the
  // white space that was there, with none after it.
  std::vector<bool> put_back(file.items.size(), false);
  if (old_lines.empty() && !new_lines.empty()) {
    EXPECT_EQ(at.size(), new_lines.size());
    for (std::size_t k = 0; k < new_lines.size(); ++k) {
      auto p = static_cast<std::size_t>(at[k]);
      EXPECT_LE(p, file.items.size());
      file_items::item line{"", new_lines[k], true, 0};
      if (p < file.items.size()) {
        line.gap = file.items[p].gap;
        file.items[p].gap.clear();
      } else {
        line.gap = file.trailing;
        file.trailing.clear();
      }
      file.items.insert(file.items.begin() + static_cast<long>(p), line);
      put_back.insert(put_back.begin() + static_cast<long>(p), true);
    }
  }
  auto gap = [&file](std::size_t j) -> std::string& {
    return j < file.items.size() ? file.items[j].gap : file.trailing;
  };
  if (entry.contains("white_space")) {
    for (const json& e : entry["white_space"]) {
      for (long k = 0; k < e["count"].get<long>(); ++k) {
        std::string& g = gap(static_cast<std::size_t>(e["at"].get<long>() + k));
        EXPECT_EQ(g, e["before"].get<std::string>());
        g = e["after"].get<std::string>();
      }
    }
  }
  if (entry.contains("respelled")) {
    for (const json& e : entry["respelled"]) {
      file_items::item& it = file.items.at(e["at"].get<std::size_t>());
      EXPECT_EQ(it.text, text_of(e["before"]));
      it.text = text_of(e["after"]);
    }
  }
  std::string after;
  std::size_t k = 0;
  int account = entry.contains("account") ? entry["account"].get<int>() : 0;
  for (std::size_t j = 0; j < file.items.size(); ++j) {
    file_items::item& it = file.items[j];
    after += it.gap;
    bool own = entry.contains("account") && it.record && !put_back[j] && it.acc_no == account;
    if (own) {
      EXPECT_LT(k, old_lines.size());
      if (k < old_lines.size()) {
        EXPECT_EQ(it.text, old_lines[k]);
      }
      if (k < new_lines.size()) after += new_lines[k];
      ++k;
      continue;
    }
    after += it.text;
  }
  return after + file.trailing;
}

class JournalReplayTest : public dialogue_test {
 protected:
  std::vector<std::string> journal_lines() {
    std::vector<std::string> all;
    std::string text = read_file("journal.jsonl").value_or("");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      all.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return all;
  }
  // Keeps bytes under their digest, so a marker's record.dat can be found.
  void seen(const std::string& bytes) { states_[digest_of(bytes)] = bytes; }
  std::map<std::string, std::string> states_;
};

// A record.dat of lines in every spelling a file may hold.
std::string random_record_dat(std::mt19937& random) {
  const char* names[] = {"Maria", "Jose", "Ana", "Ben"};
  const char* types[] = {"saving", "current", "Saving", "fixed1"};
  std::string text;
  int lines = 2 + static_cast<int>(random() % 8);
  for (int i = 0; i < lines; ++i) {
    int acc = 101 + static_cast<int>(random() % 5);
    std::string name = names[random() % 4];
    std::string type = types[random() % 4];
    std::string end = random() % 4 == 0 ? "\r\n" : "\n";
    switch (random() % 10) {
      case 0:  // an old spelling
        text += std::to_string(acc) + " " + name + " 3/14/1990 031 Cebu 44 9171234567 " + type +
                " 5000 12/25/2021" + end;
        break;
      case 1:  // damaged, and its own line tells
        text += "%% not a record" + end;
        break;
      case 2:  // damaged, and only what follows tells
        text += std::to_string(acc) + end;
        break;
      case 3:  // blank lines
        text += random() % 2 ? "\n\n" : " \r\n";
        break;
      case 8:  // blanks before a record on its line
        text += " \t " + std::to_string(acc) + " " + name + " 1/2/1985 40 Davao 1 2.000000 " +
                type + " 3.000000 1/5/2022" + end;
        break;
      case 4:  // one record over two lines
        text += std::to_string(acc) + " " + name + " 3/14/1990\n31 Cebu 44 9171234567.000000 " +
                type + " 10.500000 12/25/2021" + end;
        break;
      default:
        text += std::to_string(acc) + " " + name + " 1/2/1985 40 Davao 1234 9181112222.000000 " +
                type + " 250.000000 1/5/2022" + end;
        break;
    }
  }
  if (random() % 3 == 0 && !text.empty() && text.back() == '\n') {
    text.pop_back();  // a last line without its newline
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

// What is typed for one random operation on record.dat as it stands.
std::string random_operation(std::mt19937& random, const std::string& now, int& opened) {
  file_items file = split(now);
  std::vector<int> numbers;
  for (const auto& it : file.items) {
    if (it.record) numbers.push_back(it.acc_no);
  }
  int acc = numbers.empty() || random() % 5 == 0 ? 101 + static_cast<int>(random() % 6)
                                                 : numbers[random() % numbers.size()];
  long records = std::count(numbers.begin(), numbers.end(), acc);
  std::string typed;
  switch (random() % 5) {
    case 0:
      typed = "3 " + std::to_string(acc);
      for (long k = 0; k < records; ++k) {
        typed += random() % 2 ? " 1 12.25" : " 2 0.5";
      }
      break;
    case 1:
      typed = "2 " + std::to_string(acc);
      for (long k = 0; k < records; ++k) typed += random() % 2 ? " 1 Manila" : " 2 9175550000";
      break;
    case 2:
      typed = "5 " + std::to_string(acc);
      break;
    case 3:
      typed = "1 12/22/2026 " + std::to_string(200 + opened++) +
              " Bea 1/1/2000 26 Iloilo 5 9170000000 10 saving";
      break;
    default:
      typed = "5 999";  // not there: a tidying of the file, if anything
      break;
  }
  return typed;
}

TEST_F(JournalReplayTest, TheEntriesAloneRebuildEveryFileAndUndoGivesEachBack) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::remove("journal.jsonl");
    std::remove("journal.head");
    std::string first = random_record_dat(random);
    write_record_dat(first);
    states_.clear();
    seen(first);
    int opened = 0;
    bool unmarked = false;  // a hand edit no change has noticed yet
    for (int step = 0; step < 12; ++step) {
      std::string now = record_dat().value_or("");
      if (random() % 10 == 0) {  // a hand edit
        now += "106 Hand 1/1/1990 36 Cebu 1 1 saving 1 1/1/2020\n";
        write_record_dat(now);
        seen(now);
        unmarked = true;
        continue;
      }
      std::size_t entries = journal_lines().size();
      if (random() % 6 == 0) {  // an undo of an earlier change, if it can be
        std::vector<std::string> lines = journal_lines();
        if (!lines.empty()) {
          long seq = 1 + static_cast<long>(random() % lines.size());
          long undo_seq = 0, at_end = 0;
          if (!undo_change(seq, nullptr, undo_seq, at_end)) unmarked = false;
          seen(record_dat().value_or(""));
          continue;
        }
      }
      run_session_from(screen::menu, random_operation(random, now, opened));
      seen(record_dat().value_or(""));
      if (journal_lines().size() == entries) continue;  // nothing journaled
      unmarked = false;
      journal_report report = verify_journal(nullptr);
      ASSERT_EQ(report.result, journal_report::verdict::clean)
          << report.problem << "\n"
          << read_file("journal.jsonl").value_or("") << "\nfile:\n"
          << json(now).dump() << "\nnow:\n"
          << json(record_dat().value_or("")).dump();
    }
    // Replayed from the first record.dat, every entry gives its file_after.
    std::string state = first;
    std::vector<std::pair<std::string, std::string>> changes;  // before, after of each
    std::string before_last_change;
    for (const std::string& line : journal_lines()) {
      json e = json::parse(line);
      std::string op = e["op"];
      if (op == "outside-change") {
        ASSERT_TRUE(states_.count(e["found"])) << line;
        state = states_[e["found"]];
        changes.clear();  // what came before cannot be undone byte for byte
        continue;
      }
      if (op == "not-applied") {
        state = before_last_change;
        changes.pop_back();
        continue;
      }
      if (e["seq"] == 1) state = states_[e["file_before"]];  // hand edits before the journal
      ASSERT_EQ(digest_of(state), e["file_before"]) << line;
      before_last_change = state;
      std::string after = replay(state, e);
      ASSERT_EQ(digest_of(after), e["file_after"]) << line << "\nbefore:\n" << state;
      if (op == "reformat")
        changes.clear();
      else
        changes.emplace_back(state, after);
      state = after;
    }
    if (unmarked) continue;
    ASSERT_EQ(state, record_dat().value_or(""));
    // Undone last to first, each change gives back the record.dat it started from.
    std::vector<long> seqs;
    for (const std::string& line : journal_lines()) {
      json e = json::parse(line);
      std::string op = e["op"];
      if (op == "outside-change" || op == "reformat") seqs.clear();
      if (op == "not-applied") {
        seqs.pop_back();
      } else if (op != "outside-change" && op != "reformat") {
        seqs.push_back(e["seq"]);
      }
    }
    for (std::size_t k = seqs.size(); k-- > 0;) {
      long undo_seq = 0, at_end = 0;
      store_error err = undo_change(seqs[k], nullptr, undo_seq, at_end);
      ASSERT_FALSE(err) << "undo of " << seqs[k] << ": " << describe(err);
      ASSERT_EQ(record_dat().value_or(""), changes[k].first) << "undo of " << seqs[k];
      ASSERT_EQ(verify_journal(nullptr).result, journal_report::verdict::clean);
    }
  }
}

}  // namespace
}  // namespace quendavor::testing
