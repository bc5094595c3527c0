// Undoing one change of journal.jsonl (journal_check.h).
#include <string>

#include "file_store/journal_check.h"
#include "file_store/journal_file.h"
#include "file_store/journal_reading.h"
#include "file_store/record_files.h"
#include "file_store/undo_lines.h"
#include "journal/undo_rules.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);

// Why change seq cannot be undone, as the journal read into f tells; empty when it can be tried.
std::string cannot_undo(long seq, const journal_findings& f) {
  undo_candidate change{
      .found = f.has_target, .kind = f.target.kind, .never_committed = f.never_committed};
  noted_undos undos(f);
  store_error never_fails;  // the undos were all noted as the journal was read
  return cannot_undo(seq, change, undos, never_fails);
}

}  // namespace

store_error undo_can_be_tried(long seq) {
  journal_findings f;
  read_journal(seq, false, f);
  if (f.report.result == journal_report::verdict::unreadable) {
    return failed_check("read", journal_path, f.report.problem);
  }
  std::string why = cannot_undo(seq, f);
  return why.empty() ? store_error{} : undo_refused(seq, why);
}

store_error undo_change(long seq, store_listener* listener, long& undo_seq, long& put_at_end) {
  undo_seq = put_at_end = 0;
  record_rewrite file(listener);
  if (store_error err = file.open()) return err;  // the exclusive lock, for the whole undo
  journal_findings f;
  read_journal(seq, true, f);
  if (f.report.result == journal_report::verdict::unreadable) {
    return failed_check("read", journal_path, f.report.problem);
  }
  if (f.report.result == journal_report::verdict::problem) {
    std::string where = f.report.line > 0 ? ":" + std::to_string(f.report.line) : "";
    return undo_refused_unverified(seq, journal_path + where, f.report.problem);
  }
  if (std::string why = cannot_undo(seq, f); !why.empty()) return undo_refused(seq, why);
  entry_parts parts;
  store_error err;
  if (!read_parts(f.target_start, f.target_end, parts, err)) {
    return err ? err : undo_refused(seq, "its entry cannot be read again");
  }
  const journal_chain& chain = f.chain;
  const entry_fields& target = f.target;
  // Byte for byte when record.dat is as the change left it: the last change, or one whose
  // later changes were all undone so.
  bool exact = has_positions(target) && target.file_after == chain.state();
  undo_plan plan(parts, target, exact);
  file.follow(&plan);
  journal_change change;
  if ((err = undo_lines(file, target, parts, change))) return err;
  auto check = [&](const record_rewrite& r) -> store_error {
    std::string before = r.digest_before();
    bool last_never_committed =
        before != chain.state() && chain.last_change() != 0 && before == chain.last_change_before();
    if (before != chain.state() && !last_never_committed) {
      return undo_refused(seq, outside_problem + "; quendavor-journal verify tells more");
    }
    if (last_never_committed && seq == chain.last_change()) {
      return undo_refused(seq,
                          "change " + std::to_string(seq) +
                              " was never committed (record.dat is as it was before it); there "
                              "is nothing to undo");
    }
    if (exact && before == target.file_after && r.digest_after() != target.file_before) {
      return undo_refused(
          seq,
          "its entry does not describe what it changed: undone, it does not give "
          "back the record.dat it started from; quendavor-journal verify tells more");
    }
    return {};
  };
  if ((err = file.commit(&change, check))) return err;
  undo_seq = file.journaled_seq();
  put_at_end = file.put_at_the_end();
  return {};
}

}  // namespace quendavor
