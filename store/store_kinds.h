// The stores a config file may name (store = NAME) and the settings each takes beyond it: the
// file store is always known; a program that links another store adds it before it reads the
// config, so the settings room knows no store of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendavor {

struct store_setting {
  std::string key;
  // Why value will not do, in a sentence that names the key; empty when it will.
  std::function<std::string(const std::string& value)> refusal;
};

struct store_kind_rules {
  std::string name;
  std::vector<store_setting> settings{};
  // A key the store cannot do without, and what to say when it is missing.
  std::string needs{};
  std::string needs_message{};
  // Why journal = off does not go with the store, where it does not; empty where it does.
  std::string journal_off_refusal{};
};

// Makes a store known by its name (again: its rules are replaced).
void add_store_kind(store_kind_rules rules);
// The known store named name; null when none is.
const store_kind_rules* store_kind_named(std::string_view name);
// The known stores, in the order they were made known ("file" first).
std::vector<const store_kind_rules*> known_store_kinds();
// The store that takes setting key; null when none does.
const store_kind_rules* store_kind_of_setting(std::string_view key);

}  // namespace quendavor
