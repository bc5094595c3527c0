// What a check of the accounts reports, one line for each finding, whether it reads a record
// file (quendavor-check) or the database (quendavor-db check): the texts are in one table, so
// both say a finding in the same words.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quendavor {

enum class check_finding {
  damaged,           // what keeps it as it is: "a rewrite", "an export"
  over_limit,        // the field's name, its length in bytes, its limit
  used_again,        // the account number, the line of its first use
  number_respelled,  // the number as the file spells it, as a rewrite writes it
  not_laid_out,      // nothing
};

// The text of finding, each {} of the table filled with the next of values.
std::string finding_text(check_finding finding, std::initializer_list<std::string_view> values);

}  // namespace quendavor
