// An auditor's anchor on a journal, whatever keeps it: the seq and the digest of one entry,
// written SEQ:DIGEST, that every later journal must still hold. The chain has no key, so a
// journal rewritten with every digest recomputed holds together; it does not hold an entry
// an auditor wrote down before the forgery.
#pragma once

#include <string>
#include <string_view>

#include "journal/entry_reader.h"

namespace quendavor {

struct journal_anchor {
  long seq = 0;
  std::string digest{};  // of the entry's line, as the next entry's prev gives it
};

// SEQ:DIGEST, as an auditor writes it down.
std::string anchor_text(const journal_anchor& anchor);
// Reads SEQ:DIGEST: a seq from 1 of decimal digits, a colon, 32 hex digits in lower case.
// False when text is not one.
bool parse_anchor(std::string_view text, journal_anchor& into);

// Holds a journal, read entry by entry in order, to an anchor.
class anchor_check {
 public:
  explicit anchor_check(journal_anchor anchor) : anchor_(std::move(anchor)) {}

  // The next entry; false when it is the anchor's seq with another digest (problem() says so).
  bool take(const entry_read& entry);
  // After the last entry, of entries in all: false when the anchor's entry was never read.
  bool finish(long entries, long last_seq);
  // Whether the anchor's entry was read, and as what.
  bool met() const { return met_; }
  const journal_anchor& anchor() const { return anchor_; }
  const std::string& problem() const { return problem_; }

 private:
  journal_anchor anchor_;
  bool met_ = false;
  std::string problem_;
};

}  // namespace quendavor
