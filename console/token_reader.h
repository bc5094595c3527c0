// Reads answers from a stream the way formatted input does: white space before a token is
// skipped, a word ends at white space, a number ends at the first character that cannot
// continue it, and whatever is left of the line answers the next prompts. Numbers follow the
// record store's grammar with its typed spelling: decimal numbers only, finite, within range.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "records/records.h"

namespace quendavor {

enum class read_outcome { value, not_a_number, end_of_input };

class token_reader {
 public:
  explicit token_reader(std::istream& in) : in_(in.rdbuf()) {}

  // Reads the next word; keeps its first keep bytes in word and its whole length in length.
  // False at end of input.
  bool read_word(std::string& word, std::size_t keep, std::size_t& length);

  // A number, or a date typed month/day/year as one token. On not_a_number the rest of the
  // token, up to the next white space, has been dropped and value is unchanged.
  read_outcome read_integer(int& value);
  read_outcome read_real(double& value);
  read_outcome read_real(float& value);
  read_outcome read_date(record_date& date);

  // The next byte, or source_end; take() consumes it (for the number grammar).
  int peek();
  void take();

 private:
  bool skip_space();
  read_outcome dropping_the_token(read_outcome outcome);
  template <typename Real>
  read_outcome read_finite_real(Real& value);

  std::streambuf* in_;
};

}  // namespace quendavor
