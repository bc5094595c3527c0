// Checking the journal against itself, against journal.head and against record.dat, and
// undoing one of its changes. Both read the journal a line at a time, each line as a stream,
// so memory stays bounded whatever a line holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"
#include "journal/journal_anchor.h"
#include "journal/journal_chain.h"
#include "store/store_listener.h"

namespace quendavor {

// Checks journal.jsonl: each entry against the schema and in itself, the chain (seq, prev, each
// change starting where the one before left record.dat), journal.head, and record.dat now against
// the last entry, which undone in thought must give back the record.dat it started from. A last
// line unfinished or never committed, and every marker, are clean and noted.
// With head, the journal must also hold that entry with that digest.
journal_report verify_journal(store_listener* listener, const journal_anchor* head = nullptr);

// The journal's head, its last whole entry's seq and digest, into head, once the journal is
// read as verify reads it, record.dat aside. A journal that does not hold together, or holds no
// entry, has no head: the report says why.
journal_report head_of_journal(store_listener* listener, journal_anchor& head);

// Whether change seq can be tried at all: it is in the journal, a change of an account, not a
// reformat, not undone already and not a change never committed. Empty when it can; asks for
// nothing and changes nothing.
[[nodiscard]] store_error undo_can_be_tried(long seq);

// Undoes change seq under the exclusive lock, if the journal verifies, its account is as the
// change left it and the change stands: an opening's account goes, a removal's lines come back
// at their places (put_at_end: how many went at the end instead), other changes get their lines
// back, byte for byte when record.dat is as the change left it. Journaled as an undo of seq
// (undo_seq); when refused, nothing is changed and the error says why.
[[nodiscard]] store_error undo_change(long seq, store_listener* listener, long& undo_seq,
                                      long& put_at_end);

// record.dat as it stands, for an account's history: digest gets the digest of its bytes, and
// line hears each line of account, as record.dat holds it.
[[nodiscard]] store_error read_account_now(int account, std::string& digest,
                                           const std::function<void(std::string_view)>& line);

}  // namespace quendavor
