// The account record, the record file's names and limits, and the six process-wide working
// variables that carry data between the steps of an operation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendavor {

struct record_date {
  int month = 0;
  int day = 0;
  int year = 0;
};

// One customer account, in memory and as one line of record.dat. Text fields are single
// words; a word longer than its limit that is found in the file is kept whole.
struct account_record {
  std::string name;
  int acc_no = 0;
  int age = 0;
  std::string address;
  std::string citizenship_no;
  double phone = 0;
  std::string account_type;
  float amount = 0;
  record_date dob;
  record_date deposit_date;
};

inline constexpr std::string_view record_file = "record.dat";
inline constexpr std::string_view temporary_file = "new.dat";

// Longest word, in bytes, accepted when typed.
inline constexpr std::size_t name_limit = 59;
inline constexpr std::size_t address_limit = 59;
inline constexpr std::size_t citizenship_no_limit = 15;
inline constexpr std::size_t account_type_limit = 11;

// The working record: every record read lands here and every record written comes from it.
extern account_record adding;
// The account number or name typed to open an account or to look one up.
extern account_record checking;
// The account number, new address and new phone number of a change.
extern account_record updating;
// The account number and amount of a deposit or withdrawal.
extern account_record trans;
// The account number of a removal.
extern account_record remittance;
// The answer to the most recent navigation or login retry prompt.
extern int exits;

}  // namespace quendavor
