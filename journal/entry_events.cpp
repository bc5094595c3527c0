/*
 * Follows the parse with a stack of frames: opening an object or array pushes one, closing it pops
 * it, and the top frame's kind decides which keys and values may come next. Directly in the entry,
 * a key sets current_, which picks the check and the place for its value; deeper down, the frame
 * names the entry field it serves. Small fields go into the entry_read, while lines, amounts, runs
 * and edits go to the sink once each is complete. A failed check returns false, which stops the
 * parser. The op may come after other fields, so finish must run after the parse to settle which
 * were needed.
 */
#include "journal/entry_events.h"

#include <limits>

#include "journal/journal_text.h"

namespace quendavor {

bool entry_events::parse_error(std::size_t, const std::string&,
                               const nlohmann::detail::exception& e) {
  if (read_.problem.empty()) {
    std::string what = e.what();
    std::size_t cut = what.find("] ");
    read_.problem = "not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
  }
  return false;
}

// After the parse: every field the op needs, and no other.
bool entry_events::finish() {
  if (!read_.problem.empty()) return false;
  // Must come before fields_of: without an op, kind is still unknown and says nothing about which
  // fields belong.
  if (!(seen_ & field_bit(entry_field::op))) return fail("it has no 'op'");
  op_fields f = fields_of(fields_.kind, fields_.digests);
  for (int i = 0; i < entry_field_count; ++i) {
    auto which = static_cast<entry_field>(i);
    if ((f.required & field_bit(which)) && !(seen_ & field_bit(which))) {
      return fail("an entry of op '" + fields_.op + "' must have '" + entry_field_names[i] + "'");
    }
    if ((seen_ & field_bit(which)) && !(f.allowed & field_bit(which))) {
      return fail("an entry of op '" + fields_.op + "' has no place for '" + entry_field_names[i] +
                  "'");
    }
  }
  if (fields_.kind == entry_op::deposit || fields_.kind == entry_op::withdraw) {
    // An empty array passes the type checks during the parse and leaves amounts at 0, so it can
    // only be refused here.
    if (fields_.amount_is_array ? fields_.amounts < 1 : fields_.amounts != 1) {
      return fail("'amount' holds no amount");
    }
  }
  return true;
}

// Keeps the first problem only, so a later one can't hide the cause. The result is false in each
// case, so that a caller can return it straight to the parser.
bool entry_events::fail(std::string why) {
  if (read_.problem.empty()) read_.problem = std::move(why);
  return false;
}

bool entry_events::wrong(entry_field f, const char* what) {
  return fail(std::string("'") + entry_field_names[static_cast<int>(f)] + "' " + what);
}

bool entry_events::key_named(const std::string& name) {
  frame& top = frames_.back();
  if (top.kind == frame_kind::entry) {
    entry_field f = entry_field_named(name);
    if (f == entry_field::none) return fail("it has a field '" + name + "' no entry has");
    // The parser itself lets a repeated key through; without this bit a second value would
    // overwrite the first or add to its lines.
    if (seen_ & field_bit(f)) return fail("'" + name + "' appears twice");
    seen_ |= field_bit(f);
    current_ = f;
    return true;
  }
  // A name's index here is its bit in top.seen, and edit() counts on that: three names for a
  // respelling make 0x7, four for a white space edit make 0xf. Unused places stay null and end the
  // loop below.
  const char* allowed[4] = {};
  if (top.kind == frame_kind::line_object) {
    allowed[0] = "base64";
  } else if (top.in == entry_field::respelled) {
    allowed[0] = "at", allowed[1] = "before", allowed[2] = "after";
  } else {
    allowed[0] = "at", allowed[1] = "count", allowed[2] = "before", allowed[3] = "after";
  }
  for (std::uint32_t i = 0; i < 4 && allowed[i] != nullptr; ++i) {
    if (name != allowed[i]) continue;
    if (top.seen & (1u << i)) {
      return fail("'" + name + "' appears twice in '" +
                  entry_field_names[static_cast<int>(top.in)] + "'");
    }
    top.seen |= 1u << i;
    top.key = name;
    return true;
  }
  return fail("'" + std::string(entry_field_names[static_cast<int>(top.in)]) + "' holds a field '" +
              name + "' it has no place for");
}

bool entry_events::open(bool object) {
  if (frames_.empty()) {
    if (!object) return fail("it is not a JSON object");
    frames_.push_back({frame_kind::entry, entry_field::none});
    return true;
  }
  frame& top = frames_.back();
  switch (top.kind) {
    case frame_kind::entry:
      switch (current_) {
        case entry_field::before:
        case entry_field::after:
          frames_.push_back({object ? frame_kind::line_object : frame_kind::lines, current_});
          // The frame remembers its side because the line of a line_object is handed on only when
          // the object closes.
          frames_.back().for_after = current_ == entry_field::after;
          return true;
        case entry_field::amount:
          // An object breaks out to the type error below; only an array may hold several amounts,
          // and a single one comes through entry_value instead.
          if (object) break;
          fields_.amount_is_array = true;
          frames_.push_back({frame_kind::amounts, current_});
          return true;
        case entry_field::at:
          if (object) break;
          fields_.has_at = true;
          frames_.push_back({frame_kind::at, current_});
          return true;
        case entry_field::respelled:
        case entry_field::white_space:
          if (object) break;
          frames_.push_back({frame_kind::edits, current_});
          return true;
        default:
          break;
      }
      return wrong(current_, "is not of its type");
    case frame_kind::lines: {
      if (!object) return wrong(top.in, "holds an array in an array");
      entry_field in = top.in;  // top goes, should the frames move
      frames_.push_back({frame_kind::line_object, in});
      frames_.back().for_after = in == entry_field::after;
      return true;
    }
    case frame_kind::at:
      if (object) return wrong(entry_field::at, "holds something other than runs [first, count]");
      frames_.push_back({frame_kind::at_run, entry_field::at});
      return true;
    case frame_kind::edits:
      if (!object) return wrong(top.in, "holds something other than objects");
      frames_.push_back({frame_kind::edit, top.in});
      return true;
    case frame_kind::edit:
      // Only a respelled line may stand as a base64 object. The texts of a white space edit must
      // be plain, so an object there is refused.
      if (object && top.in == entry_field::respelled &&
          (top.key == "before" || top.key == "after")) {
        // Copied before the push, since push_back may move the frames and leave top dangling.
        bool for_after = top.key == "after";
        frames_.push_back({frame_kind::line_object, entry_field::respelled});
        frames_.back().for_after = for_after;
        return true;
      }
      return wrong(top.in, "holds a value not of its type");
    default:
      break;
  }
  return fail("it holds a value nested deeper than an entry has");
}

bool entry_events::close() {
  // Taken off the stack first, so that frames_.back() below is the frame around the one that
  // closed.
  frame done = std::move(frames_.back());
  frames_.pop_back();
  switch (done.kind) {
    case frame_kind::entry:
      return true;
    case frame_kind::line_object: {
      if (!done.has_before) return wrong(done.in, "holds an object without 'base64'");
      // A respelled line isn't handed on by itself: its bytes go up into the edit frame, which
      // reports both lines together when it closes.
      if (done.in == entry_field::respelled) {
        frame& edit = frames_.back();
        (done.for_after ? edit.after : edit.before) = std::move(done.before);
        (done.for_after ? edit.has_after : edit.has_before) = true;
        return true;
      }
      return line(done.for_after, done.before);
    }
    case frame_kind::at_run:
      // A third number is refused as it is read, so what fails here is a run with too few, such as
      // [5].
      if (done.numbers_read != 2)
        return wrong(entry_field::at, "holds a run that is not [first, count]");
      // Runs must ascend without overlap, though they may touch: after [3, 2], which covers 3 and
      // 4, at_end_ is 5, so [5, 1] is taken and [4, 1] refused. at_end_ starts at 0, the lowest
      // position.
      if (done.at < at_end_ || done.count < 1) {
        return wrong(entry_field::at, "holds positions out of order");
      }
      at_end_ = done.at + done.count;
      if (sink_ != nullptr) sink_->at(done.at, done.count);
      return true;
    case frame_kind::edit:
      return edit(done);
    default:
      // The arrays have handed on their elements one by one, so nothing is left to do when they
      // close.
      return true;
  }
}

bool entry_events::edit(frame& done) {
  bool respelled = done.in == entry_field::respelled;
  std::uint32_t needed = respelled ? 0x7u : 0xfu;
  // With all the bits set, at, both texts and, for white space, count were each given, so none of
  // the frame's defaults is used below.
  if (done.seen != needed) {
    return wrong(done.in, respelled ? "holds an edit without at, before and after"
                                    : "holds an edit without at, count, before and after");
  }
  long& last = respelled ? last_respelled_ : last_white_space_;
  if (done.at < last) return wrong(done.in, "holds positions out of order");
  // A respelling takes one position: after one at 7 the next must be at 8 or later. Each kind of
  // edit keeps its own last position, so the two lists are ordered independently.
  if (respelled) {
    last = done.at + 1;
    if (sink_ != nullptr) sink_->respelled(done.at, done.before, done.after);
    return true;
  }
  if (done.count < 1) return wrong(done.in, "holds a count below 1");
  // Equal texts would record an edit that changes nothing, so they are refused along with texts
  // that are not white space.
  if (!is_white_space(done.before) || !is_white_space(done.after) || done.before == done.after) {
    return wrong(done.in, "holds an edit that is not of white space");
  }
  last = done.at + done.count;
  if (sink_ != nullptr) {
    sink_->white_space(done.at, done.count, done.before, done.after);
  }
  return true;
}

bool entry_events::line(bool after, std::string_view bytes) {
  (after ? fields_.after_lines : fields_.before_lines) += 1;
  // The line is counted above even without a sink, so the fields tell how many lines there were
  // whoever listens.
  if (sink_ != nullptr) sink_->line(after, bytes);
  return true;
}

// A value (not an object or array) where the parse is.
bool entry_events::value(kind k, std::string* text, std::uint64_t positive, std::int64_t negative,
                         bool is_unsigned) {
  if (frames_.empty()) return fail("it is not a JSON object");
  frame& top = frames_.back();
  long number = -1;  // a whole number from 0 that fits a long, else -1
  // Negative numbers, fractions and integers too big for a long all leave number at -1, so the
  // callers need only one comparison to refuse them.
  if (k == kind::integer && is_unsigned &&
      positive <= static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
    number = static_cast<long>(positive);
  }
  switch (top.kind) {
    case frame_kind::entry:
      return entry_value(k, text, number, positive, negative, is_unsigned);
    case frame_kind::lines:
      if (k != kind::text) return wrong(top.in, "holds a line that is not a text");
      return line(top.in == entry_field::after, *text);
    case frame_kind::line_object:
      if (k != kind::text) return wrong(top.in, "holds a 'base64' that is not a text");
      // Decoded into before whichever side the line is for; close() reads for_after to send it to
      // the right one.
      if (!base64_decode(*text, top.before))
        return wrong(top.in, "holds 'base64' that is not base64");
      // Base64 is kept for bytes a JSON text can't carry, so a line that could stand as plain text
      // must do so.
      if (is_valid_utf8(top.before)) {
        return wrong(top.in, "holds as base64 a line that is valid UTF-8");
      }
      top.has_before = true;
      return true;
    case frame_kind::amounts:
      if (k != kind::text || !is_amount(*text)) {
        return wrong(entry_field::amount, "holds something other than amounts");
      }
      ++fields_.amounts;
      if (sink_ != nullptr) sink_->amount(*text);
      return true;
    case frame_kind::at_run:
      if (number < 0 || top.numbers_read >= 2)
        return wrong(entry_field::at, "holds a run that is not [first, count]");
      (top.numbers_read++ == 0 ? top.at : top.count) = number;
      return true;
    case frame_kind::edit:
      // The key was checked by key_named, so top.key is one of the names this edit allows, and
      // what is neither a position nor a count is one of its texts.
      if (top.key == "at" || top.key == "count") {
        if (number < 0) return wrong(top.in, "holds a position that is not a whole number");
        (top.key == "at" ? top.at : top.count) = number;
        return true;
      }
      if (k != kind::text) return wrong(top.in, "holds a line that is not a text");
      (top.key == "after" ? top.after : top.before) = *text;
      (top.key == "after" ? top.has_after : top.has_before) = true;
      return true;
    default:
      return fail("it holds a value where none belongs");
  }
}

bool entry_events::entry_value(kind k, std::string* text, long number, std::uint64_t positive,
                               std::int64_t negative, bool is_unsigned) {
  switch (current_) {
    case entry_field::seq:
    case entry_field::of:
      // Also refuses 0 and whatever left number at -1.
      if (number < 1) return wrong(current_, "is not a whole number from 1");
      (current_ == entry_field::seq ? fields_.seq : fields_.of) = number;
      return true;
    case entry_field::account: {
      if (k != kind::integer) return wrong(current_, "is not a whole number");
      // Uses the raw values rather than number, which is -1 for every negative, because a negative
      // account is accepted. 2147483647 fits; 2147483648 doesn't.
      bool fits = is_unsigned ? positive <= std::numeric_limits<std::int32_t>::max()
                              : negative >= std::numeric_limits<std::int32_t>::min();
      if (!fits) return wrong(current_, "is not an account number of 32 bits");
      fields_.account = is_unsigned ? static_cast<int>(positive) : static_cast<int>(negative);
      return true;
    }
    case entry_field::amount:
      if (k != kind::text || !is_amount(*text)) return wrong(current_, "is not an amount");
      fields_.amounts = 1;
      if (sink_ != nullptr) sink_->amount(*text);
      return true;
    case entry_field::before:
    case entry_field::after:
      if (k != kind::text) return wrong(current_, "is not a line");
      if (text->empty()) return true;  // no line
      return line(current_ == entry_field::after, *text);
    default:
      break;
  }
  // The fields left are all texts, so from here on text is not null and may be moved from.
  if (k != kind::text) return wrong(current_, "is not a text");
  switch (current_) {
    case entry_field::time:
      if (!is_rfc3339_time(*text)) return wrong(current_, "is not an RFC 3339 time of a real date");
      fields_.time = std::move(*text);
      return true;
    case entry_field::clerk:
      fields_.clerk = std::move(*text);
      return true;
    case entry_field::host:
      fields_.host = std::move(*text);
      return true;
    case entry_field::op:
      fields_.kind = op_of(*text);
      // The op is judged, and any message built, before its text is moved into the fields.
      if (fields_.kind == entry_op::unknown) return fail("its op '" + *text + "' is no op");
      if (fields_.digests == entry_digests::of_account_rows &&
          (fields_.kind == entry_op::not_applied || fields_.kind == entry_op::reformat)) {
        return fail("its op '" + *text +
                    "' has no place where a change and its entry commit together");
      }
      fields_.op = std::move(*text);
      return true;
    case entry_field::found:
    case entry_field::file_before:
    case entry_field::file_after:
    case entry_field::rows_before:
    case entry_field::rows_after:
    case entry_field::prev: {
      // The checks for these fields are one and the same; only the string they land in differs.
      if (!is_digest(*text)) return wrong(current_, "is not a digest of 32 hex digits");
      std::string& into = current_ == entry_field::found         ? fields_.found
                          : current_ == entry_field::file_before ? fields_.file_before
                          : current_ == entry_field::file_after  ? fields_.file_after
                          : current_ == entry_field::rows_before ? fields_.rows_before
                          : current_ == entry_field::rows_after  ? fields_.rows_after
                                                                 : fields_.prev;
      into = std::move(*text);
      return true;
    }
    default:
      return wrong(current_, "is not of its type");
  }
}

}  // namespace quendavor
