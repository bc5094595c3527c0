// quendavor-generate COUNT [SEED]: writes a record.dat of COUNT accounts to standard output,
// numbered 1 to COUNT, with field lengths like real customers' and every account type, some
// typed in capitals. The same seed gives the same file.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "records/record_line.h"

namespace {

// Each entry is drawn with near-equal odds, so a repeated value in one of these tables makes it
// commoner: saving comes up in two of twelve account types.
const char* const first_names[] = {
    "Maria",    "Jose",      "Ana",       "Juan",     "Rosario",     "Antonio",
    "Teresita", "Francisco", "Carmelita", "Roberto",  "Maximiliana", "Eduardo",
    "Luz",      "Ramon",     "Corazon",   "Fernando", "Marites",     "Bienvenido",
};
// Hyphens stand where a name would have blanks, because the reader splits a record into fields at
// blanks.
const char* const places[] = {
    "Cebu",        "Davao",          "Manila",  "Iloilo",         "Baguio",   "Zamboanga",
    "Quezon-City", "Cagayan-de-Oro", "Bacolod", "General-Santos", "Tacloban", "Puerto-Princesa",
};
const char* const account_types[] = {
    "saving", "saving", "Saving", "current", "Current", "fixed1",
    "fixed2", "Fixed2", "FIXED2", "fixed3",  "Fixed1",  "FIXED3",
};

template <std::size_t n>
const char* pick(std::mt19937_64& random, const char* const (&choices)[n]) {
  return choices[random() % n];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quendavor-generate COUNT [SEED] > record.dat\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  // The C++ standard fixes this engine's output, and the code reduces it with plain % instead of a
  // library distribution, so a seed does not depend on the library. Without SEED the seed is 1.
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  std::string out;
  for (long number = 1; number <= count; ++number) {
    quendavor::account_record r;
    r.acc_no = static_cast<int>(number);
    r.name = pick(random, first_names);
    // A braced list is evaluated left to right, which keeps the draws in a fixed order. Days stop
    // at 28 so that each month has them; years run from 1940 to 2004.
    r.dob = {static_cast<int>(random() % 12 + 1), static_cast<int>(random() % 28 + 1),
             static_cast<int>(1940 + random() % 65)};
    // A fixed year keeps the output independent of the clock: birth in 1940 gives 86, in 2004
    // gives 22.
    r.age = 2026 - r.dob.year;
    r.address = pick(random, places);
    r.citizenship_no = std::to_string(1000000 + random() % 900000000);
    r.phone = static_cast<double>(9170000000 + random() % 90000000);
    r.account_type = pick(random, account_types);
    r.amount = static_cast<float>(random() % 10000000) / 100.0f;
    r.deposit_date = {static_cast<int>(random() % 12 + 1), static_cast<int>(random() % 28 + 1),
                      static_cast<int>(2000 + random() % 26)};
    quendavor::append_record_line(out, r);
    // Writing out past 1 MiB bounds the memory, however large COUNT is; the last partial batch
    // goes out after the loop.
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
