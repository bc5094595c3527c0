// The progress line of quendavor-db's long tasks: its text, when it is drawn and cleared, and
// that a stream that is no terminal gets nothing.
#include "programs/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quendavor::testing {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLineTest, TheTextSaysTheRowsTheRateAndTheTimeLeftWhereTheWholeIsKnown) {
  struct told {
    const char* name;
    transfer_progress progress;
    double rate;
    double left;
    std::string text;
  };
  const told cases[] = {
      {"an import of a file",
       {.rows = 400000, .done = 40000000, .total = 100000000, .in_bytes = true},
       100000.4,
       6.4,
       "400000 rows, 100000 rows/s, 40% of the file, 0:06 left of it"},
      {"an import from a pipe",
       {.rows = 400000, .done = 40000000},
       80000,
       -1,
       "400000 rows, 80000 rows/s"},
      {"an export",
       {.rows = 250000, .done = 250000, .total = 1000000},
       125000,
       6,
       "250000 of 1000000 rows, 125000 rows/s, 0:06 left"},
      {"an hour and more left",
       {.rows = 1000, .done = 1000, .total = 4000000},
       1000,
       3999,
       "1000 of 4000000 rows, 1000 rows/s, 1:06:39 left"},
      {"a time left rounded to the nearest second",
       {.rows = 1000, .done = 1000, .total = 60000},
       1000,
       59.5,
       "1000 of 60000 rows, 1000 rows/s, 1:00 left"},
      {"no rate yet", {.rows = 0, .done = 0, .total = 1000}, -1, -1, "0 of 1000 rows"},
      {"done past the total (a file that grew)",
       {.rows = 10, .done = 1200, .total = 1000, .in_bytes = true},
       10,
       0,
       "10 rows, 10 rows/s, 100% of the file, 0:00 left of it"},
      {"a step after the rows",
       {.rows = 1000000, .step = "making the indexes"},
       5,
       5,
       "1000000 rows; making the indexes"},
  };
  for (const told& c : cases) {
    EXPECT_EQ(progress_text(c.progress, c.rate, c.left), c.text) << c.name;
  }
}

// A clock the test moves.
struct test_clock {
  std::chrono::steady_clock::time_point now{};
  progress_line::clock get() {
    return [this] { return now; };
  }
};

TEST(ProgressLineTest, TheLineIsRedrawnAtMostFourTimesASecondAndClearedAtTheEnd) {
  test_clock clock;
  std::ostringstream out;
  progress_line line(out, true, clock.get());
  auto at = [&](int ms, long rows, const char* step = nullptr) {
    clock.now = std::chrono::steady_clock::time_point{} + milliseconds(ms);
    line.update({.rows = rows, .done = rows, .total = 4000, .step = step});
  };
  // The first report comes late (a query's sort before its first row, say): the rates are
  // taken from it on, not from the start.
  at(100, 100);  // too soon: a quick task shows nothing
  EXPECT_EQ(out.str(), "");
  at(250, 700);
  EXPECT_EQ(out.str(), "\r700 of 4000 rows, 4000 rows/s, 0:01 left\x1b[K");
  out.str("");
  at(400, 1500);  // within a quarter second of the last drawing
  EXPECT_EQ(out.str(), "");
  at(1100, 2100);
  EXPECT_EQ(out.str(), "\r2100 of 4000 rows, 2000 rows/s, 0:01 left\x1b[K");
  out.str("");
  at(510, 4000, "making the indexes");  // a new step is shown at once
  EXPECT_EQ(out.str(), "\r4000 rows; making the indexes\x1b[K");
  out.str("");
  at(520, 4000, "making the indexes");
  EXPECT_EQ(out.str(), "");
  line.clear();
  EXPECT_EQ(out.str(), "\r\x1b[K");
  out.str("");
  line.clear();  // once only
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressLineTest, NothingIsWrittenWhereTheStreamIsNoTerminal) {
  test_clock clock;
  std::ostringstream out;
  {
    progress_line line(out, false, clock.get());
    EXPECT_FALSE(line.report());  // so the task counts nothing for it
    for (int ms : {300, 600, 900}) {
      clock.now = std::chrono::steady_clock::time_point{} + milliseconds(ms);
      line.update({.rows = ms, .done = ms, .total = 1000});
    }
    line.clear();
  }
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressLineTest, ALineDrawnIsClearedWhenItGoes) {
  test_clock clock;
  std::ostringstream out;
  {
    progress_line line(out, true, clock.get());
    progress_report report = line.report();
    ASSERT_TRUE(report);
    report({.rows = 1});
    clock.now += milliseconds(500);
    report({.rows = 5});
  }
  EXPECT_EQ(out.str(), "\r5 rows, 8 rows/s\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace quendavor::testing
