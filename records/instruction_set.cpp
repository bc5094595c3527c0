/*
 * Detects the processor's widest set once and keeps the set in use in an atomic that starts out as
 * that one.
 */
#include "records/instruction_set.h"

#include <atomic>

namespace quendavor {
namespace {

instruction_set detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // All four are required: a processor with AVX2 but without BMI2 gets the narrower set.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    return instruction_set::avx2;
  }
#endif
  return instruction_set::sse2;
}

std::atomic<instruction_set>& chosen() {
  static std::atomic<instruction_set> set{best_instruction_set()};
  return set;
}

}  // namespace

instruction_set best_instruction_set() {
  static const instruction_set best = detect();
  return best;
}

instruction_set instruction_set_in_use() {
  // Relaxed order is enough, as the value stands alone and publishes no other data.
  return chosen().load(std::memory_order_relaxed);
}

void use_instruction_set(instruction_set set) {
  if (set == instruction_set::avx2 && best_instruction_set() != instruction_set::avx2) return;
  chosen().store(set, std::memory_order_relaxed);
}

const char* name_of(instruction_set set) {
  return set == instruction_set::avx2 ? "AVX2" : "SSE2";
}

}  // namespace quendavor
