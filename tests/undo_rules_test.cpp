// What an undo may reverse, whatever keeps the journal: a table of changes as a journal holds
// them, with the undos of each, and what the rules say of an undo of change 5.
#include "journal/undo_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace quendavor::testing {
namespace {

// Undos as a journal holds them: each change's last undo that took effect.
class undos_held : public undo_ledger {
 public:
  undos_held(std::map<long, long> last, bool too_many = false, bool fails = false)
      : last_(std::move(last)), too_many_(too_many), fails_(fails) {}
  store_error last_undo(long seq, long& undo) override {
    ++asked_;
    if (fails_) return failed_check("read", "the journal", "it went away");
    auto it = last_.find(seq);
    undo = it == last_.end() ? 0 : it->second;
    return {};
  }
  bool too_many() const override { return too_many_; }
  int asked_ = 0;

 private:
  std::map<long, long> last_;
  bool too_many_, fails_;
};

// A refusal as a test reads it: its step, what it names, and why.
std::string said(const store_error& err) {
  return err ? std::string(err.step) + " " + err.path + ": " + err.why : "";
}

// Undos of undos, n deep: 5 undone by 6, 6 by 7, and so on.
std::map<long, long> chain_of(long n) {
  std::map<long, long> last;
  for (long at = 5; at < 5 + n; ++at) last[at] = at + 1;
  return last;
}

TEST(UndoRulesTest, EachChangeThatCannotBeUndoneIsToldWhy) {
  const undo_candidate deposit{.found = true, .kind = entry_op::deposit};
  struct rule_case {
    const char* name;
    undo_candidate change;
    std::map<long, long> undos;
    bool too_many;
    std::string said;
  };
  const rule_case cases[] = {
      {"a deposit never undone", deposit, {}, false, ""},
      {"no such change", {}, {}, false, "there is no change 5 in the journal"},
      {"a line that is no entry",
       {.found = true, .is_entry = false, .kind = entry_op::unknown},
       {},
       false,
       "change 5 is no journal entry; quendavor-journal verify tells more"},
      {"a not-applied marker",
       {.found = true, .kind = entry_op::not_applied},
       {},
       false,
       "change 5 is a marker, which cannot be undone"},
      {"an outside-change marker",
       {.found = true, .kind = entry_op::outside_change},
       {},
       false,
       "change 5 is a marker, which cannot be undone"},
      {"a reformat",
       {.found = true, .kind = entry_op::reformat},
       {},
       false,
       "change 5 is a reformat, which cannot be undone"},
      {"a change never committed",
       {.found = true, .kind = entry_op::open, .never_committed = true},
       {},
       false,
       "change 5 was never committed; there is nothing to undo"},
      {"undone once", deposit, chain_of(1), false, "change 5 was undone already, by change 6"},
      {"its undo undone", deposit, chain_of(2), false, ""},
      {"undone, its undo undone, that undone", deposit, chain_of(3), false,
       "change 5 was undone already, by change 6"},
      // The undo named is the last of the change's own, not the last of the chain.
      {"undone again after its first undo was undone",
       deposit,
       {{5, 8}, {6, 7}},
       false,
       "change 5 was undone already, by change 8"},
      {"an undo undone",
       {.found = true, .kind = entry_op::undo},
       chain_of(1),
       false,
       "change 5 was undone already, by change 6"},
      {"more undos than the reading kept",
       deposit,
       {},
       true,
       "change 5 has more undos than an undo follows"},
      {"undos of undos as deep as an undo follows", deposit, chain_of(most_undos), false, ""},
      {"undos of undos deeper than an undo follows", deposit, chain_of(most_undos + 1), false,
       "change 5 has more undos than an undo follows"},
  };
  for (const rule_case& c : cases) {
    undos_held undos(c.undos, c.too_many);
    store_error err;
    EXPECT_EQ(cannot_undo(5, c.change, undos, err), c.said) << c.name;
    EXPECT_FALSE(err) << c.name;
  }
}

TEST(UndoRulesTest, AJournalThatCannotBeReadStopsTheRulesWithItsError) {
  undos_held undos({}, false, true);
  store_error err;
  EXPECT_EQ(cannot_undo(5, {.found = true, .kind = entry_op::remove}, undos, err), "");
  EXPECT_EQ(said(err), "read the journal: it went away");
  EXPECT_EQ(undos.asked_, 1);
}

TEST(UndoRulesTest, ARefusalNamesTheChangeAndWhatTheClerkCanDo) {
  EXPECT_EQ(said(undo_refused_in_use(5, 102)),
            "undo change 5: account 102 is in use again; a removed account is put back "
            "only under a number no record has");
  EXPECT_EQ(said(undo_refused_changed_since(5, 102)),
            "undo change 5: account 102 is no longer as change 5 left it; undo the later "
            "changes first");
  EXPECT_EQ(said(undo_refused_unverified(5, "journal.jsonl:3", "a blank line between entries")),
            "undo change 5: the journal does not verify (journal.jsonl:3: a blank line "
            "between entries); quendavor-journal verify tells more");
}

}  // namespace
}  // namespace quendavor::testing
