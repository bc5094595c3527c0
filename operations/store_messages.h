// What the operations tell the clerk of what the store says: damaged lines, waits for another
// copy, outside changes and failures on standard error, each naming what keeps the accounts
// (record.dat, the database) as the store names it; a change that was not saved also on
// standard output, in place of its success text.
#pragma once

#include "files/store_error.h"
#include "store/store_listener.h"

namespace quendavor {

// Says each thing the store tells on standard error.
store_listener& store_messages();

// Whether the accounts can be changed now (for a new account, appending); says why not.
[[nodiscard]] bool can_change(bool appending);

// A failure to read the accounts, on standard error: nothing was changed.
void say_unreadable(const store_error& err);

// A change that was not saved: "\n\nThe change was NOT saved: REASON\a" on standard output;
// on standard error, on a line of its own, where it failed (when the reason does not say),
// that the accounts are unchanged, and what to do next where the server failed.
void say_not_saved(const store_error& err);

// How a rewrite ended: nothing said when it was saved; when not, the not-saved line where the
// clerk asked for a change (changing), or only a warning where the rewrite would only have
// tidied the file. True when saved.
bool say_how_it_ended(const store_error& err, bool changing);

}  // namespace quendavor
