// Account enquiry: every account found by number or by name, with the interest it earns.
#include "console/console.h"
#include "console/text_format.h"
#include "operations/interest.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "records/letter_case.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

enum class search { by_number, by_name };

// One row for each account type that earns interest. A row's patterns must suit its
// years_until_paid: with 0 they take the amount and a day, otherwise the amount, month, day and
// year, in that order.
struct interest_rule {
  std::string_view account_type;
  // The time one payment covers, not the time until it: saving has a twelfth of a year, so 1200 at
  // 8 per cent earns 8.00 each month.
  float years;
  int rate;
  int years_until_paid;  // 0: paid monthly, on the day of deposit
  std::string_view by_number;
  std::string_view by_name;
};

constexpr interest_rule interest_rules[] = {
    {"fixed1", 1, 9, 1, "\n\nYou will get P%.2f as interest on %d/%d/%d",
     "\n\nYou will get P.%.2f as interest on %d/%d/%d"},
    {"fixed2", 2, 11, 2, "\n\nYou will get P.%.2f as interest on %d/%d/%d",
     "\n\nYou will get P.%.2f as interest on %d/%d/%d"},
    {"fixed3", 3, 13, 3, "\n\nYou will get P.%.2f as interest on %d/%d/%d",
     "\n\nYou will get P.%.2f as interest on %d/%d/%d"},
    {"saving", 1.0f / 12.0f, 8, 0, "\n\nYou will get P.%.2f as interest on %d of every month",
     "\n\nYou will get P.%.2f as interest on %d of every month"},
};

// Works on the account in adding, which see has just filled. The first row whose type matches, in
// any letter case, is the one used; a type that is neither in the table nor current prints
// nothing.
void print_interest(search how) {
  for (const interest_rule& rule : interest_rules) {
    if (!same_ignoring_case(adding.account_type, rule.account_type)) continue;
    float earned = interest(rule.years, adding.amount, rule.rate);
    std::string_view pattern = how == search::by_number ? rule.by_number : rule.by_name;
    const record_date& paid = adding.deposit_date;
    if (rule.years_until_paid == 0) {
      print(format(pattern, {earned, paid.day}));
    } else {
      // Only the year moves: a fixed3 deposit of 1000 on 3/15/2020 is shown as 390.00 on
      // 3/15/2023.
      print(format(pattern, {earned, paid.month, paid.day, paid.year + rule.years_until_paid}));
    }
    return;
  }
  if (same_ignoring_case(adding.account_type, "current")) print("\n\nYou will get no interest\a\a");
}

void show_account(search how) {
  clear_screen();
  // The two patterns differ in wording but take the same arguments in the same order, so a field
  // added or moved has to change in both and in the list below.
  std::string_view details =
      how == search::by_number
          ? "\nAccount NO.:%d\nName:%s \nDOB:%d/%d/%d \nAge:%d \nAddress:%s \nCitizenship No:%s "
            "\nPhone number:%.0lf \nType Of Account:%s \nAmount deposited:P %.2f \nDate Of "
            "Deposit:%d/%d/%d\n\n"
          : "\nAccount No.:%d\nName:%s \nDOB:%d/%d/%d \nAge:%d \nAddress:%s \nCitizenship No:%s "
            "\nPhone number:%.0lf \nType Of Account:%s \nAmount deposited:$%.2f \nDate Of "
            "Deposit:%d/%d/%d\n\n";
  std::string rooms[4];  // the words as a terminal shows them, where they hold what drives it
  print(format(details,
               {adding.acc_no, shown(adding.name, rooms[0]), adding.dob.month, adding.dob.day,
                adding.dob.year, adding.age, shown(adding.address, rooms[1]),
                shown(adding.citizenship_no, rooms[2]), adding.phone,
                shown(adding.account_type, rooms[3]), adding.amount, adding.deposit_date.month,
                adding.deposit_date.day, adding.deposit_date.year}));
  print_interest(how);
}

}  // namespace

screen see() {
  int choice = 0;
  if (!ask_integer("Do you want to check by\n1.Account no\n2.Name\nEnter your choice:", choice)) {
    return screen::exit;
  }
  if (choice == 1) {
    if (!ask_integer("Enter the account number:", checking.acc_no)) return screen::exit;
  } else if (choice == 2) {
    if (!ask_word("Enter the name:", checking.name, name_limit)) return screen::exit;
  }
  bool found = false;
  // Any other number skips the store altogether and ends in not_found, as a search without a match
  // does.
  if (choice == 1 || choice == 2) {
    // The accounts as they stand once the question is answered.
    store_error cannot;
    std::unique_ptr<record_cursor> matches = choice == 1
                                                 ? store().find_number(checking.acc_no, cannot)
                                                 : store().find_name(checking.name, cannot);
    // A null cursor has no error() to ask, so the reason comes from cannot, and this test must
    // stand before the loop.
    if (!matches) {
      say_unreadable(cannot);
      return screen::menu;
    }
    // Each match overwrites adding, the shared record that show_account and print_interest read,
    // so an account is shown before the next is fetched.
    while (matches->next(adding)) {
      found = true;
      show_account(choice == 1 ? search::by_number : search::by_name);
    }
    // next gives false both at the end and on a failure, and only error() tells them apart. A
    // failure part way goes back to the menu even when some accounts were already shown.
    if (matches->error()) {
      say_unreadable(matches->error());
      return screen::menu;
    }
  }
  return found ? go_on(screen::see) : not_found(screen::see);
}

}  // namespace quendavor
