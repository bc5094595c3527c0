#include "file_store/rewrite_plan.h"

namespace quendavor {

void plan_follower::follow(rewrite_plan* plan) {
  plan_ = plan;
  exact_ = plan_ != nullptr && plan_->exact();
  line_due_ = plan_ != nullptr && plan_->next_line(line_position_, line_);
  records_.due = exact_ && plan_->next_edit(false, records_.next);
  spaces_.due = exact_ && plan_->next_edit(true, spaces_.next);
}

// A position passed over without its edit, or a text not as the edit expects, is a mismatch.
plan_follower::edit_result plan_follower::take(bool white_space, long at, std::string_view held,
                                               std::string& written) {
  pending_edit& pending = white_space ? spaces_ : records_;
  written = held;
  if (!pending.due || at < pending.next.at) return edit_result::none;
  rewrite_plan::edit& e = pending.next;
  if (at >= e.at + e.count || held != e.expected) return edit_result::mismatch;
  written = e.written;
  if (at == e.at + e.count - 1) pending.due = plan_->next_edit(white_space, e);
  return edit_result::taken;
}

}  // namespace quendavor
