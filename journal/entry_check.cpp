/*
 * Checks that one journal entry agrees with itself: its lines, amounts, positions, respellings and
 * digests. The parts come in one at a time and are only gathered, as digests, counts, flags and
 * stored keys, with the first problem found kept aside. Once all parts are in, finish holds them
 * against the entry's own fields and returns the first disagreement, or an empty string. Lines
 * before and after are paired by their order.
 */
#include "journal/entry_check.h"

#include <xxhash.h>

#include "records/number_grammar.h"
#include "records/number_text.h"
#include "records/record_fields.h"
#include "records/record_line.h"
#include "records/record_parser.h"
#include "records/record_reader.h"

namespace quendavor {
namespace {

class count_damaged : public damaged_text_sink {
 public:
  void damaged(std::string_view, long, bool) override { any = true; }
  bool any = false;
};

// The digest of the fields of record but those in left_out, each as the line format writes it.
std::uint64_t key_of(const account_record& record, field_set left_out) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  std::string text(record_line_room(record), '\0');
  for (std::size_t i = 0; i < field_count; ++i) {
    if (left_out & (1u << i)) continue;
    char* end = write_field(text.data(), record_fields[i], record);
    XXH3_64bits_update(state, text.data(), static_cast<std::size_t>(end - text.data()));
    // The blank keeps neighbouring fields apart: without it, fields 12 and 3 would hash like 1 and
    // 23.
    XXH3_64bits_update(state, " ", 1);
  }
  std::uint64_t key = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return key;
}

// The balance a float balance holds after adding amount, as record.dat writes it.
std::string written_balance(float balance) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, balance, 6) - text)};
}

}  // namespace

// The size test refuses white space around the record, and the second read refuses anything after
// it. into may be overwritten even when the result is false.
bool one_whole_record(std::string_view line, account_record& into) {
  count_damaged damage;
  record_reader reader(line, &damage);
  parsed_record parsed;
  if (reader.next(parsed) != record_reader::result::record || parsed.text.size() != line.size()) {
    return false;
  }
  store_record(parsed, into);
  return reader.next(parsed) == record_reader::result::end && !damage.any;
}

void entry_check::fail(std::string why) {
  // The first problem wins; later ones may only follow from it.
  if (problem_.empty()) problem_ = std::move(why);
}

void entry_check::amount(std::string_view text) {
  float value = 0;
  if (!convert_real(text, value)) fail("its amount " + std::string(text) + " is no number");
  // Stored as raw float bytes, which finish reads back in the same order and size.
  amounts_.put({reinterpret_cast<const char*>(&value), sizeof value});
}

void entry_check::line(bool after, std::string_view bytes) {
  side& of = after ? after_ : before_;
  // The length marks where each line ends: "ab", "c" goes in as 2:ab1:c and "a", "bc" as 1:a2:bc,
  // so they differ.
  of.lines.add(std::to_string(bytes.size()) + ":");
  of.lines.add(bytes);
  add_row(of.rows, bytes);
  account_record record;
  if (!one_whole_record(bytes, record)) {
    fail(std::string("a line of its '") + (after ? "after" : "before") +
         "' does not read as one whole record");
    // No key is stored for this line, so the keys no longer pair up; finish returns the problem
    // before it reads them.
    return;
  }
  // Comparing each line with the one before it is enough, as the flag stays set after one
  // mismatch.
  if (lines_account_ && *lines_account_ != record.acc_no) accounts_differ_ = true;
  lines_account_ = record.acc_no;
  // The first key leaves out the balance, for deposits and withdrawals; the second leaves out
  // address and phone, for updates.
  record_key key{record.amount, key_of(record, fields_of({field_amount})),
                 key_of(record, fields_of({field_address, field_phone}))};
  of.keys.put({reinterpret_cast<const char*>(&key), sizeof key});
}

void entry_check::at(long, long count) {
  positions_ += count;
}

void entry_check::respelled(long, std::string_view before, std::string_view after) {
  edits_ = true;
  account_record old_record, new_record;
  if (!one_whole_record(before, old_record) || !one_whole_record(after, new_record)) {
    fail("a respelled line does not read as one whole record");
    return;
  }
  // Written in the line format; or, by an undo, given back as it was.
  bool forward = record_line_text(old_record) == after;
  bool backward = record_line_text(new_record) == before;
  if (before == after || (!forward && !backward)) {
    fail("a respelled line is not the same record written otherwise");
  }
  // Stays set once a line fits only as a respelling taken back, which finish allows in an undo
  // alone.
  respelled_back_ = respelled_back_ || !forward;
  respelled_accounts_.put({reinterpret_cast<const char*>(&old_record.acc_no), sizeof(int)});
}

void entry_check::white_space(long, long, std::string_view, std::string_view) {
  edits_ = true;
}

std::string entry_check::finish(const entry_fields& f) {
  if (!problem_.empty() || !is_change(f.kind)) return problem_;
  if (respelled_back_ && f.kind != entry_op::undo) {
    return "a respelled line is not its record written in the line format";
  }
  long before = f.before_lines, after = f.after_lines;
  if (f.account) {
    // An entry without lines leaves lines_account_ unset and passes here.
    if (accounts_differ_ || (lines_account_ && *lines_account_ != *f.account)) {
      return "its lines are not all of account " + std::to_string(*f.account);
    }
    respelled_accounts_.rewind();
    int other = 0;
    while (respelled_accounts_.get(&other, sizeof other)) {
      if (other == *f.account) {
        return "it respells a line of account " + std::to_string(other) +
               ", whose lines are its before and after";
      }
    }
  }
  bool counts_fit = true;
  switch (f.kind) {
    case entry_op::open:
      counts_fit = before == 0 && after == 1;
      break;
    case entry_op::update:
    case entry_op::deposit:
    case entry_op::withdraw:
      counts_fit = before == after && before > 0;
      break;
    case entry_op::remove:
      counts_fit = before > 0 && after == 0;
      break;
    case entry_op::undo:
      // An undo may put lines back (0 to 2), take them out (1 to 0) or change them in place (2 to
      // 2), but not turn 2 into 1.
      counts_fit = (before > 0 || after > 0) && (before == after || before == 0 || after == 0);
      break;
    default:
      break;
  }
  if (!counts_fit)
    return "it has lines before and after that an entry of op '" + f.op + "' cannot have";
  bool moves = before != after;  // lines removed or put back
  // Positions are counted against whichever side has the lines: with none before and 3 after, 3
  // are needed.
  if (f.has_at && (!moves || positions_ != (before == 0 ? after : before))) {
    return "its 'at' does not give one position to each line removed or put back";
  }
  if (f.kind == entry_op::deposit || f.kind == entry_op::withdraw || f.kind == entry_op::update) {
    bool transaction = f.kind != entry_op::update;
    if (transaction && f.amount_is_array != (before > 1)) {
      return "it has not one amount for each record";
    }
    if (transaction && f.amounts != before) return "it has not one amount for each record";
    before_.keys.rewind();
    after_.keys.rewind();
    amounts_.rewind();
    record_key old_key{}, new_key{};
    float amount = 0;
    for (long k = 0; k < before; ++k) {
      if (!before_.keys.get(&old_key, sizeof old_key) ||
          !after_.keys.get(&new_key, sizeof new_key)) {
        return "its lines cannot be read back";
      }
      if (!transaction) {
        if (old_key.all_but_address_and_phone != new_key.all_but_address_and_phone) {
          return "it changes more than an address or a phone";
        }
        continue;
      }
      if (!amounts_.get(&amount, sizeof amount)) return "its amounts cannot be read back";
      // A single withdrawal amount is written without its sign: 20 taken from 100 is added as -20,
      // giving 80. Amounts in an array are added as they stand.
      if (!f.amount_is_array && f.kind == entry_op::withdraw) amount = -amount;
      if (old_key.all_but_balance != new_key.all_but_balance) {
        return "it changes more than a balance";
      }
      // The sum is rounded to float and compared as written text, so 16777216 plus 1 must give
      // 16777216.000000, not 16777217.
      if (written_balance(old_key.balance + amount) != written_balance(new_key.balance)) {
        return "its balance after is not the balance before plus the amount, in float "
               "arithmetic";
      }
    }
  }
  // These entries carry digests of the account's rows, not of record.dat, so the file comparison
  // below does not apply.
  if (f.digests == entry_digests::of_account_rows) {
    if (f.rows_before != before_.rows.hex())
      return "its rows_before is not the digest of its before";
    if (f.rows_after != after_.rows.hex()) return "its rows_after is not the digest of its after";
    return {};
  }
  bool same_lines = before_.lines.hex() == after_.lines.hex() && before == after;
  bool changes_bytes = !same_lines || edits_;
  // Equal truth values are the contradiction: bytes changed though the file digests match, or none
  // changed though they differ. Respellings and white space count as changes through edits_.
  if (changes_bytes == (f.file_before == f.file_after)) {
    return changes_bytes ? "it says bytes changed, but record.dat's digest did not"
                         : "it says no byte changed, but record.dat's digest did";
  }
  return {};
}

}  // namespace quendavor
