// The journal's lines as a test reads and writes them, whole (the tests' journals are small).
#pragma once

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

// The prev an entry after the journal's last line must have.
inline std::string prev_of_next() {
  std::vector<std::string> all = journal_lines();
  return all.empty() ? no_digest : digest_of(all.back());
}

}  // namespace quendavor::testing
