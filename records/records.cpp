/*
 * Defines mutable namespace-scope state, whose values persist between calls until overwritten.
 */
#include "records/records.h"

namespace quendavor {

account_record adding;
account_record checking;
account_record updating;
account_record trans;
account_record remittance;
int exits = 0;

}  // namespace quendavor
