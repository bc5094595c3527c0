// Texts that look like numbers, or nearly: signs, zeros, digit runs long and short, points,
// exponents in both letter cases with and without their digits, inf, infinity and nan in any
// letter case and cut short, hex floats and their pieces, values past the ranges of int, float
// and double, and white space before and after. Seeded, so a failure can be found again.
#pragma once

#include <random>
#include <string>

namespace quendavor::testing {

class number_texts {
 public:
  explicit number_texts(std::uint64_t seed) : random_(seed) {}

  std::string next() {
    std::string text;
    if (one_in(6)) text += pick({" ", "\t", "  \n ", "\r\n"});
    int pieces = 1 + static_cast<int>(random_() % 5);
    for (int i = 0; i < pieces; ++i) text += piece();
    if (one_in(3)) text += pick({" ", "x", "/", "e", "\n", ",5"});
    return text;
  }

 private:
  bool one_in(int n) { return random_() % static_cast<unsigned>(n) == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + random_() % choices.size());
  }
  std::string digits(int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random_() % 10);
    return d;
  }
  std::string piece() {
    switch (random_() % 12) {
      case 0:
        return pick({"+", "-", "--", "+-"});
      case 1:
        return pick({"0", "00", "000", "0000000000000"});
      case 2:
        return digits(1 + static_cast<int>(random_() % (one_in(8) ? 400 : 12)));
      case 3:
        return pick({".", ".."});
      case 4:
        return pick({"e", "E", "e+", "E-", "e-0", "e+39", "E38", "e308", "e309", "e-46", "e-400"});
      case 5:
        return pick({"inf", "INF", "Inf", "infinity", "INFINITY", "infinit", "infi", "in", "i"});
      case 6:
        return pick({"nan", "NAN", "NaN", "na", "n", "nan(1)", "nanq"});
      case 7:
        return pick({"0x", "0X", "0x1", "0x1.8", "0x.8", "0X1P", "0x1p-", "0x1p+3", "p", "P", "x",
                     "a", "F", "ff", "p1"});
      case 8:
        return pick({"2147483647", "2147483648", "4294967296", "9223372036854775808", "12345678901",
                     "340282346638528859811704183484516925440",
                     "340282356779733661637539395458142568448", "3.4028235e38", "3.40282357e38",
                     "1.7976931348623157e308", "1.7976931348623159e308", "2.4703282292062328e-324",
                     "1.401298464324817e-45", "7.006e-46"});
      case 9:
        return digits(1 + static_cast<int>(random_() % 8)) + "." +
               digits(static_cast<int>(random_() % 10));
      case 10:
        return pick({" ", "\t", "\n", "\v", "/", "z", "_"});
      default:
        return digits(1 + static_cast<int>(random_() % 3));
    }
  }

  std::mt19937_64 random_;
};

}  // namespace quendavor::testing
