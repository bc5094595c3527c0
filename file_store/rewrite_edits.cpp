/*
 * Collects how a rewrite spells lines and white space differently from what was read, and hands
 * this to a journal entry as JSON items. Respellings wait in two lists, the caller's own apart
 * from the others, until move_into merges them by position. White space changes that repeat at
 * consecutive positions are counted into one item, so finish must run before move_into, or the
 * last run waiting is left out.
 */
#include "file_store/rewrite_edits.h"

#include <cstring>

#include "journal/journal_text.h"

namespace quendavor {
namespace {

// Puts the raw bytes of position before the JSON, so that the merge can compare numbers without
// parsing; move_into cuts them off again.
std::string positioned(long position, const std::string& json) {
  return std::string(reinterpret_cast<const char*>(&position), sizeof position) + json;
}

long position_of(const std::string& item) {
  long position = 0;
  // Copied out because the bytes in a string need not be aligned for a long.
  std::memcpy(&position, item.data(), sizeof position);
  return position;
}

}  // namespace

std::string respelled_json(long at, std::string_view before, std::string_view after) {
  return "{\"at\":" + std::to_string(at) + ",\"before\":" + journal_value(before) +
         ",\"after\":" + journal_value(after) + "}";
}

std::string white_space_json(long at, long count, std::string_view before, std::string_view after) {
  return "{\"at\":" + std::to_string(at) + ",\"count\":" + std::to_string(count) +
         ",\"before\":" + journal_value(before) + ",\"after\":" + journal_value(after) + "}";
}

void rewrite_edits::clear() {
  moved_ = {};
  respelled_.clear();
  own_respelled_.clear();
  white_space_ = {};
  space_at_ = -1;
  space_count_ = 0;
}

void rewrite_edits::respelled(long position, std::string_view held, std::string_view written) {
  respelled_.put_item(positioned(position, respelled_json(position, held, written)));
}

void rewrite_edits::own_respelled(long position, std::string_view held, std::string_view written) {
  own_respelled_.put_item(positioned(position, respelled_json(position, held, written)));
}

void rewrite_edits::white_space(long position, std::string_view held, std::string_view written) {
  // The same change at 4, 5 and 6 becomes one item with at 4 and count 3; at 8 it would start a
  // new run, since 4 + 3 is 7.
  if (space_at_ >= 0 && position == space_at_ + space_count_ && held == space_before_ &&
      written == space_after_) {
    ++space_count_;
    return;
  }
  // The earlier run is added first, which keeps the items in the order they came.
  take_waiting_white_space();
  if (held.size() + written.size() > 256) {  // too long to wait for more of its kind
    white_space_.add(white_space_json(position, 1, held, written));
    return;
  }
  space_at_ = position;
  space_count_ = 1;
  space_before_ = held;
  space_after_ = written;
}

void rewrite_edits::take_waiting_white_space() {
  // -1 means that no run is waiting, so a second call adds nothing.
  if (space_at_ < 0) return;
  white_space_.add(white_space_json(space_at_, space_count_, space_before_, space_after_));
  space_at_ = -1;
}

void rewrite_edits::finish() {
  take_waiting_white_space();
}

// The respellings go in the order of their positions, the caller's own among the others.
void rewrite_edits::move_into(journal_change& change, bool with_own) {
  change.at = std::move(moved_);
  respelled_.rewind();
  own_respelled_.rewind();
  std::string other, own;
  bool has_other = respelled_.get_item(other);
  bool has_own = with_own && own_respelled_.get_item(own);
  while (has_other || has_own) {
    // Merges two lists that must each be in ascending order already: others at 2 and 7 with an own
    // one at 5 give 2, 5, 7. At equal positions the own one goes first.
    if (has_other && (!has_own || position_of(other) < position_of(own))) {
      change.respelled.add(std::string_view(other).substr(sizeof(long)));
      has_other = respelled_.get_item(other);
    } else {
      change.respelled.add(std::string_view(own).substr(sizeof(long)));
      has_own = own_respelled_.get_item(own);
    }
  }
  change.white_space = std::move(white_space_);
}

}  // namespace quendavor
