// The advisory locks the database store takes, each for the rest of a transaction: keys that
// no other lock of the program uses.
#pragma once

namespace quendavor {

// Held on an account number by whatever adds records with it (an opening, an undone removal),
// so two clerks cannot both find it free.
inline constexpr int number_lock_class = 0x51414343;  // "QACC"
// Held by whatever adds to the journal, so entries follow one another with no gap in seq.
inline constexpr int journal_lock_class = 0x514a524e;  // "QJRN"

}  // namespace quendavor
