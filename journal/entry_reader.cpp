/*
 * Feeds one line to the JSON parser piece by piece while digesting all its bytes. read_entry wraps
 * the source in guarded_line, a stream buffer the parser pulls from, and entry_events receives the
 * resulting events. A piece is digested when the buffer is done with it, not when it is loaded.
 * The parser may stop early, so drain must run before digest is read, or the digest would lack the
 * rest of the line.
 */
#include "journal/entry_reader.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "journal/digest.h"
#include "journal/entry_events.h"

namespace quendavor {
namespace {

// The bytes of a line for the JSON parser: each piece is digested as it passes, and a value
// longer than any entry holds ends the bytes there (too_long is then set).
class guarded_line : public std::streambuf {
 public:
  explicit guarded_line(piece_source& pieces) : pieces_(pieces) {}

  // Takes the rest of the line, for the digest, after the parser stopped.
  void drain() {
    // The whole current piece is added, including bytes the parser never took; clearing the area
    // afterwards keeps it from being digested twice.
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
    // Must happen before next is called: the buffer points into the source's own bytes, which need
    // only last until then.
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
    // setg wants a char*, but this buffer only reads through it.
    char* start = const_cast<char*>(piece.data());
    setg(start, start, start + piece.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  // How many bytes of piece keep every value within the bound.
  std::size_t within_bounds(std::string_view piece) {
    // The state lives in members, so a value split over two pieces is still measured whole. A text
    // counts from its opening quote, and an escaped quote doesn't end it. Outside texts,
    // punctuation and white space reset the length.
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

class text_pieces : public piece_source {
 public:
  explicit text_pieces(std::string_view text) : text_(text) {}
  bool next(std::string_view& piece) override {
    // The text is given once, as a single piece; an empty one gives none.
    if (given_ || text_.empty()) return false;
    given_ = true;
    piece = text_;
    return true;
  }

 private:
  std::string_view text_;
  bool given_ = false;
};

}  // namespace

entry_read read_entry(piece_source& pieces, entry_sink* sink, entry_digests digests) {
  entry_read read;
  read.fields.digests = digests;
  // Lets the sink see the fields as they fill. They belong to this call's result, so the pointer
  // is cleared before returning.
  if (sink != nullptr) sink->fields = &read.fields;
  guarded_line bytes(pieces);
  {
    std::istream in(&bytes);
    entry_events events(read, sink);
    // The last argument makes the parse strict: anything but white space after the object fails
    // it.
    bool parsed =
        nlohmann::json::sax_parse(in, &events, nlohmann::json::input_format_t::json, true);
    // Replaces the parser's own complaint, which would only be that the bytes ended too soon.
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

}  // namespace quendavor
