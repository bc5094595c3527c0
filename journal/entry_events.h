// The JSON parser's events for one entry, checked against the journal's schema as they come:
// a JSON object, each field known, none twice, each of its type, and every field its op needs
// there and no other. What the entry holds beyond its small fields goes to a sink as it comes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "journal/entry_reader.h"
#include "journal/entry_schema.h"

namespace quendavor {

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e);

  // After the parse: every field the op needs, and no other.
  bool finish();

 private:
  enum class kind { text, integer, other };
  enum class frame_kind { entry, lines, line_object, amounts, at, at_run, edits, edit };

  struct frame {
    frame_kind kind;
    entry_field in;  // the entry field the frame belongs to
    // For an object: the key being read, and the keys seen.
    std::string key{};
    std::uint32_t seen = 0;
    // A run of at, an edit: its position, its count and its lines, as read so far.
    long at = -1, count = -1;
    int numbers_read = 0;  // of a run
    std::string before{}, after{};
    bool has_before = false, has_after = false;
    bool for_after = false;  // a line object: which line of an edit it is
  };

  bool fail(std::string why);
  bool wrong(entry_field f, const char* what);
  bool key_named(const std::string& name);
  bool open(bool object);
  bool close();
  bool edit(frame& done);
  bool line(bool after, std::string_view bytes);

  // A value (not an object or array) where the parse is.
  bool value(kind k, std::string* text, std::uint64_t positive, std::int64_t negative,
             bool is_unsigned = false);
  bool entry_value(kind k, std::string* text, long number, std::uint64_t positive,
                   std::int64_t negative, bool is_unsigned);

  entry_read& read_;
  entry_fields& fields_;
  entry_sink* sink_;
  std::vector<frame> frames_;
  std::uint32_t seen_ = 0;
  entry_field current_ = entry_field::none;
  long at_end_ = 0;
  long last_respelled_ = 0;
  long last_white_space_ = 0;
};

}  // namespace quendavor
