// An account's history from the journal: each change as a row of a table a clerk reads at a
// glance, or the journal's own lines, for jq.
#pragma once

#include <iosfwd>

#include "console/shown_text.h"

namespace quendavor {

// Writes the changes of account to out (as the journal's lines when json is set), what the
// journal holds as display shows stored text; returns the exit status: 0, or 2 when the
// journal cannot be read (said on err).
int show_history(int account, bool json, std::ostream& out, std::ostream& err,
                 text_display display = {});

}  // namespace quendavor
