// The interest an account earns, by its account type.
#pragma once

#include <string_view>

#include "records/letter_case.h"

namespace quendavor {

// rate x years x principal / 100, evaluated in that order in double precision and rounded to
// single precision at the end; rate is in per cent.
float interest(float years, float principal, int rate);

// True for the account types that take no deposits or withdrawals: fixed1, fixed2, fixed3.
bool is_fixed_account(std::string_view account_type);

}  // namespace quendavor
