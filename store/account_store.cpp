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

}  // namespace quendavor
