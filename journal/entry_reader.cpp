#include "journal/entry_reader.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <vector>

#include "journal/digest.h"
#include "journal/journal_text.h"

namespace quendavor {
namespace {

// The bytes of a line for the JSON parser: each piece is digested as it passes, and a value
// longer than any entry holds ends the bytes there (too_long is then set).
class guarded_line : public std::streambuf {
 public:
  guarded_line(piece_source& pieces, digest_kind kind) : pieces_(pieces), digested_(kind) {}

  // Takes the rest of the line, for the digest, after the parser stopped.
  void drain() {
    if (eback() != nullptr) digested_.add({eback(), static_cast<std::size_t>(egptr() - eback())});
    setg(nullptr, nullptr, nullptr);
    if (!rest_.empty()) digested_.add(rest_);
    rest_ = {};
    std::string_view piece;
    while (!ended_ && pieces_.next(piece)) digested_.add(piece);
    ended_ = true;
  }
  bool too_long() const { return too_long_; }
  std::string digest() const { return digested_.hex(); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (gptr() != nullptr) digested_.add({eback(), static_cast<std::size_t>(egptr() - eback())});
    setg(nullptr, nullptr, nullptr);
    if (too_long_) return traits_type::eof();
    std::string_view piece = rest_;
    rest_ = {};
    while (piece.empty()) {
      if (ended_ || !pieces_.next(piece)) {
        ended_ = true;
        return traits_type::eof();
      }
    }
    std::size_t fits = within_bounds(piece);
    if (fits < piece.size()) {
      too_long_ = true;
      rest_ = piece.substr(fits);  // digested later, by drain
      piece = piece.substr(0, fits);
      if (piece.empty()) return traits_type::eof();
    }
    char* start = const_cast<char*>(piece.data());
    setg(start, start, start + piece.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  // How many bytes of piece keep every value within the bound.
  std::size_t within_bounds(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      char c = piece[i];
      if (in_string_) {
        ++length_;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          length_ = 0;
        }
      } else if (c == '"') {
        in_string_ = true;
        length_ = 1;
      } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == ' ' ||
                 c == '\t' || c == '\r' || c == '\n') {
        length_ = 0;
      } else {
        ++length_;
      }
      if (length_ > longest_value) return i;
    }
    return piece.size();
  }

  piece_source& pieces_;
  quendavor::digest digested_;
  std::string_view rest_;
  bool ended_ = false;
  bool too_long_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t length_ = 0;
};

// The fields an entry may have, in the order the program writes them.
enum class field {
  seq,
  time,
  clerk,
  host,
  op,
  account,
  amount,
  of,
  before,
  after,
  at,
  respelled,
  white_space,
  found,
  key,
  file_before,
  file_after,
  rows_before,
  rows_after,
  prev,
  none
};
constexpr const char* field_names[] = {
    "seq", "time",        "clerk",      "host",        "op",         "account",     "amount",
    "of",  "before",      "after",      "at",          "respelled",  "white_space", "found",
    "key", "file_before", "file_after", "rows_before", "rows_after", "prev"};
constexpr int field_count = static_cast<int>(field::none);

field field_named(std::string_view name) {
  for (int i = 0; i < field_count; ++i) {
    if (name == field_names[i]) return static_cast<field>(i);
  }
  return field::none;
}

std::uint32_t bit(field f) {
  return 1u << static_cast<int>(f);
}

// Lower-case hex digits, as many as a digest (or a change's key) has.
bool is_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_white_space(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// An amount as an entry writes it: a decimal number, negative where the clerk typed one so.
bool is_amount(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0, point = 0;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && point == 0) {
      point = 1;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// What an entry of op must have, and what it may have besides.
struct op_fields {
  std::uint32_t required, allowed;
};

// In a journal of account rows, a change's digests are rows_before and rows_after, nothing is
// respelled or tidied, and an outside-change marker may name its account; where the server
// writes the journal, every change has its key, and an upgrade is a marker of every account.
op_fields fields_of(entry_op op, entry_digests digests) {
  bool rows = of_rows(digests);
  bool keyed = digests == entry_digests::by_the_server;
  std::uint32_t common = bit(field::seq) | bit(field::time) | bit(field::clerk) | bit(field::host) |
                         bit(field::op) | bit(field::prev);
  std::uint32_t change = common |
                         (rows ? bit(field::rows_before) | bit(field::rows_after)
                               : bit(field::file_before) | bit(field::file_after)) |
                         (keyed ? bit(field::key) : 0);
  std::uint32_t lines = change | bit(field::account) | bit(field::before) | bit(field::after);
  std::uint32_t rewritten = rows ? 0 : bit(field::respelled) | bit(field::white_space);
  switch (op) {
    case entry_op::open:
      return {lines, rows ? lines : lines | bit(field::at) | bit(field::white_space)};
    case entry_op::update:
      return {lines, lines | rewritten};
    case entry_op::deposit:
    case entry_op::withdraw:
      return {lines | bit(field::amount), lines | bit(field::amount) | rewritten};
    case entry_op::remove:
      return {lines, lines | bit(field::at) | rewritten};
    case entry_op::undo:
      return {lines | bit(field::of), lines | bit(field::of) | bit(field::at) | rewritten};
    case entry_op::reformat:
      return {change, change | rewritten};
    case entry_op::not_applied:
      return {common | bit(field::of), common | bit(field::of)};
    case entry_op::outside_change:
      return {common | bit(field::found),
              common | bit(field::found) | (rows ? bit(field::account) : 0)};
    case entry_op::upgrade:
      return {common | bit(field::found), common | bit(field::found)};
    case entry_op::unknown:
      break;
  }
  return {common, common};
}

// The parser's events, checked against the schema as they come.
class entry_events {
 public:
  using json = nlohmann::json;

  entry_events(entry_read& read, entry_sink* sink)
      : read_(read), fields_(read.fields), sink_(sink) {
    frames_.reserve(8);  // an entry nests four deep; deeper is refused
  }

  bool null() { return value(kind::other, nullptr, 0, 0); }
  bool boolean(bool) { return value(kind::other, nullptr, 0, 0); }
  bool number_integer(json::number_integer_t v) { return value(kind::integer, nullptr, 0, v); }
  bool number_unsigned(json::number_unsigned_t v) {
    return value(kind::integer, nullptr, v, 0, true);
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    return value(kind::other, nullptr, 0, 0);
  }
  bool string(json::string_t& s) { return value(kind::text, &s, 0, 0); }
  bool binary(json::binary_t&) { return value(kind::other, nullptr, 0, 0); }
  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) { return key_named(name); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (read_.problem.empty()) {
      std::string what = e.what();
      std::size_t cut = what.find("] ");
      read_.problem = "not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
    }
    return false;
  }

  // After the parse: every field the op needs, and no other.
  bool finish() {
    if (!read_.problem.empty()) return false;
    if (!(seen_ & bit(field::op))) return fail("it has no 'op'");
    op_fields f = fields_of(fields_.kind, fields_.digests);
    for (int i = 0; i < field_count; ++i) {
      auto which = static_cast<field>(i);
      if ((f.required & bit(which)) && !(seen_ & bit(which))) {
        return fail("an entry of op '" + fields_.op + "' must have '" + field_names[i] + "'");
      }
      if ((seen_ & bit(which)) && !(f.allowed & bit(which))) {
        return fail("an entry of op '" + fields_.op + "' has no place for '" + field_names[i] +
                    "'");
      }
    }
    if (fields_.kind == entry_op::deposit || fields_.kind == entry_op::withdraw) {
      if (fields_.amount_is_array ? fields_.amounts < 1 : fields_.amounts != 1) {
        return fail("'amount' holds no amount");
      }
    }
    return true;
  }

 private:
  enum class kind { text, integer, other };
  enum class frame_kind { entry, lines, line_object, amounts, at, at_run, edits, edit };

  struct frame {
    frame_kind kind;
    field in;  // the entry field the frame belongs to
    // For an object: the key being read, and the keys seen.
    std::string key{};
    std::uint32_t seen = 0;
    // A run of at, an edit: its numbers and lines as read so far.
    long numbers[2] = {-1, -1};
    int count = 0;
    std::string before{}, after{};
    bool has_before = false, has_after = false;
    bool for_after = false;  // a line object: which line of an edit it is
  };

  bool fail(std::string why) {
    if (read_.problem.empty()) read_.problem = std::move(why);
    return false;
  }
  bool wrong(field f, const char* what) {
    return fail(std::string("'") + field_names[static_cast<int>(f)] + "' " + what);
  }

  bool key_named(const std::string& name) {
    frame& top = frames_.back();
    if (top.kind == frame_kind::entry) {
      field f = field_named(name);
      if (f == field::none) return fail("it has a field '" + name + "' no entry has");
      if (seen_ & bit(f)) return fail("'" + name + "' appears twice");
      seen_ |= bit(f);
      current_ = f;
      return true;
    }
    const char* allowed[4] = {};
    if (top.kind == frame_kind::line_object) {
      allowed[0] = "base64";
    } else if (top.in == field::respelled) {
      allowed[0] = "at", allowed[1] = "before", allowed[2] = "after";
    } else {
      allowed[0] = "at", allowed[1] = "count", allowed[2] = "before", allowed[3] = "after";
    }
    for (std::uint32_t i = 0; i < 4 && allowed[i] != nullptr; ++i) {
      if (name != allowed[i]) continue;
      if (top.seen & (1u << i)) {
        return fail("'" + name + "' appears twice in '" + field_names[static_cast<int>(top.in)] +
                    "'");
      }
      top.seen |= 1u << i;
      top.key = name;
      return true;
    }
    return fail("'" + std::string(field_names[static_cast<int>(top.in)]) + "' holds a field '" +
                name + "' it has no place for");
  }

  bool open(bool object) {
    if (frames_.empty()) {
      if (!object) return fail("it is not a JSON object");
      frames_.push_back({frame_kind::entry, field::none});
      return true;
    }
    frame& top = frames_.back();
    switch (top.kind) {
      case frame_kind::entry:
        switch (current_) {
          case field::before:
          case field::after:
            frames_.push_back({object ? frame_kind::line_object : frame_kind::lines, current_});
            frames_.back().for_after = current_ == field::after;
            return true;
          case field::amount:
            if (object) break;
            fields_.amount_is_array = true;
            frames_.push_back({frame_kind::amounts, current_});
            return true;
          case field::at:
            if (object) break;
            fields_.has_at = true;
            frames_.push_back({frame_kind::at, current_});
            return true;
          case field::respelled:
          case field::white_space:
            if (object) break;
            frames_.push_back({frame_kind::edits, current_});
            return true;
          default:
            break;
        }
        return wrong(current_, "is not of its type");
      case frame_kind::lines: {
        if (!object) return wrong(top.in, "holds an array in an array");
        field in = top.in;  // top goes, should the frames move
        frames_.push_back({frame_kind::line_object, in});
        frames_.back().for_after = in == field::after;
        return true;
      }
      case frame_kind::at:
        if (object) return wrong(field::at, "holds something other than runs [first, count]");
        frames_.push_back({frame_kind::at_run, field::at});
        return true;
      case frame_kind::edits:
        if (!object) return wrong(top.in, "holds something other than objects");
        frames_.push_back({frame_kind::edit, top.in});
        return true;
      case frame_kind::edit:
        if (object && top.in == field::respelled && (top.key == "before" || top.key == "after")) {
          bool for_after = top.key == "after";
          frames_.push_back({frame_kind::line_object, field::respelled});
          frames_.back().for_after = for_after;
          return true;
        }
        return wrong(top.in, "holds a value not of its type");
      default:
        break;
    }
    return fail("it holds a value nested deeper than an entry has");
  }

  bool close() {
    frame done = std::move(frames_.back());
    frames_.pop_back();
    switch (done.kind) {
      case frame_kind::entry:
        return true;
      case frame_kind::line_object: {
        if (!done.has_before) return wrong(done.in, "holds an object without 'base64'");
        if (done.in == field::respelled) {
          frame& edit = frames_.back();
          (done.for_after ? edit.after : edit.before) = std::move(done.before);
          (done.for_after ? edit.has_after : edit.has_before) = true;
          return true;
        }
        return line(done.for_after, done.before);
      }
      case frame_kind::at_run:
        if (done.count != 2) return wrong(field::at, "holds a run that is not [first, count]");
        if (done.numbers[0] < at_end_ || done.numbers[1] < 1) {
          return wrong(field::at, "holds positions out of order");
        }
        at_end_ = done.numbers[0] + done.numbers[1];
        if (sink_ != nullptr) sink_->at(done.numbers[0], done.numbers[1]);
        return true;
      case frame_kind::edit:
        return edit(done);
      default:
        return true;
    }
  }

  bool edit(frame& done) {
    bool respelled = done.in == field::respelled;
    std::uint32_t needed = respelled ? 0x7u : 0xfu;
    if (done.seen != needed) {
      return wrong(done.in, respelled ? "holds an edit without at, before and after"
                                      : "holds an edit without at, count, before and after");
    }
    long& last = respelled ? last_respelled_ : last_white_space_;
    if (done.numbers[0] < last) return wrong(done.in, "holds positions out of order");
    if (respelled) {
      last = done.numbers[0] + 1;
      if (sink_ != nullptr) sink_->respelled(done.numbers[0], done.before, done.after);
      return true;
    }
    if (done.numbers[1] < 1) return wrong(done.in, "holds a count below 1");
    if (!is_white_space(done.before) || !is_white_space(done.after) || done.before == done.after) {
      return wrong(done.in, "holds an edit that is not of white space");
    }
    last = done.numbers[0] + done.numbers[1];
    if (sink_ != nullptr) {
      sink_->white_space(done.numbers[0], done.numbers[1], done.before, done.after);
    }
    return true;
  }

  bool line(bool after, std::string_view bytes) {
    (after ? fields_.after_lines : fields_.before_lines) += 1;
    if (sink_ != nullptr) sink_->line(after, bytes);
    return true;
  }

  // A value (not an object or array) where the parse is.
  bool value(kind k, std::string* text, std::uint64_t positive, std::int64_t negative,
             bool is_unsigned = false) {
    if (frames_.empty()) return fail("it is not a JSON object");
    frame& top = frames_.back();
    long number = -1;  // a whole number from 0 that fits a long, else -1
    if (k == kind::integer && is_unsigned &&
        positive <= static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
      number = static_cast<long>(positive);
    }
    switch (top.kind) {
      case frame_kind::entry:
        return entry_value(k, text, number, positive, negative, is_unsigned);
      case frame_kind::lines:
        if (k != kind::text) return wrong(top.in, "holds a line that is not a text");
        return line(top.in == field::after, *text);
      case frame_kind::line_object:
        if (k != kind::text) return wrong(top.in, "holds a 'base64' that is not a text");
        if (!base64_decode(*text, top.before))
          return wrong(top.in, "holds 'base64' that is not base64");
        // (The server, whose text holds no NUL, gives a line with one in base64.)
        if (is_valid_utf8(top.before) && (fields_.digests != entry_digests::by_the_server ||
                                          top.before.find('\0') == std::string::npos)) {
          return wrong(top.in, "holds as base64 a line that is valid UTF-8");
        }
        top.has_before = true;
        return true;
      case frame_kind::amounts:
        if (k != kind::text || !is_amount(*text)) {
          return wrong(field::amount, "holds something other than amounts");
        }
        ++fields_.amounts;
        if (sink_ != nullptr) sink_->amount(*text);
        return true;
      case frame_kind::at_run:
        if (number < 0 || top.count >= 2)
          return wrong(field::at, "holds a run that is not [first, count]");
        top.numbers[top.count++] = number;
        return true;
      case frame_kind::edit:
        if (top.key == "at" || top.key == "count") {
          if (number < 0) return wrong(top.in, "holds a position that is not a whole number");
          top.numbers[top.key == "at" ? 0 : 1] = number;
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

  bool entry_value(kind k, std::string* text, long number, std::uint64_t positive,
                   std::int64_t negative, bool is_unsigned) {
    switch (current_) {
      case field::seq:
      case field::of:
        if (number < 1) return wrong(current_, "is not a whole number from 1");
        (current_ == field::seq ? fields_.seq : fields_.of) = number;
        return true;
      case field::account: {
        if (k != kind::integer) return wrong(current_, "is not a whole number");
        bool fits = is_unsigned ? positive <= std::numeric_limits<std::int32_t>::max()
                                : negative >= std::numeric_limits<std::int32_t>::min();
        if (!fits) return wrong(current_, "is not an account number of 32 bits");
        fields_.account = is_unsigned ? static_cast<int>(positive) : static_cast<int>(negative);
        return true;
      }
      case field::amount:
        if (k != kind::text || !is_amount(*text)) return wrong(current_, "is not an amount");
        fields_.amounts = 1;
        if (sink_ != nullptr) sink_->amount(*text);
        return true;
      case field::before:
      case field::after:
        if (k != kind::text) return wrong(current_, "is not a line");
        if (text->empty()) return true;  // no line
        return line(current_ == field::after, *text);
      default:
        break;
    }
    if (k != kind::text) return wrong(current_, "is not a text");
    switch (current_) {
      case field::time:
        if (!is_rfc3339_time(*text))
          return wrong(current_, "is not an RFC 3339 time of a real date");
        fields_.time = std::move(*text);
        return true;
      case field::clerk:
        fields_.clerk = std::move(*text);
        return true;
      case field::host:
        fields_.host = std::move(*text);
        return true;
      case field::op:
        fields_.kind = op_of(*text);
        if (fields_.kind == entry_op::unknown) return fail("its op '" + *text + "' is no op");
        if (of_rows(fields_.digests) &&
            (fields_.kind == entry_op::not_applied || fields_.kind == entry_op::reformat)) {
          return fail("its op '" + *text +
                      "' has no place where a change and its entry commit together");
        }
        if (fields_.digests != entry_digests::by_the_server && fields_.kind == entry_op::upgrade) {
          return fail("its op '" + *text + "' is that of a journal the server writes");
        }
        fields_.op = std::move(*text);
        return true;
      case field::key:
        if (!is_hex(*text, 32)) return wrong(current_, "is not a key of 32 hex digits");
        fields_.key = std::move(*text);
        return true;
      case field::found:
      case field::file_before:
      case field::file_after:
      case field::rows_before:
      case field::rows_after:
      case field::prev: {
        // Where the server writes the journal its digests are SHA-256; an entry's prev and a
        // marker's found may also be a digest of the program's own (an entry before the
        // server's, a file imported).
        bool sha256 = fields_.digests == entry_digests::by_the_server;
        bool either = current_ == field::prev || current_ == field::found;
        if (sha256 && !is_hex(*text, 64) && !(either && is_hex(*text, 32))) {
          return wrong(current_, "is not a digest of 64 hex digits");
        }
        if (!sha256 && !is_hex(*text, 32)) {
          return wrong(current_, "is not a digest of 32 hex digits");
        }
        std::string& into = current_ == field::found         ? fields_.found
                            : current_ == field::file_before ? fields_.file_before
                            : current_ == field::file_after  ? fields_.file_after
                            : current_ == field::rows_before ? fields_.rows_before
                            : current_ == field::rows_after  ? fields_.rows_after
                                                             : fields_.prev;
        into = std::move(*text);
        return true;
      }
      default:
        return wrong(current_, "is not of its type");
    }
  }

  entry_read& read_;
  entry_fields& fields_;
  entry_sink* sink_;
  std::vector<frame> frames_;
  std::uint32_t seen_ = 0;
  field current_ = field::none;
  long at_end_ = 0;
  long last_respelled_ = 0;
  long last_white_space_ = 0;
};

class text_pieces : public piece_source {
 public:
  explicit text_pieces(std::string_view text) : text_(text) {}
  bool next(std::string_view& piece) override {
    if (given_ || text_.empty()) return false;
    given_ = true;
    piece = text_;
    return true;
  }

 private:
  std::string_view text_;
  bool given_ = false;
};

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

entry_op op_of(std::string_view op) {
  static constexpr std::pair<const char*, entry_op> ops[] = {
      {"open", entry_op::open},
      {"update", entry_op::update},
      {"deposit", entry_op::deposit},
      {"withdraw", entry_op::withdraw},
      {"remove", entry_op::remove},
      {"reformat", entry_op::reformat},
      {"undo", entry_op::undo},
      {"not-applied", entry_op::not_applied},
      {"outside-change", entry_op::outside_change},
      {"upgrade", entry_op::upgrade}};
  for (auto [name, kind] : ops) {
    if (op == name) return kind;
  }
  return entry_op::unknown;
}

bool is_change(entry_op op) {
  return op != entry_op::not_applied && op != entry_op::outside_change && op != entry_op::upgrade &&
         op != entry_op::unknown;
}

entry_read read_entry(piece_source& pieces, entry_sink* sink, entry_digests digests) {
  entry_read read;
  read.fields.digests = digests;
  if (sink != nullptr) sink->fields = &read.fields;
  guarded_line bytes(pieces, digest_kind_of(digests));
  {
    std::istream in(&bytes);
    entry_events events(read, sink);
    bool parsed =
        nlohmann::json::sax_parse(in, &events, nlohmann::json::input_format_t::json, true);
    if (bytes.too_long()) {
      read.problem = "it holds a value longer than any entry holds";
    } else if (parsed) {
      read.is_entry = events.finish();
    }
    if (!read.is_entry && read.problem.empty()) read.problem = "it is no journal entry";
  }
  bytes.drain();
  read.digest = bytes.digest();
  if (sink != nullptr) sink->fields = nullptr;
  return read;
}

entry_read read_entry_text(std::string_view line, entry_sink* sink, entry_digests digests) {
  text_pieces pieces(line);
  return read_entry(pieces, sink, digests);
}

bool is_rfc3339_time(std::string_view t) {
  auto digits = [&t](std::size_t at, std::size_t count, int& value) {
    if (at + count > t.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      value = value * 10 + (t[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' ||
      !digits(8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(11, 2, hour) ||
      t[13] != ':' || !digits(14, 2, minute) || t[16] != ':' || !digits(17, 2, second)) {
    return false;
  }
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 ||
      day > days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  int offset_hour, offset_minute;
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && digits(at + 1, 2, offset_hour) &&
         t[at + 3] == ':' && digits(at + 4, 2, offset_minute) && offset_hour <= 23 &&
         offset_minute <= 59;
}

}  // namespace quendavor
