#include "db_store/read_back.h"

#include "db_store/statements.h"
#include "records/record_reader.h"

namespace quendavor {

store_error check_read_back(db_connection& db, const std::string& line, std::int64_t at,
                            const char* refusal) {
  store_error err;
  sql_result before = db.run(statements::damaged_before, sql_values().int8(at), err);
  if (err || before.rows() == 0) return err;
  std::string text;
  for (int row = 0; row < before.rows(); ++row) text += before.bytes(row, 0);
  if (text.back() != '\n') text += '\n';  // as an export ends a damaged last line
  std::size_t line_start = text.size();
  text += line + '\n';
  record_reader reader(text, nullptr);
  parsed_record parsed;
  bool own = false;
  while (reader.next(parsed) == record_reader::result::record) {
    own = reader.record_offset() == static_cast<off_t>(line_start) &&
          parsed.text.size() + line_start + 1 == text.size();
  }
  if (own) return {};
  return failed_check("check", std::string(database_name), refusal);
}

}  // namespace quendavor
