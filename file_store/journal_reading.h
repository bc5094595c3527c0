// journal.jsonl read through for a check or an undo, a line at a time, each line as a stream so
// memory stays bounded: every entry held to the schema (and in itself, when checked), to its
// place in the chain and to journal.head, and the change an undo is for noted with what became
// of it. Used inside the file store only.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "files/store_error.h"
#include "journal/entry_parts.h"
#include "journal/journal_anchor.h"
#include "journal/journal_chain.h"
#include "journal/undo_rules.h"

namespace quendavor {

// What reading the journal found: the report so far, the chain, the last entry and, for an
// undo, the change it is to undo.
struct journal_findings {
  journal_report report;
  journal_chain chain;
  bool has_last = false;
  entry_fields last;
  off_t last_start = 0, last_end = 0;
  long last_line = 0;
  bool has_target = false;
  entry_fields target;
  off_t target_start = 0, target_end = 0;
  // The target and every undo that undoes it or one of these, each with the undos of it.
  std::map<long, std::vector<long>> undos;
  bool too_many_undos = false;
  bool never_committed = false;

  // The first problem found stands; later ones are not said.
  void problem(long line, std::string why);
  void unreadable(const store_error& err);
};

// The undos a reading noted, for the undo rules.
class noted_undos : public undo_ledger {
 public:
  explicit noted_undos(const journal_findings& f) : f_(f) {}
  store_error last_undo(long seq, long& undo) override;
  bool too_many() const override { return f_.too_many_undos; }

 private:
  const journal_findings& f_;
};

// Reads journal.jsonl into f: every entry checked (its schema, in itself when checked is set,
// its place in the chain), journal.head and anchor (if any) held to it, and change target (0:
// none) noted with its undos and whether it was ever committed.
void read_journal(long target, bool checked, journal_findings& f, anchor_check* anchor = nullptr);

// The entry from start to end of journal.jsonl, read again, its parts kept; false when it is
// no entry, or (err set) when it cannot be read.
bool read_parts(off_t start, off_t end, entry_parts& parts, store_error& err);

// Whether the entry gives every position it needs (older entries gave none).
bool has_positions(const entry_fields& e);

// What verify and undo say when record.dat is not as the journal left it.
inline const std::string outside_problem =
    "record.dat is not as the journal's last entry left it: it was changed outside the program, "
    "or replaced by another copy of it";

}  // namespace quendavor
