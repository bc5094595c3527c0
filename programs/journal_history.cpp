#include "programs/journal_history.h"

#include <fcntl.h>

#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/journal.h"
#include "records/number_grammar.h"
#include "records/number_text.h"
#include "records/record_parser.h"

namespace quendavor {
namespace {

std::optional<account_record> record_from(const std::string& line) {
  parsed_record parsed;
  long newlines = 0;
  if (parse_record(line.data(), line.data() + line.size(), true, parsed, newlines) !=
      parse_result::complete) {
    return std::nullopt;
  }
  account_record record;
  store_record(parsed, record);
  return record;
}

std::string money(double value) {
  char text[fixed_room];
  return "P " + std::string(text, static_cast<std::size_t>(write_fixed(text, value, 2) - text));
}

std::string whole(double value) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, value, 0) - text)};
}

std::string what(const journal_entry& e) {
  if (e.op == "open") return "opened";
  if (e.op == "update") return "changed";
  if (e.op == "withdraw") return "withdrawal";
  if (e.op == "remove") return "removed";
  if (e.op == "undo") return "undo of " + std::to_string(e.of);
  return e.op;
}

// The amounts of a deposit or withdrawal, as money: "P 250.50".
std::string amounts(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    double value = 0;
    if (convert_real(std::string_view(text).substr(at, end - at), value)) {
      if (!shown.empty()) shown += ", ";
      shown += money(value);
    }
    at = end + 1;
  }
  return shown;
}

struct row {
  std::string time, clerk, what, amount, balance, details;
};

// The row of e; the text it takes from the journal as display shows it.
row row_of(const journal_entry& e, text_display display) {
  row r;
  r.time = e.time;
  if (r.time.size() == 20 && r.time[10] == 'T')
    r.time = r.time.substr(0, 10) + " " + r.time.substr(11, 8);
  r.time = shown_text(r.time, display);
  r.clerk = shown_text(e.clerk, display);
  r.what = shown_text(what(e), display);
  r.amount = amounts(e.amount);
  std::vector<account_record> before, after;
  for (const std::string& line : e.before) {
    if (auto record = record_from(line)) before.push_back(*record);
  }
  for (const std::string& line : e.after) {
    if (auto record = record_from(line)) after.push_back(*record);
  }
  for (const account_record& a : after) {
    if (!r.balance.empty()) r.balance += ", ";
    r.balance += money(a.amount);
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    const account_record& a = after[i];
    std::vector<std::string> changed;
    if (i >= before.size() || before[i].address != a.address)
      changed.push_back("address " + shown_text(a.address, display));
    if (i >= before.size() || before[i].phone != a.phone)
      changed.push_back("phone " + whole(a.phone));
    for (const std::string& c : changed) r.details += (r.details.empty() ? "" : ", ") + c;
  }
  return r;
}

}  // namespace

int show_history(int account, bool json, std::ostream& out, std::ostream& err,
                 text_display display) {
  const std::string path(journal_file);
  store_error failure;
  int fd = open_regular_file(path.c_str(), O_RDONLY, 0, failure);
  if (fd < 0) {
    err << "quendavor-journal: " << describe(failure) << '\n';
    return 2;
  }
  journal_line_reader lines(fd);
  std::string line;
  bool torn = false;
  std::vector<row> rows;  // one account's changes, a few lines each
  while (lines.next(line, torn) && !torn) {
    journal_entry entry;
    if (!parse_journal_entry(line, entry) || entry.account != account) continue;
    if (json) {
      std::string room;
      out << shown_text(line, display, room) << '\n';
    } else {
      rows.push_back(row_of(entry, display));
    }
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) {
    err << "quendavor-journal: " << describe(failed_step("read", path, read_error)) << '\n';
    return 2;
  }
  if (json) return 0;
  if (rows.empty()) {
    out << "No change of account " << account << " is in the journal.\n";
    return 0;
  }
  row heading{"time (UTC)", "clerk", "what", "amount", "balance after", "address, phone"};
  std::size_t widths[5] = {};
  for (const row* r = &heading;;) {
    const std::string* cells[5] = {&r->time, &r->clerk, &r->what, &r->amount, &r->balance};
    for (int i = 0; i < 5; ++i) widths[i] = std::max(widths[i], cells[i]->size());
    if (r == &heading) {
      if (rows.empty()) break;
      r = rows.data();
    } else if (++r == rows.data() + rows.size()) {
      break;
    }
  }
  auto print = [&](const row& r) {
    std::string text;
    const std::string* cells[5] = {&r.time, &r.clerk, &r.what, &r.amount, &r.balance};
    for (int i = 0; i < 5; ++i)
      text += *cells[i] + std::string(widths[i] - cells[i]->size() + 2, ' ');
    text += r.details;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  out << "Account " << account << "\n";
  print(heading);
  for (const row& r : rows) print(r);
  return 0;
}

}  // namespace quendavor
