// Which vector instructions the fast line reader uses: AVX2 with BMI2 where the processor has
// them, SSE2 otherwise, chosen once at run time. A test can force the narrower set, so both
// are tried on a machine that has the wider one.
#pragma once

namespace quendavor {

enum class instruction_set {
  sse2,  // every x86-64 processor (elsewhere: plain code)
  avx2,  // AVX2, BMI1, BMI2 and POPCNT
};

// The widest set this processor runs.
instruction_set best_instruction_set();

// The set the readers made from now on use: best_instruction_set() unless a test forced
// another. Forcing a set this processor lacks is ignored.
instruction_set instruction_set_in_use();
void use_instruction_set(instruction_set set);

// A set's name, for messages and test names.
const char* name_of(instruction_set set);

}  // namespace quendavor
