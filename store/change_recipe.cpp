/*
 * Streams each record through its answer to steps.write, and calls save only once reading and the
 * count of answers are settled.
 */
#include "store/change_recipe.h"

namespace quendavor {

store_error apply_answers(int acc_no, const std::vector<record_answer>& answers,
                          std::string_view kept_in, change_steps& steps) {
  auto conflict = [kept_in](const std::string& why) {
    return failed_check("change", std::string(kept_in), why);
  };
  answers_in_turn turn(acc_no, answers);
  account_record record;
  while (steps.next_record(record)) {
    if (!turn.apply(record)) return conflict(turn.why());
    steps.write(record);
  }
  // A failed read also ends the loop; unchecked, it could pass for an account with too few
  // records.
  if (store_error err = steps.error()) return err;
  if (!turn.finish()) return conflict(turn.why());
  if (!turn.changes()) return steps.save(nullptr);
  answers_described described = describe_answers(answers);
  return steps.save(&described);
}

}  // namespace quendavor
