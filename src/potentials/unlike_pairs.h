// The unlike pairs of combination-rule mode, derived from the like pairs by
// the combination rules.
#pragma once

#include "core/globe.h"

namespace tarnel {

// Re-derives every unlike pair (j, l), j < l, from the current like pairs
// and mirrors it into (l, j), for all npara types. The fit calls this after
// every update; the diagonal is left as it is.
void refresh_unlike_pairs(Globe& g);

// The derivation made when the parameter table is read: the same as
// refresh_unlike_pairs, but each like pair j is first passed through the
// rules itself, just before the pairs (j, l > j). A like pair comes back
// from the rules equal up to the last bits, and those bits are part of
// every later result, so the table's values are the rule's, not the file's.
// (j, l) thus sees like pair j after its pass and like pair l before it.
void derive_pairs_from_table(Globe& g);

}  // namespace tarnel
