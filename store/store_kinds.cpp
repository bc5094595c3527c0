/*
 * Holds the process-wide list of store rules, searched front to back, with "file" as its first
 * entry.
 */
#include "store/store_kinds.h"

#include <memory>

namespace quendavor {
namespace {

// Each entry has its own allocation, so pointers handed out by the lookups survive growth of the
// vector.
std::vector<std::unique_ptr<store_kind_rules>>& kinds() {
  static std::vector<std::unique_ptr<store_kind_rules>> known = [] {
    std::vector<std::unique_ptr<store_kind_rules>> first;
    first.push_back(std::make_unique<store_kind_rules>(store_kind_rules{.name = "file"}));
    return first;
  }();
  return known;
}

}  // namespace

void add_store_kind(store_kind_rules rules) {
  for (auto& kind : kinds()) {
    // Assigning in place keeps the entry's position, and pointers already handed out then show the
    // new rules.
    if (kind->name == rules.name) {
      *kind = std::move(rules);
      return;
    }
  }
  kinds().push_back(std::make_unique<store_kind_rules>(std::move(rules)));
}

const store_kind_rules* store_kind_named(std::string_view name) {
  for (auto& kind : kinds()) {
    if (kind->name == name) return kind.get();
  }
  return nullptr;
}

std::vector<const store_kind_rules*> known_store_kinds() {
  std::vector<const store_kind_rules*> all;
  for (auto& kind : kinds()) all.push_back(kind.get());
  return all;
}

const store_kind_rules* store_kind_of_setting(std::string_view key) {
  for (auto& kind : kinds()) {
    for (const store_setting& setting : kind->settings) {
      // A key two stores share goes to the one made known first.
      if (setting.key == key) return kind.get();
    }
  }
  return nullptr;
}

}  // namespace quendavor
