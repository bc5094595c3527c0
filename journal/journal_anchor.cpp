/*
 * Writes and reads an anchor, the seq and digest of one entry, and checks that a journal still
 * holds that entry. take sees the entries as they are read and finish gives the verdict after the
 * last; met_ and problem_ carry the finding between them.
 */
#include "journal/journal_anchor.h"

#include "journal/entry_schema.h"

namespace quendavor {

std::string anchor_text(const journal_anchor& anchor) {
  return std::to_string(anchor.seq) + ":" + anchor.digest;
}

bool parse_anchor(std::string_view text, journal_anchor& into) {
  std::size_t colon = text.find(':');
  // At most 18 digits may stand before the colon, so seq cannot overflow a 64-bit long.
  if (colon == 0 || colon == std::string_view::npos || colon > 18) return false;
  long seq = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    seq = seq * 10 + (c - '0');
  }
  std::string_view digest = text.substr(colon + 1);
  // into is set only once both parts pass; on failure it is left untouched.
  if (seq < 1 || !is_digest(digest)) return false;
  into = {seq, std::string(digest)};
  return true;
}

bool anchor_check::take(const entry_read& entry) {
  // Only the first entry with the anchor's seq is compared; after it every call returns true, and
  // problem_ keeps a mismatch for finish.
  if (met_ || entry.fields.seq != anchor_.seq) return true;
  met_ = true;
  if (entry.digest == anchor_.digest) return true;
  problem_ = "this is not the entry of the head given, " + anchor_text(anchor_) +
             ": its digest is " + entry.digest +
             "; the journal was rewritten since the head was taken";
  return false;
}

bool anchor_check::finish(long entries, long last_seq) {
  if (met_) return problem_.empty();
  const std::string head = "the head given, " + anchor_text(anchor_);
  if (entries == 0) {
    problem_ = "the journal holds no entry, but " + head +
               ", was taken of it: it was emptied or replaced since";
  } else {
    problem_ = "the journal ends at seq " + std::to_string(last_seq) + ", before " + head +
               ": entries were taken out or the journal replaced since the head was taken";
  }
  return false;
}

}  // namespace quendavor
