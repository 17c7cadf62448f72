// peisim powercut: the scenario run with power lost at every persistent write of every
// boot (each CMOS write, controller key write and write or delete of a non-volatile
// variable, in the order the trace shows them): just before it and just after it, and for
// a CMOS write of several bytes after each byte. The machine then boots on from what
// persisted through the scenario's remaining boots and as many more as it takes to
// settle, and every chain of boots is checked against the properties below.
#ifndef TOOLS_PEISIM_EXPLORE_POWERCUT_H_
#define TOOLS_PEISIM_EXPLORE_POWERCUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/boot/BootPlan.h"
#include "sim/machine/ModuleImage.h"
#include "tools/peisim/batch/Shard.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/run/Booter.h"

namespace peisim::explore {

// The most boots after the scenario's own that a chain may take to settle.
constexpr unsigned kMostSettlingBoots = 10;

enum class Property {
  kNoFault,          // no boot ends in a module fault
  kCountedRequest,   // a counted request gives at most two recovery or flash-update boots in a row
  kByteMap,          // the key copy matches its mark, the boot code is one of the module's
};
constexpr Property kProperties[] = {Property::kNoFault, Property::kCountedRequest, Property::kByteMap};
const char *PropertyText(Property property);
const char *PropertyName(Property property);

// One persistent write of the plain run.
struct PersistentWrite {
  size_t boot = 0;      // index into the boots
  uint32_t number = 0;  // from 1 within its boot, as sim::PowerCut counts them
  uint32_t bytes = 1;   // bytes that can persist one by one (CMOS); 1 for a write made whole
  std::string what;     // "cmos.write 0xAF = 00", "key.write \"SPDO\" = 01"
};

// Appends the persistent writes of boot number `boot` (from 0) of a run, in order.
void AddPersistentWrites(const BootRecord &run, size_t boot, std::vector<PersistentWrite> &writes);

struct CutPoint {
  size_t write = 0;  // index into the writes
  sim::PowerCut cut;
  std::string when;  // "before", "after byte 1", "after"
};

// Before and after every write, and after each byte but the last of a CMOS write.
std::vector<CutPoint> CutPoints(const std::vector<PersistentWrite> &writes);

struct Breach {
  Property property;
  std::string detail;
};

struct ChainResult {
  std::vector<Breach> breaches;
  std::vector<Json> outcomes;  // each boot of the chain, as BootFacts::ToJson gives it
  unsigned boots = 0;     // in the chain, the scenario's and the settling ones
  bool settled = false;   // a boot left the machine as it found it
};

struct PowercutResult {
  std::string name;
  unsigned scenario_boots = 0;
  std::vector<PersistentWrite> writes;
  ChainResult plain;                 // the run without a cut
  std::vector<CutPoint> cuts;
  std::vector<ChainResult> results;  // of each cut point
  bool broken() const;
};

struct PowercutOptions {
  unsigned workers = 0;
  bool progress = true;
  // The cut points booted: those of the shard, counting this scenario's cut points from
  // first_cut (the cut points of the scenarios before it), so that several scenarios'
  // cut points are dealt out as one list. A cut point not booted keeps an empty result.
  batch::Shard shard;
  uint64_t first_cut = 0;
};

PowercutResult Powercut(const std::string &name, const Scenario &scenario, sim::ModuleImage *image,
                        const PowercutOptions &options);

// What a merge needs of a run that booted the cut points of `options`: the writes, the run
// without a cut and each booted cut point's chain.
Json SavedPowercut(const PowercutResult &result, const PowercutOptions &options);
// Adds the chains of `saved` to `result`; the first call (`loaded` empty) also fills in the
// writes, the cut points and the run without a cut. `loaded` marks the cut points that
// have their chain. Throws std::invalid_argument for a chain of no cut point or one loaded
// before.
void LoadSavedPowercut(const Json &saved, PowercutResult &result, std::vector<bool> &loaded);

// Every cut point, grouped by what it breaks, the writes named; for each break, what the
// boots of its first cut point's chain did; the verdicts coloured when `colour`.
std::string PowercutReport(const PowercutResult &result, bool colour);

// The scenario document of cut point `cut`, for `peisim run`: `document` (the scenario as
// its file writes it) with the cut in its boot's power_cut, and the settling boots its
// chain ran after the scenario's own; the scenario's expect, which holds without the cut,
// left out.
Json CutDocument(const Json &document, const PowercutResult &result, size_t cut);

// "boot 3 write 4 after", "boot 3 write 5 after byte 2": a cut point in a file name.
std::string CutName(const PowercutResult &result, size_t cut);
// The same for scripts: every write and every cut point with what it breaks.
Json PowercutJson(const PowercutResult &result);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_POWERCUT_H_
