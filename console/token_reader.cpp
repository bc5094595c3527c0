#include "console/token_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quendavor {
namespace {

constexpr int end_of_input = std::char_traits<char>::eof();

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A real longer than this is not taken as a number; no one types one, and it bounds memory.
constexpr std::size_t longest_real = 1024;

}  // namespace

int token_reader::peek() {
  if (!pushed_back_.empty()) return static_cast<unsigned char>(pushed_back_.back());
  return in_->rdbuf()->sgetc();
}

int token_reader::get() {
  if (!pushed_back_.empty()) {
    int c = static_cast<unsigned char>(pushed_back_.back());
    pushed_back_.pop_back();
    return c;
  }
  return in_->rdbuf()->sbumpc();
}

void token_reader::unget(char c) {
  pushed_back_.push_back(c);
}

bool token_reader::skip_space() {
  int c = peek();
  while (is_space(c)) {
    get();
    c = peek();
  }
  return c != end_of_input;
}

void token_reader::discard_token() {
  for (int c = peek(); c != end_of_input && !is_space(c); c = peek()) get();
}

bool token_reader::read_word(std::string& word, std::size_t keep, std::size_t& length) {
  if (!skip_space()) return false;
  word.clear();
  length = 0;
  for (int c = peek(); c != end_of_input && !is_space(c); c = peek()) {
    get();
    if (length++ < keep) word.push_back(static_cast<char>(c));
  }
  return true;
}

// Takes an optional sign and digits at the current position. False, with whatever was taken
// consumed, when there is no digit or the value does not fit an int.
bool token_reader::take_integer(int& value) {
  bool negative = false;
  if (peek() == '+' || peek() == '-') negative = get() == '-';
  if (!is_digit(peek())) return false;
  while (peek() == '0') get();
  std::string digits;
  while (is_digit(peek())) {
    char c = static_cast<char>(get());
    if (digits.size() <= 10) digits.push_back(c);
  }
  long long magnitude = 0;
  if (!digits.empty()) {
    if (digits.size() > 10) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  }
  long long signed_value = negative ? -magnitude : magnitude;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
  value = static_cast<int>(signed_value);
  return true;
}

read_outcome token_reader::read_integer(int& value) {
  if (!skip_space()) return read_outcome::end_of_input;
  int read;
  if (!take_integer(read)) {
    discard_token();
    return read_outcome::not_a_number;
  }
  value = read;
  return read_outcome::value;
}

// Takes the longest decimal number at the current position: sign, digits, point, digits, and
// an exponent only where digits follow its letter. False when no digit was taken.
bool token_reader::take_real_text(std::string& text) {
  text.clear();
  bool too_long = false;
  auto take = [&] {
    char c = static_cast<char>(get());
    if (text.size() < longest_real) {
      text.push_back(c);
    } else {
      too_long = true;
    }
  };
  if (peek() == '+' || peek() == '-') take();
  std::size_t digits = 0;
  while (is_digit(peek())) take(), ++digits;
  if (peek() == '.') {
    take();
    while (is_digit(peek())) take(), ++digits;
  }
  if (digits == 0) return false;
  if (peek() == 'e' || peek() == 'E') {
    char letter = static_cast<char>(get());
    int sign = (peek() == '+' || peek() == '-') ? get() : 0;
    if (is_digit(peek())) {
      text.push_back(letter);
      if (sign) text.push_back(static_cast<char>(sign));
      while (is_digit(peek())) take();
    } else {
      if (sign) unget(static_cast<char>(sign));
      unget(letter);
    }
  }
  return !too_long;
}

template <typename Real>
read_outcome token_reader::read_finite_real(Real& value) {
  if (!skip_space()) return read_outcome::end_of_input;
  std::string text;
  if (take_real_text(text)) {
    Real read;
    if constexpr (sizeof(Real) == sizeof(float)) {
      read = std::strtof(text.c_str(), nullptr);
    } else {
      read = std::strtod(text.c_str(), nullptr);
    }
    if (std::isfinite(read)) {
      value = read;
      return read_outcome::value;
    }
  }
  discard_token();
  return read_outcome::not_a_number;
}

read_outcome token_reader::read_real(double& value) {
  return read_finite_real(value);
}

read_outcome token_reader::read_real(float& value) {
  return read_finite_real(value);
}

read_outcome token_reader::read_date(record_date& date) {
  if (!skip_space()) return read_outcome::end_of_input;
  record_date read;
  bool ok = take_integer(read.month) && peek() == '/' && get() == '/' && take_integer(read.day) &&
            peek() == '/' && get() == '/' && take_integer(read.year);
  if (!ok) {
    discard_token();
    return read_outcome::not_a_number;
  }
  date = read;
  return read_outcome::value;
}

}  // namespace quendavor
