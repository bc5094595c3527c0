// An account's history from the journal: each change as a row of a table a clerk reads at a
// glance, or the journal's own lines, for jq; from journal.jsonl beside record.dat, or from
// the journal table of the database.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "console/shown_text.h"
#include "db_store/connection.h"
#include "db_store/db_history.h"
#include "journal/history.h"

namespace quendavor {

// A journal an account's history is read from, whatever keeps it.
class history_journal {
 public:
  virtual ~history_journal() = default;
  // Reads each entry that may concern the account, in order, sink hearing what it holds, and
  // hands it to took; when took says it concerns the account and text is set, the entry's own
  // text goes to text. False when the journal cannot be read (said on err).
  virtual bool through(entry_sink& sink, const std::function<bool(const entry_read&)>& took,
                       entry_text* text, std::ostream& err) = 0;
  // What the store holds now, for a last change never committed and a change outside the
  // program not journaled yet: digest gets the digest a change never committed would have
  // left (empty where every change commits with its entry), lines each of the account's lines.
  // False when it cannot tell.
  virtual bool now(std::string& digest, account_lines& lines) = 0;
  // Whether its entries' host is where each change was made from (the database records the
  // client's address), worth a column of its own.
  virtual bool records_addresses() const { return false; }
};

// The journal of record.dat in the working directory, for account.
std::unique_ptr<history_journal> file_history_journal(int account);
// The journal table of the database db is connected to, for account; false with err said when
// it cannot be read.
std::unique_ptr<history_journal> database_history_journal(db_connection& db, int account,
                                                          std::ostream& err);

// Writes the changes of account to out (as the journal's own lines when json is set), what the
// journal holds as display shows stored text; returns the exit status: 0, or 2 when the
// journal cannot be read (said on err).
int show_history(int account, bool json, history_journal& journal, std::ostream& out,
                 std::ostream& err, text_display display = {});

}  // namespace quendavor
