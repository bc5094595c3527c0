// The journal's lines as a test reads and writes them, whole (the tests' journals are small).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "journal/digest.h"
#include "tests/test_files.h"

namespace quendavor::testing {

// The lines of journal.jsonl, without their newlines.
inline std::vector<std::string> journal_lines() {
  std::vector<std::string> all;
  std::string text = read_file("journal.jsonl").value_or("");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    all.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return all;
}

// Writes the lines as journal.jsonl, each with its newline.
inline void write_journal_lines(const std::vector<std::string>& all) {
  std::string text;
  for (const std::string& line : all) text += line + "\n";
  write_file("journal.jsonl", text);
}

// Gives every line from first on the prev of the line before it, as one who recomputes the
// digests would after editing a line: the chain holds again, whatever was edited.
inline void rechain(std::vector<std::string>& all, std::size_t first = 1) {
  for (std::size_t k = first; k < all.size(); ++k) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::parse(all[k]);
    entry["prev"] = k == 0 ? no_digest : digest_of(all[k - 1]);
    all[k] = entry.dump();
  }
}

// The prev an entry after the journal's last line must have.
inline std::string prev_of_next() {
  std::vector<std::string> all = journal_lines();
  return all.empty() ? no_digest : digest_of(all.back());
}

}  // namespace quendavor::testing
