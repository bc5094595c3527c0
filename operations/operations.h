// The six menu operations. Each is one screen sequence over record.dat: it opens the file,
// asks its questions, acts on every record in turn, closes the file and ends in its closing
// prompt, returning the screen that comes next.
#pragma once

#include "console/navigation.h"

namespace quendavor {

// 1: opens a new account, refusing an account number in use, and appends it to record.dat.
screen new_accounts();
// 2: changes the address or the phone number of an account found by number.
screen update();
// 3: deposits to or withdraws from an account found by number; fixed accounts are refused.
screen transact();
// 4: shows every account found by number or by name, with the interest it earns.
screen see();
// 5: removes every account with a given number.
screen deleted();
// 6: lists every account: number, name, address and phone.
screen view_list();

}  // namespace quendavor
