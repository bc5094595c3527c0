#include "operations/store_messages.h"

#include <string>

#include "console/console.h"
#include "operations/database_hints.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

// What keeps the accounts, as the messages name it.
std::string kept() {
  return std::string(store().kept_in());
}

class clerk_messages : public store_listener {
 public:
  // Here kept is the parameter, which hides the function kept() that outside_change calls.
  void damaged_line(long line, bool kept) override {
    warn(std::string(record_file) + " line " + std::to_string(line) + " is damaged; " +
         (kept ? "kept as it is" : "skipped"));
  }
  void waiting_for_another_copy() override {
    warn("another copy of the program is using record.dat in this folder; waiting for it");
  }
  void outside_change() override {
    warn(kept() +
         " is not as the journal's last entry left it: it was changed outside the program, and "
         "the journal marks it");
  }
  void folder_not_synced(const store_error& err) override {
    warn("the change was saved, but " + describe(err) +
         "; the change may not survive a power failure");
  }
};

// "; " and what to do next, after a failure of the server's; nothing for any other.
std::string then(const store_error& err) {
  std::string hint = change_hint(reason_of(err));
  return hint.empty() ? "" : "; " + hint;
}

}  // namespace

// One listener, built on the first call and shared by every later one.
store_listener& store_messages() {
  static clerk_messages messages;
  return messages;
}

bool can_change(bool appending) {
  store_error err = store().check_can_change(appending);
  if (err) warn(describe(err) + "; nothing can be changed here" + then(err));
  return !err;
}

void say_unreadable(const store_error& err) {
  warn(describe(err) + "; nothing was changed" + then(err));
}

void say_not_saved(const store_error& err) {
  const std::string reason = reason_of(err);
  print("\n\nThe change was NOT saved: " + reason + "\a");
  // The screen's line ends without a newline and says the reason: the warning starts a line of
  // its own and adds only what that line does not say, where it failed and what to do.
  std::string message = "the change was not saved";
  if (std::string whole = describe(err); whole != reason) {
    const std::string said = ": " + reason;
    if (whole.ends_with(said)) whole.resize(whole.size() - said.size());
    message += " (" + whole + ")";
  }
  warn_on_new_line(message + "; " + kept() + " is unchanged" + then(err));
}

bool say_how_it_ended(const store_error& err, bool changing) {
  if (!err) return true;
  if (changing) {
    say_not_saved(err);
  } else {
    warn(kept() + " could not be written anew: " + describe(err) + "; it is unchanged" + then(err));
  }
  return false;
}

}  // namespace quendavor
