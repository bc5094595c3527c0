// The three ways the operations use record.dat: a scan reads it as it stood when it was opened
// (record_scan.h); an append adds one line at its end (record_append.h); a rewrite writes every
// record to a new copy and puts it in place of record.dat in one rename (record_rewrite.h). No
// lock is held while the program waits for the clerk.
#pragma once

#include "file_store/new_copy.h"
#include "file_store/record_append.h"
#include "file_store/record_opening.h"
#include "file_store/record_rewrite.h"
#include "file_store/record_scan.h"
