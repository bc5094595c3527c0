// Checking the journal against itself, against journal.head and against record.dat, and
// undoing one of its changes. Both read the journal a line at a time, each line as a stream,
// so memory stays bounded whatever a line holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"
#include "store/store_listener.h"

namespace quendavor {

struct journal_report {
  enum class verdict { clean, problem, unreadable };
  verdict result = verdict::clean;
  long entries = 0;
  long line = 0;                     // the line of the problem (0: the journal as a whole)
  std::string problem{};             // the first problem found, or why it cannot be read
  std::vector<std::string> notes{};  // what a clean journal is worth knowing: every marker
};

// Checks journal.jsonl of the working directory: every line an entry of the schema that holds
// together in itself; seq 1, 2, 3, ... with no gap; each line's prev the digest of the line
// before; each change starting from the record.dat the one before left (or a marker saying why
// not); journal.head, where there is one, the journal's last entry (or the one before it, for
// a crash between them); and record.dat now as the last entry left it, the last change undone
// in thought giving back the record.dat it started from. An unfinished last line, a last entry
// lacking only its newline, a last entry never committed (record.dat as it was before it), and
// every marker are clean and noted. A journal that is missing while journal.head tells of its
// entries is a problem.
journal_report verify_journal(store_listener* listener);

// Whether change seq can be tried at all: it is in the journal, a change of an account, not a
// reformat, not undone already and not a change never committed. Empty when it can; asks for
// nothing and changes nothing.
[[nodiscard]] store_error undo_can_be_tried(long seq);

// Undoes change seq of the journal, under the exclusive lock for the whole undo, if the journal
// verifies (as verify_journal would have it, record.dat included), its account is still as that
// change left it and it was not undone already: an opening removes the account, a removal puts
// its lines back where they were (those whose place is gone at the end: put_at_end says how
// many), a change or transaction restores the lines it replaced. Every line put back must read
// as one whole record of the account, and a removed account whose number is in use again is
// not put back. When record.dat is as that change left it, it is given back byte for byte as
// it was before it, every line the change respelled and all the white space it tidied
// included. The undo is journaled as an undo of seq. Empty when done (undo_seq then holds its
// own seq); otherwise nothing was changed and the error says why.
[[nodiscard]] store_error undo_change(long seq, store_listener* listener, long& undo_seq,
                                      long& put_at_end);

// record.dat as it stands, for an account's history: digest gets the digest of its bytes, and
// line hears each line of account, as record.dat holds it.
[[nodiscard]] store_error read_account_now(int account, std::string& digest,
                                           const std::function<void(std::string_view)>& line);

}  // namespace quendavor
