// Changing the address or the phone number of an account found by number, through a rewrite
// of record.dat. The clerk is asked about each record of the account as record.dat stood, the
// new copy written as the answers come; if record.dat changed meanwhile, the answers are
// applied in a locked pass to the records as they stand then.
#include <vector>

#include "console/console.h"
#include "operations/asking_pass.h"
#include "operations/operations.h"
#include "operations/store_messages.h"

namespace quendavor {
namespace {

struct change_asked {
  int choice = 0;  // 1 address, 2 phone, anything else: no change
  std::string address;
  double phone = 0;
  bool made() const { return choice == 1 || choice == 2; }
};

// The locked pass: the k-th answer goes to the k-th record with the number.
store_error apply_answers(int acc_no, store_listener& listener,
                          const std::vector<change_asked>& answers) {
  bool any = false;
  for (const change_asked& a : answers) any = any || a.made();
  record_rewrite file(&listener);
  if (store_error err = file.open()) return err;
  journal_change change{.op = "update", .account = acc_no};
  std::size_t k = 0;
  const std::string account = "account " + std::to_string(acc_no);
  while (file.find(acc_no, adding)) {
    change.before.add(file.found_text());
    if (any && k == answers.size())
      return conflict(account + " has more records than when it was shown");
    if (k < answers.size()) {
      const change_asked& a = answers[k];
      if (a.choice == 1) adding.address = a.address;
      if (a.choice == 2) adding.phone = a.phone;
    }
    ++k;
    change.after.add(file.write(adding));
  }
  if (file.error()) return file.error();
  if (any && k == 0) return conflict(account + " was removed by another copy");
  if (any && k < answers.size())
    return conflict(account + " has fewer records than when it was shown");
  return file.commit(any ? &change : nullptr);
}

void say_saved() {
  clear_screen();
  print("Changes saved!");
}

}  // namespace

screen update() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("\nEnter the account no. of the customer whose info you want to change:",
                   updating.acc_no)) {
    return screen::exit;
  }
  asking_pass file;
  if (!file.open()) return screen::menu;
  std::vector<change_asked> answers;
  bool unsaid = false;  // the last record asked about was changed, and it is not said yet
  while (file.find(updating.acc_no, adding)) {
    if (unsaid) say_saved();  // it was not the last: said before the next questions
    unsaid = false;
    change_asked a;
    if (!ask_integer("\nWhich information do you want to change?\n1.Address\n2.Phone\n\nEnter your "
                     "choice(1 for address and 2 for phone):",
                     a.choice)) {
      return screen::exit;
    }
    clear_screen();
    if (a.choice == 1) {
      if (!ask_word("Enter the new address:", updating.address, address_limit)) {
        return screen::exit;
      }
      a.address = updating.address;
    } else if (a.choice == 2) {
      if (!ask_real("Enter the new phone number:", updating.phone)) return screen::exit;
      a.phone = updating.phone;
    }
    if (a.choice == 1) adding.address = a.address;
    if (a.choice == 2) adding.phone = a.phone;
    file.keep(adding);
    unsaid = a.made();
    answers.push_back(std::move(a));
  }
  if (file.error()) {
    say_unreadable(file.error());
    return screen::menu;
  }
  bool changing = false;
  for (const change_asked& a : answers) changing = changing || a.made();
  file.change().op = "update";
  file.change().account = updating.acc_no;
  store_error err;
  if (!file.commit(changing, err)) {
    err = apply_answers(updating.acc_no, file.listener_for_the_locked_pass(), answers);
  }
  if (say_how_it_ended(err, changing) && unsaid) say_saved();
  return answers.empty() ? not_found(screen::update) : go_on(screen::update);
}

}  // namespace quendavor
