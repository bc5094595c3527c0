// Reads answers from a stream the way formatted input does: white space before a token is
// skipped, a word ends at white space, a number ends at the first character that cannot
// continue it, and whatever is left of the line answers the next prompts.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "records/records.h"

namespace quendavor {

enum class read_outcome { value, not_a_number, end_of_input };

class token_reader {
 public:
  explicit token_reader(std::istream& in) : in_(&in) {}

  // Reads the next word; keeps its first keep bytes in word and its whole length in length.
  // False at end of input.
  bool read_word(std::string& word, std::size_t keep, std::size_t& length);

  // A number, or a date typed month/day/year as one token. On not_a_number the rest of the
  // token, up to the next white space, has been dropped and value is unchanged.
  read_outcome read_integer(int& value);
  read_outcome read_real(double& value);
  read_outcome read_real(float& value);
  read_outcome read_date(record_date& date);

 private:
  int peek();
  int get();
  void unget(char c);
  bool skip_space();
  void discard_token();
  bool take_integer(int& value);
  bool take_real_text(std::string& text);
  template <typename Real>
  read_outcome read_finite_real(Real& value);

  std::istream* in_;
  std::string pushed_back_;  // characters to read again, the next one last
};

// True for the white-space characters of the C locale.
constexpr bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace quendavor
