// The screens of a session and the closing prompts that lead from one operation to the next.
// Every operation ends in one of two prompt families, each kept here once as a table with one
// member per operation, so an operation only names its member.
#pragma once

namespace quendavor {

enum class screen { login, menu, new_accounts, update, transact, see, deleted, view_list, exit };

// The go-on prompt of operation: 1 leads to the main menu, 0 to the exit, anything else as
// the operation's member says (asked again, or the exit).
screen go_on(screen operation);

// The not-found prompt of operation: its message, then 0 runs operation again, 1 leads to the
// main menu, 2 to the exit; anything else is refused and asked again.
screen not_found(screen operation);

}  // namespace quendavor
