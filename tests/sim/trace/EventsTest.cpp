// The events table against what users read: docs/trace.md lists every event once, with the
// fields the table gives it in the table's order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/trace/Events.h"

namespace {

// The `quoted` words of a piece of a Markdown table row.
std::vector<std::string> Quoted(const std::string &text) {
  std::vector<std::string> words;
  for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    words.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return words;
}

bool IsFieldName(const std::string &word) {
  for (size_t i = 0; i <= static_cast<size_t>(sim::TraceField::kStack); ++i) {
    if (word == sim::FieldName(static_cast<sim::TraceField>(i))) return true;
  }
  return false;
}

// Each row of the table of events: the events it names, and the field names its second
// column gives, in order, each once.
std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> DocumentedEvents() {
  std::ifstream file(std::string(PROJECT_DIR) + "/docs/trace.md");
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> rows;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    const std::vector<std::string> events = Quoted(cells[0]);
    if (events.empty() || !sim::EventByName(events[0])) continue;  // another table
    std::vector<std::string> fields;
    for (const std::string &word : Quoted(cells[1])) {
      if (IsFieldName(word) && std::find(fields.begin(), fields.end(), word) == fields.end()) fields.push_back(word);
    }
    rows.emplace_back(events, fields);
  }
  return rows;
}

TEST(Events, TraceDocListsEveryEventOnceWithTheTablesFieldsInOrder) {
  const auto rows = DocumentedEvents();
  ASSERT_FALSE(rows.empty()) << "no table of events in docs/trace.md";
  std::map<std::string, int> listed;
  for (const auto &[events, fields] : rows) {
    // A row of several events gives the fields of all of them, in the table's order.
    std::vector<std::string> want;
    for (const std::string &name : events) {
      ++listed[name];
      const std::optional<sim::EventKind> kind = sim::EventByName(name);
      ASSERT_TRUE(kind) << "docs/trace.md lists " << name << ", which the table has not";
      for (const sim::FieldUse &use : sim::Info(*kind).fields()) {
        const std::string field = sim::FieldName(use.field);
        if (std::find(want.begin(), want.end(), field) == want.end()) want.push_back(field);
      }
    }
    EXPECT_EQ(fields, want) << "the row of " << events[0];
  }
  for (const sim::EventInfo &event : sim::AllEvents()) {
    EXPECT_EQ(listed[event.name], 1) << event.name << " in docs/trace.md";
  }
}

// A name given twice would make the second event unreachable by name.
TEST(Events, EveryNameNamesOneKind) {
  for (size_t i = 0; i < sim::kEventKinds; ++i) {
    const sim::EventKind kind = sim::KindAt(i);
    EXPECT_EQ(sim::EventByName(sim::EventName(kind)), kind);
  }
  EXPECT_EQ(sim::EventByName("cmos.reads"), std::nullopt);
}

}  // namespace
