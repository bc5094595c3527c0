// A scan: record.dat read as it stood when it was opened, record by record, for the readings.
// The folder's shared lock is held only to open the file and note its length; every change
// renames or appends past that length, so the bytes the scan reads are one state of the file.
#pragma once

#include <cstddef>
#include <string_view>

#include "file_store/record_pass.h"
#include "files/store_error.h"
#include "journal/digest.h"
#include "records/records.h"
#include "store/account_store.h"
#include "store/store_listener.h"

namespace quendavor {

// record.dat as it stood when opened. listener hears of damaged lines and of waits.
class record_scan {
 public:
  explicit record_scan(store_listener* listener = nullptr) : pass_(listener), listener_(listener) {}

  // Opens record.dat; a missing file reads as one without records. tap, if any, sees every
  // byte read.
  [[nodiscard]] store_error open(byte_tap* tap = nullptr);
  // The next record, into into (only the fields wanted; the others are left as they were).
  // False at the end, or on a read error (see error()).
  [[nodiscard]] bool next(account_record& into, field_set wanted = all_fields);
  // Reads on to the next record with account number acc_no, or with name name (letter case
  // aside), into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  [[nodiscard]] bool find_name(std::string_view name, account_record& into);
  // Before the first record: writer writes each record's text where the file is read ahead.
  void write_texts(const record_text_writer* writer) { pass_.write_texts(writer); }
  // The texts written ahead of the next records, count of them, when the next is of a run of
  // lines that had them written (record_reader::next_written).
  bool next_written(std::string_view& text, std::size_t& count) {
    return pass_.next_written(text, count);
  }
  // The next record as parsed, valid until the scan moves on; null at the end, or on a read
  // error.
  [[nodiscard]] parsed_record* next_parsed() {
    return pass_.find_parsed([](const parsed_record&) { return true; });
  }
  // The record found last, as record.dat holds it; valid until the next find.
  std::string_view found_text() const { return pass_.found_text(); }
  const store_error& error() const { return pass_.error(); }
  void close() { pass_.close(); }

 private:
  record_pass pass_;
  store_listener* listener_;
};

// Sees the bytes of record.dat as a pass reads them, for its digest.
class digest_tap : public byte_tap {
 public:
  void read(std::string_view bytes) override { digest.add(bytes); }
  quendavor::digest digest;
};

}  // namespace quendavor
