/*
 * Turns the bytes of a stream buffer into words, integers, reals and dates, one token per call.
 * Each read skips white space first, which is where end of input is told from a bad value. The
 * number reads then give the shared grammar a typed_source, which draws bytes through peek and
 * take, so the buffer's position is the only state kept between calls. A number reaches the caller
 * only after its scan succeeded.
 */
#include "console/token_reader.h"

#include "records/number_grammar.h"

namespace quendavor {
namespace {

constexpr int end_of_input = std::char_traits<char>::eof();

// A real longer than this is not taken as a number; no one types one, and it bounds memory.
constexpr std::size_t longest_real = 1024;

// The reader as a source for the number grammar, keeping the text of a real for converting.
class typed_source {
 public:
  explicit typed_source(token_reader& in) : in_(in) {}
  int peek() { return in_.peek(); }
  void take() {
    int c = in_.peek();
    in_.take();
    // Bytes past the limit are still consumed but no longer stored: the 1025th only sets
    // too_long_.
    if (text_.size() < longest_real) {
      text_.push_back(static_cast<char>(c));
    } else {
      too_long_ = true;
    }
  }
  std::string_view text() const { return text_; }
  bool too_long() const { return too_long_; }

 private:
  token_reader& in_;
  std::string text_;
  bool too_long_ = false;
};

}  // namespace

int token_reader::peek() {
  int c = in_->sgetc();
  // sgetc gives bytes as 0 to 255, so a 0xFF byte is not mistaken for the end.
  return c == end_of_input ? source_end : c;
}

void token_reader::take() {
  in_->sbumpc();
}

bool token_reader::skip_space() {
  int c = peek();
  while (is_space(c)) {
    take();
    c = peek();
  }
  return c != source_end;
}

read_outcome token_reader::dropping_the_token(read_outcome outcome) {
  if (outcome == read_outcome::not_a_number) {
    // Stops before the white space. After a failed read of "abc 5", the next read_integer gives 5.
    for (int c = peek(); c != source_end && !is_space(c); c = peek()) take();
  }
  return outcome;
}

bool token_reader::read_word(std::string& word, std::size_t keep, std::size_t& length) {
  if (!skip_space()) return false;
  word.clear();
  length = 0;
  for (int c = peek(); c != source_end && !is_space(c); c = peek()) {
    take();
    // With keep 3, "hello" leaves "hel" in word and 5 in length, which tells the caller it was
    // cut.
    if (length++ < keep) word.push_back(static_cast<char>(c));
  }
  return true;
}

read_outcome token_reader::read_integer(int& value) {
  if (!skip_space()) return read_outcome::end_of_input;
  typed_source in(*this);
  int read;
  if (scan_integer(in, read) != scan_result::number) {
    return dropping_the_token(read_outcome::not_a_number);
  }
  value = read;
  return read_outcome::value;
}

template <typename Real>
read_outcome token_reader::read_finite_real(Real& value) {
  if (!skip_space()) return read_outcome::end_of_input;
  typed_source in(*this);
  Real read;
  if (scan_real(in, real_spelling::decimal, read) != scan_result::number || in.too_long()) {
    return dropping_the_token(read_outcome::not_a_number);
  }
  value = read;
  return read_outcome::value;
}

read_outcome token_reader::read_real(double& value) {
  return read_finite_real(value);
}

read_outcome token_reader::read_real(float& value) {
  return read_finite_real(value);
}

read_outcome token_reader::read_date(record_date& date) {
  if (!skip_space()) return read_outcome::end_of_input;
  typed_source in(*this);
  record_date read;
  auto slash = [this] {
    if (peek() != '/') return false;
    take();
    return true;
  };
  // The parts must be scanned in typed order, and && stops at the first that fails. slash reads
  // past the typed_source, which works because both advance the same buffer.
  bool ok = scan_integer(in, read.month) == scan_result::number && slash() &&
            scan_integer(in, read.day) == scan_result::number && slash() &&
            scan_integer(in, read.year) == scan_result::number;
  if (!ok) return dropping_the_token(read_outcome::not_a_number);
  date = read;
  return read_outcome::value;
}

}  // namespace quendavor
