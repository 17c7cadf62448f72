// The partial events of docs/scenario.schema.json are the events table's: a field added to an
// event, or an event added, shows in the schema editors check scenario files against.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/support/ReadableJson.h"

namespace {

TEST(Schema, PartialEventsAreTheEventsTables) {
  std::ifstream file(std::string(PEISIM_SCENARIOS_DIR) + "/../docs/scenario.schema.json");
  std::stringstream text;
  text << file.rdbuf();
  const peisim::Json schema = peisim::Json::parse(text.str());
  const peisim::Json made = peisim::PartialEventSchema();
  EXPECT_EQ(schema["$defs"]["partial_event"], made) << "$defs.partial_event should be:\n" << peisim::ReadableJson(made);
}

}  // namespace
