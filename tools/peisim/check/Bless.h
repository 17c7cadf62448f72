// The expectations that describe what a run did (`peisim bless`), from the run's record.
#ifndef TOOLS_PEISIM_CHECK_BLESS_H_
#define TOOLS_PEISIM_CHECK_BLESS_H_

#include "tools/peisim/check/Check.h"
#include "tools/peisim/support/Json.h"
#include "tools/peisim/run/Run.h"

namespace peisim {

// The `expect` of a boot that holds for what it did: how it ended, its boot mode and
// length, the CMOS bytes it wrote, the keys, variables and module HOBs after it, the PPIs it
// installed, its power action and patterns. `keep` is the boot's `expect` in the file, whose
// calls and not_calls stay.
Json Observed(const BootRecord &boot, const Json &keep);

struct BlessedBoot {
  Json expect;                     // what bless writes
  std::vector<Failure> no_longer_hold;  // of the expectations the file gave
};

// A boot's `expect` blessed into what the file says (`written`): every expectation of it that
// holds stays as written; one that does not is kept too, unless `update`, when the run's
// value replaces it (or it goes, when bless would write none); then what Observed writes
// that the file does not say is added (a CMOS write over bytes the file already checks is
// not).
//
// @param boot     the boot as it ran, its expectation in boot.expect
// @param index    the boot's place in `boots`, for the failures' paths
// @param written  the boot's `expect` in the file, or an empty object
// @param update   whether expectations that no longer hold take the run's value
// @return the expect to write, and the file's expectations that no longer hold
BlessedBoot BlessBoot(const BootRecord &boot, size_t index, const Json &written, bool update);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_BLESS_H_
