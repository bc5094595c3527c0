/*
 * Holds the store in use, and gives cursors a default next_texts that writes one record's text per
 * call.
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

// Only the address is kept, so accounts must outlive every later use of store().
void use_store(account_store& accounts) {
  current = &accounts;
}

bool record_cursor::next_texts(const record_text_writer& writer, std::string_view& text,
                               std::size_t& count) {
  // Fields the writer did not want may still hold an earlier record's values.
  if (!next(record_.values, writer.fields())) return false;
  count = 1;
  // The words as the record holds them, every number read; no number has a text.
  record_.plain = false;
  record_.numbers_read = all_fields;
  for (std::size_t i = 0; i < field_count; ++i) {
    const field_description& f = record_fields[i];
    record_.fields[i] = {};
    if (f.kind == field_kind::word) record_.fields[i] = record_.values.*f.word;
  }
  // room is an upper bound: text ends where write stopped, and text_ grows but never shrinks.
  std::size_t room = writer.room(record_);
  if (text_.size() < room) text_.resize(room);
  text = {text_.data(),
          static_cast<std::size_t>(writer.write(record_, text_.data()) - text_.data())};
  return true;
}

}  // namespace quendavor
