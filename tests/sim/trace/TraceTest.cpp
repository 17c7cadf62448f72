// The trace as typed events: what a reader gets from each field.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "sim/trace/GuidNames.h"
#include "sim/trace/Trace.h"

namespace {

using sim::operator==;

using sim::EventKind;
using sim::TraceField;

const EFI_GUID kUnnamed = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kTwo[] = {gBootFlagHobGuid, kUnnamed};
const uint8_t kBytes[] = {0x00, 0x7F, 0xFF};

TEST(Trace, BootEndKeepsItsErrorAndTheStateOfTheMachine) {
  sim::MachineState machine;
  machine.cmos[0xAC] = 2;
  machine.keys["SIP "] = {0x10};
  machine.keys["Q\"Q\x01"] = {};
  machine.variables.push_back({u"Caf\u00e9", kUnnamed, 6, {1, 2}});
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  const uint8_t hob_data[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const sim::TraceHob hobs[] = {{gBootFlagHobGuid, hob_data}, {kUnnamed, {}}};
  trace.RecordBootEnd(sim::BootHow::kFault, "crash: \"x\"\n", 0x20, 0xFFFFFFFF, kTwo, hobs, machine);
  const sim::TraceEvent end = trace.back();
  EXPECT_TRUE(end.has(TraceField::kError));
  EXPECT_EQ(end.error(), "crash: \"x\"\n");
  EXPECT_EQ(end.how(), sim::BootHow::kFault);
  ASSERT_NE(trace.boot_end(), nullptr);
  EXPECT_EQ(trace.boot_end()->hob_count(), 2u);
  EXPECT_EQ(trace.boot_end()->hob(0).data.size(), sizeof hob_data);
}

// Every boot starts a trace of its own; the numbering goes on over the run.
TEST(Trace, KeepsTheEventsOfOneBootAndNumbersThemOverTheRun) {
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  trace.Record(EventKind::kEntry);
  trace.Record(EventKind::kEntryReturn, {.status = 0});
  trace.BeginBoot(2, nullptr);
  trace.Record(EventKind::kEntry);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].seq(), 3u);
  EXPECT_EQ(trace[0].boot(), 2u);
  EXPECT_EQ(trace.boot_end(), nullptr);
}

// Events and their bytes are kept in memory reused from boot to boot: a boot's first events
// must survive the trace growing, and an event must show none of what an earlier one left
// in its place.
TEST(Trace, EventsKeepTheirOwnFieldsAsTheTraceGrowsAndIsReused) {
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  constexpr uint32_t kMany = 1000;  // past the first room for events and for their bytes
  for (uint32_t i = 0; i < kMany; ++i) {
    trace.Record(EventKind::kVarSet, {.status = 0x80000007, .numbers = {i, 3}, .data = kBytes, .text = "Name",
                                      .guids = {&kUnnamed, 1}});
  }
  ASSERT_EQ(trace.size(), kMany);
  for (const uint32_t i : {0u, 1u, kMany - 1}) {
    EXPECT_EQ(trace[i].number(0), i);
    EXPECT_EQ(std::vector<uint8_t>(trace[i].data().begin(), trace[i].data().end()),
              std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    EXPECT_EQ(trace[i].name(), "Name");
    ASSERT_NE(trace[i].guid(), nullptr);
    EXPECT_TRUE(*trace[i].guid() == kUnnamed);
  }
  trace.BeginBoot(2, nullptr);
  trace.Record(EventKind::kGetHobList, {.numbers = {}});
  trace.Record(EventKind::kCreateHob, {.numbers = {4}});
  ASSERT_EQ(trace.size(), 2u);
  for (size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].status(), 0u);
    EXPECT_EQ(trace[i].number(1), 0u);
    EXPECT_EQ(trace[i].number(2), 0u);
    EXPECT_TRUE(trace[i].data().empty());
    EXPECT_TRUE(trace[i].name().empty());
    EXPECT_EQ(trace[i].guid(), nullptr);
  }
  EXPECT_EQ(trace[0].number(0), 0u);
  EXPECT_EQ(trace[1].number(0), 4u);
}

// An event's GUIDs, data and text share one piece of room: each must come back whole and
// apart from the others, whatever their sizes, with the GUIDs on their alignment even after
// pieces of odd sizes; and the events without any, between them, show none.
TEST(Trace, EventsKeepTheirGuidsDataAndTextApartInOnePiece) {
  const EFI_GUID kThree[] = {kUnnamed, gBootFlagHobGuid, kUnnamed};
  const uint8_t kData[20] = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    size_t guids, data;
    std::string text;
  };
  const Case kCases[] = {
      {0, 1, ""}, {1, 0, ""}, {0, 0, "odd"}, {1, 3, "Name"}, {3, 7, "x"}, {2, 0, "Boot0001"}, {0, 5, "ab"},
      {3, 1, ""}, {1, 4, ""},  {1, 0, "a"},
  };
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  for (const Case &c : kCases) {
    trace.Record(EventKind::kVarSet, {.status = 0,
                                      .numbers = {static_cast<uint32_t>(c.data)},
                                      .data = {kData, c.data},
                                      .text = c.text,
                                      .guids = {kThree, c.guids}});
    trace.Record(EventKind::kStall, {.numbers = {7}});
  }
  ASSERT_EQ(trace.size(), 2 * std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case &c = kCases[i];
    SCOPED_TRACE(i);
    const sim::TraceEvent event = trace[2 * i];
    ASSERT_EQ(event.guids().size(), c.guids);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event.guids().data()) % alignof(EFI_GUID), 0u);
    for (size_t g = 0; g < c.guids; ++g) EXPECT_TRUE(event.guids()[g] == kThree[g]);
    EXPECT_EQ(event.guid() != nullptr, c.guids != 0);
    EXPECT_EQ(std::vector<uint8_t>(event.data().begin(), event.data().end()),
              std::vector<uint8_t>(kData, kData + c.data));
    EXPECT_EQ(event.name(), c.text);
    const sim::TraceEvent stall = trace[2 * i + 1];
    EXPECT_TRUE(stall.guids().empty());
    EXPECT_EQ(stall.guid(), nullptr);
    EXPECT_TRUE(stall.data().empty());
    EXPECT_TRUE(stall.name().empty());
    EXPECT_EQ(stall.us(), 7u);
  }
}

// A sink sees every event as it is recorded, whole, also while the trace's room grows.
TEST(Trace, SinkSeesEveryEventWholeAsItIsRecorded) {
  sim::Trace trace;
  std::vector<std::string> seen;
  trace.set_sink([&seen](const sim::TraceEvent &event) {
    seen.push_back(std::to_string(event.seq()) + " " + event.ev() + " " + std::to_string(event.number(0)) + " " +
                   std::string(event.name()) + " " + std::to_string(event.data().size()));
  });
  trace.BeginBoot(1, nullptr);
  constexpr uint32_t kMany = 300;  // past the first room for events and for their bytes
  for (uint32_t i = 0; i < kMany; ++i) {
    if (i % 2) {
      trace.Record(EventKind::kStall, {.numbers = {i}});
    } else {
      trace.Record(EventKind::kKeyWrite, {.status = 0, .numbers = {i, 3}, .data = kBytes, .text = {}});
    }
  }
  ASSERT_EQ(seen.size(), kMany);
  EXPECT_EQ(seen[0], "1 key.write 0  3");
  EXPECT_EQ(seen[1], "2 stall 1  0");
  EXPECT_EQ(seen[kMany - 2], "299 key.write 298  3");
  EXPECT_EQ(seen[kMany - 1], "300 stall 299  0");
}

}  // namespace
