/*
 * Parses a record by one of two paths: parse_record tries parse_plain_line and, when that gives
 * null, starts again from the same byte with a field_reader that walks record_fields in order.
 * Both fill a parsed_record. The general path has read each number by the time it completes, while
 * a plain line may leave numbers unread, so store_record calls read_numbers before it copies. The
 * field texts are views into the caller's bytes, which must outlive them.
 */
#include "records/record_parser.h"

#include <bit>

#include "records/number_grammar.h"
#include "records/plain_canonical.h"
#include "records/plain_line.h"
#include "records/plain_numbers.h"

namespace quendavor {
namespace {

parse_result from_scan(scan_result r) {
  switch (r) {
    case scan_result::number:
      return parse_result::complete;
    case scan_result::need_more:
      return parse_result::incomplete;
    default:
      return parse_result::damaged;
  }
}

// Reads fields one after another from the bytes of a record.
class field_reader {
 public:
  field_reader(const char* begin, const char* end, bool at_end) : in_(begin, end, at_end) {}

  parse_result read(const field_description& f, std::string_view& text, account_record& values) {
    if (parse_result r = skip_space(true); r != parse_result::complete) return r;
    in_.mark();
    const char* start = in_.position();
    parse_result r = parse_result::complete;
    switch (f.kind) {
      case field_kind::integer:
        r = from_scan(scan_integer(in_, values.*f.integer));
        break;
      case field_kind::word:
        while (in_.peek() >= 0 && !is_space(in_.peek())) in_.take();
        // A word that reaches the end of the bytes at hand may go on in the next ones; only white
        // space or the end of the data finishes it.
        if (in_.peek() == source_more) r = parse_result::incomplete;
        break;
      case field_kind::date:
        r = date(values.*f.date);
        break;
      case field_kind::real:
        r = from_scan(scan_real(in_, real_spelling::any, values.*f.real));
        break;
      case field_kind::single_real:
        r = from_scan(scan_real(in_, real_spelling::any, values.*f.single_real));
        break;
    }
    // Set on failure too. A date's text runs from its month through its year, slashes and inner
    // blanks included.
    text = {start, static_cast<std::size_t>(in_.position() - start)};
    return r;
  }

  const char* position() const { return in_.position(); }
  long newlines() const { return newlines_; }
  // Whether the data ran out: a failure here may be only the file ending too soon.
  bool ran_out() const { return in_.peek() == source_end; }

 private:
  // Skips white space; across line ends only where line_ends says so. A field missing at the
  // end of the file is damaged.
  parse_result skip_space(bool line_ends) {
    for (int c = in_.peek(); c >= 0 && is_space(c); c = in_.peek()) {
      if (c == '\n') {
        if (!line_ends) return parse_result::damaged;
        ++newlines_;
      }
      in_.take();
    }
    if (in_.peek() == source_more) return parse_result::incomplete;
    return in_.peek() == source_end ? parse_result::damaged : parse_result::complete;
  }

  parse_result number_part(int& value) {
    in_.mark();
    return from_scan(scan_integer(in_, value));
  }

  // Blanks may follow the slash but not precede it: "12/ 25/2020" is read, "12 /25/2020" is
  // damaged.
  parse_result slash() {
    int c = in_.peek();
    if (c == source_more) return parse_result::incomplete;
    if (c != '/') return parse_result::damaged;
    in_.take();
    return skip_space(false);
  }

  parse_result date(record_date& d) {
    parse_result r;
    if ((r = number_part(d.month)) != parse_result::complete) return r;
    if ((r = slash()) != parse_result::complete) return r;
    if ((r = number_part(d.day)) != parse_result::complete) return r;
    if ((r = slash()) != parse_result::complete) return r;
    return number_part(d.year);
  }

  text_source in_;
  long newlines_ = 0;
};

}  // namespace

parse_result parse_record(const char* begin, const char* end, bool at_end, parsed_record& out,
                          long& newlines) {
  if (const char* newline = parse_plain_line(begin, end, out)) {
    out.text = {begin, static_cast<std::size_t>(newline - begin)};
    newlines = 0;
    return parse_result::complete;
  }
  return parse_record_generally(begin, end, at_end, out, newlines);
}

parse_result parse_record_generally(const char* begin, const char* end, bool at_end,
                                    parsed_record& out, long& newlines) {
  field_reader in(begin, end, at_end);
  for (std::size_t i = 0; i < field_count; ++i) {
    parse_result r = in.read(record_fields[i], out.fields[i], out.values);
    // Data that ends after "12/25/" gives cut_short, since no byte is left; the same text with a
    // line end after it stays damaged.
    if (r == parse_result::damaged && in.ran_out()) return parse_result::cut_short;
    if (r != parse_result::complete) return r;
  }
  // The text stops at the end of the last field, so the line end after it is neither part of it
  // nor counted in newlines.
  out.text = {begin, static_cast<std::size_t>(in.position() - begin)};
  out.numbers_read = all_fields;
  out.plain = false;
  newlines = in.newlines();
  return parse_result::complete;
}

void read_numbers(parsed_record& record, field_set wanted) {
  // Calls on only if a wanted field is still unread: wanted 0b0110 with 0b0010 read leaves 0b0100.
  if ((wanted & ~record.numbers_read) != 0) read_plain_numbers(record, wanted);
}

bool is_canonical(parsed_record& record) {
  // A record from the general path is never reported canonical, even if its bytes happen to match.
  if (!record.plain) return false;
  return record.canonical_known ? record.canonical : plain_line_is_canonical(record);
}

void store_record(parsed_record& parsed, account_record& record, field_set wanted) {
  read_numbers(parsed, wanted);
  const account_record& values = parsed.values;
  // Each round takes the lowest set bit and clears it: 0b1010 gives field 1, then field 3. The
  // mask keeps i inside record_fields.
  for (field_set left = wanted & all_fields; left != 0; left &= left - 1) {
    auto i = static_cast<std::size_t>(std::countr_zero(left));
    const field_description& f = record_fields[i];
    switch (f.kind) {
      case field_kind::integer:
        record.*f.integer = values.*f.integer;
        break;
      // Words come from the parsed text, as the general path stores none in values.
      case field_kind::word:
        (record.*f.word).assign(parsed.field(i));
        break;
      case field_kind::date:
        record.*f.date = values.*f.date;
        break;
      case field_kind::real:
        record.*f.real = values.*f.real;
        break;
      case field_kind::single_real:
        record.*f.single_real = values.*f.single_real;
        break;
    }
  }
}

}  // namespace quendavor
