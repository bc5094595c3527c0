// The fields of a line of record.dat, in the order of the line, with their kinds and limits:
// the one description the reader, the writer, the filling of a record and the checker work
// from. A line holds the fields separated by one blank and ends in a newline, as the format
// "%d %s %d/%d/%d %d %s %s %lf %s %f %d/%d/%d\n" writes them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/records.h"

namespace quendavor {

enum class field_kind {
  integer,      // "%d"
  word,         // "%s"
  date,         // "%d/%d/%d": month, day, year
  real,         // "%lf", written "%lf" (six decimals)
  single_real,  // "%f", a float, written "%f" (six decimals)
};

struct field_description {
  std::string_view name;  // as the checker names it
  field_kind kind;
  std::size_t limit = 0;  // a word: the most bytes a typed one may have
  // Where the field lives in an account_record: the member of its kind.
  int account_record::*integer = nullptr;
  std::string account_record::*word = nullptr;
  record_date account_record::*date = nullptr;
  double account_record::*real = nullptr;
  float account_record::*single_real = nullptr;
};

enum field_index {
  field_acc_no,
  field_name,
  field_dob,
  field_age,
  field_address,
  field_citizenship_no,
  field_phone,
  field_account_type,
  field_amount,
  field_deposit_date,
  field_count
};

// A set of fields, bit i for field i.
using field_set = unsigned;
inline constexpr field_set all_fields = (1u << field_count) - 1;
constexpr field_set fields_of(std::initializer_list<field_index> fields) {
  field_set set = 0;
  for (field_index f : fields) set |= 1u << f;
  return set;
}

inline constexpr std::array<field_description, field_count> record_fields = {{
    {.name = "account number", .kind = field_kind::integer, .integer = &account_record::acc_no},
    {.name = "name", .kind = field_kind::word, .limit = name_limit, .word = &account_record::name},
    {.name = "date of birth", .kind = field_kind::date, .date = &account_record::dob},
    {.name = "age", .kind = field_kind::integer, .integer = &account_record::age},
    {.name = "address",
     .kind = field_kind::word,
     .limit = address_limit,
     .word = &account_record::address},
    {.name = "citizenship number",
     .kind = field_kind::word,
     .limit = citizenship_no_limit,
     .word = &account_record::citizenship_no},
    {.name = "phone", .kind = field_kind::real, .real = &account_record::phone},
    {.name = "account type",
     .kind = field_kind::word,
     .limit = account_type_limit,
     .word = &account_record::account_type},
    {.name = "balance", .kind = field_kind::single_real, .single_real = &account_record::amount},
    {.name = "date of deposit", .kind = field_kind::date, .date = &account_record::deposit_date},
}};

// The fields that are words, and those that are numbers.
inline constexpr field_set word_fields = [] {
  field_set set = 0;
  for (std::size_t i = 0; i < field_count; ++i) {
    if (record_fields[i].kind == field_kind::word) set |= 1u << i;
  }
  return set;
}();
inline constexpr field_set number_fields = all_fields & ~word_fields;

// Calls visit(index, description, value) for each field of record in line order, value being
// a reference to that field's member (int, std::string, record_date, double or float).
template <typename Record, typename Visit>
void for_each_field(Record& record, Visit visit) {
  for (std::size_t i = 0; i < field_count; ++i) {
    const field_description& f = record_fields[i];
    switch (f.kind) {
      case field_kind::integer:
        visit(i, f, record.*f.integer);
        break;
      case field_kind::word:
        visit(i, f, record.*f.word);
        break;
      case field_kind::date:
        visit(i, f, record.*f.date);
        break;
      case field_kind::real:
        visit(i, f, record.*f.real);
        break;
      case field_kind::single_real:
        visit(i, f, record.*f.single_real);
        break;
    }
  }
}

}  // namespace quendavor
