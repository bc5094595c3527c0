/*
 * Holds a pointer to the one store the program works on: use_store must run before store(), and
 * the object given must outlive its use.
 */
#include "store/account_store.h"

#include <cstdlib>
#include <iostream>

namespace quendavor {
namespace {

account_store* current = nullptr;

}  // namespace

account_store& store() {
  if (current == nullptr) {
    std::cerr << "quendavor: no store is set\n";
    std::abort();
  }
  return *current;
}

void use_store(account_store& accounts) {
  current = &accounts;
}

bool record_cursor::next_in_place(account_record& numbers, record_words& words, field_set wanted) {
  if (!next(numbers, wanted)) return false;
  // The views point into numbers, so they last only until its words change.
  for (std::size_t i = 0; i < field_count; ++i) {
    if ((wanted & word_fields & (1u << i)) != 0) words[i] = numbers.*record_fields[i].word;
  }
  return true;
}

}  // namespace quendavor
