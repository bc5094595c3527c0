// The six menu operations, one screen sequence each over the accounts of the store in use: it
// reads what it shows, asks its questions, hands the store its change, and ends in its closing
// prompt, returning the screen that comes next. No operation knows which store it speaks to.
#pragma once

#include "console/navigation.h"

namespace quendavor {

// 1: opens a new account, refusing an account number in use, after the accounts there are.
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
