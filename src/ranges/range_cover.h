// The ranges of a reader that hands out only those with data, with the
// gaps between them handed out too, as ranges of the empty location: each
// family's ranges then follow one another from its first address to its
// last, IPv4 first, as the walk of two files side by side takes them.
#pragma once

#include "address/address.h"
#include "location/location.h"

namespace ipconv {

struct RangeCover {
  bool ipv6 = false;  // the file holds IPv6: its space follows IPv4's
  Family family = Family::kIpv4;
  Uint128 next = 0;   // the first address of `family` not handed out
  bool done = false;  // every range handed out
  bool held = false;  // `ahead` read, not yet handed out
  LocationRange ahead;
};

// What `read` gives: a range with data, the end, or a failure.
enum class CoverRead { kRange, kEnd, kFailed };

// The next range or gap into `*out` (a gap has the empty location); false
// at the end, or when `read` fails. `read(LocationRange*)` gives the
// reader's ranges with data, IPv4 then IPv6, each family in address order,
// none overlapping; its texts must stay valid until the range is handed
// out, which may be one call later.
template <typename Read>
bool range_cover_next(RangeCover* c, Read&& read, LocationRange* out) {
  if (c->done) return false;
  if (!c->held) {
    const CoverRead got = read(&c->ahead);
    if (got == CoverRead::kFailed) return false;
    c->held = got == CoverRead::kRange;
  }
  if (c->held && c->ahead.family == c->family && c->ahead.start == c->next) {
    *out = c->ahead;
    c->held = false;
  } else {
    // A gap: up to the range read ahead, or to the end of the family.
    const bool before = c->held && c->ahead.family == c->family;
    *out = LocationRange{c->family, c->next,
                         before ? c->ahead.start - 1 : family_max(c->family), {}};
  }
  if (out->end != family_max(c->family)) {
    c->next = out->end + 1;
  } else if (c->family == Family::kIpv4 && c->ipv6) {
    c->family = Family::kIpv6;
    c->next = 0;
  } else {
    c->done = true;
  }
  return true;
}

}  // namespace ipconv
