// One change of the database's journal undone, by the rules of the file store's journal, and
// only on a journal that verifies.
#pragma once

#include "db_store/connection.h"
#include "files/store_error.h"

namespace quendavor {

// Whether change seq can be tried at all: it is in the journal, a change of an account, and
// not undone already. Empty when it can; asks for nothing and changes nothing.
[[nodiscard]] store_error db_undo_can_be_tried(db_connection& db, long seq);

// Undoes change seq, if the journal verifies (as verify_db_journal has it), through the store's
// function, which holds the account to that change's entry: an opening removes the account, a
// removal puts its rows back where they were in the accounts' order (at the end, those whose
// place is gone or was renumbered by an import since: put_at_end says how many), a change or
// transaction restores the rows it replaced. The undo is one transaction with its own entry,
// an undo of seq. Empty when done (undo_seq then holds its seq); otherwise nothing was changed
// and the error says why.
[[nodiscard]] store_error undo_db_change(db_connection& db, long seq, long& undo_seq,
                                         long& put_at_end);

}  // namespace quendavor
