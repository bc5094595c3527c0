// An account's history from the journal: each change as a row of a table a clerk reads at a
// glance, or the journal's own lines, for jq.
#pragma once

#include <iosfwd>

namespace quendavor {

// Writes the changes of account to out (as the journal's lines when json is set); returns the
// exit status: 0, or 2 when the journal cannot be read (said on err).
int show_history(int account, bool json, std::ostream& out, std::ostream& err);

}  // namespace quendavor
