// An account's history from the journal: each change as a row of a table a clerk reads at a
// glance, or the journal's own lines, for jq.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "console/shown_text.h"
#include "files/store_error.h"

namespace quendavor {

// Hands each journal entry's text, in order, to the function it is given; empty when every
// entry was read.
using journal_entries = std::function<store_error(const std::function<void(const std::string&)>&)>;

// The entries of journal.jsonl in the working directory.
journal_entries file_journal_entries();

// Writes the changes of account among entries to out (as the journal's own texts when json is
// set), what the journal holds as display shows stored text; returns the exit status: 0, or 2
// when the journal cannot be read (said on err).
int show_history(int account, bool json, const journal_entries& entries, std::ostream& out,
                 std::ostream& err, text_display display = {});

}  // namespace quendavor
