// The interest an account earns, by its account type.
#pragma once

namespace quendavor {

// rate x years x principal / 100, evaluated in that order in double precision and rounded to
// single precision at the end; rate is in per cent.
float interest(float years, float principal, int rate);

}  // namespace quendavor
