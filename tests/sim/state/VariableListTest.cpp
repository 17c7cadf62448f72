// The machine's variable list: what a std::vector<Variable> holds, in its order, and the
// room of removed variables kept for the next ones made.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sim/state/VariableList.h"

namespace test {
namespace {

bool Same(const sim::Variable &a, const sim::Variable &b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.attributes == b.attributes &&
         a.data == b.data;
}

void ExpectHolds(const sim::VariableList &list, const std::vector<sim::Variable> &want, int step) {
  ASSERT_EQ(list.size(), want.size()) << "step " << step;
  ASSERT_EQ(list.empty(), want.empty()) << "step " << step;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(Same(list[i], want[i])) << "step " << step << ", variable " << i;
  }
}

// A random sequence of appends, removals (one, or every variable of some attributes),
// clears and copies in both directions between two lists, checked against two vectors
// after every step. Names run past the short-string room and data past what earlier
// variables held, so that kept room is both reused and outgrown.
TEST(VariableList, HoldsWhatAVectorHoldsInItsOrder) {
  std::mt19937 random(23);
  sim::VariableList lists[2];
  std::vector<sim::Variable> wants[2];
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int step = 0; step < 3000; ++step) {
    const unsigned side = pick(2);
    sim::VariableList &list = lists[side];
    std::vector<sim::Variable> &want = wants[side];
    switch (pick(10)) {
      case 0: case 1: case 2: case 3: {
        sim::Variable v{std::u16string(1 + pick(20), static_cast<char16_t>(u'A' + pick(26))),
                        {pick(3), 0, 0, {}}, pick(4), sim::Bytes(pick(40), static_cast<uint8_t>(step))};
        if (pick(2)) {
          list.push_back(v);
        } else {
          list.Append(v.name, v.guid, v.attributes).data = v.data;
        }
        want.push_back(v);
        break;
      }
      case 4: case 5:
        if (!want.empty()) {
          const size_t at = pick(static_cast<unsigned>(want.size()));
          const sim::Variable *next = list.erase(list.begin() + at);
          want.erase(want.begin() + static_cast<std::ptrdiff_t>(at));
          EXPECT_EQ(next, list.begin() + at);
        }
        break;
      case 6: {
        const uint32_t attributes = pick(4);
        list.EraseIf([&](const sim::Variable &v) { return v.attributes == attributes; });
        std::erase_if(want, [&](const sim::Variable &v) { return v.attributes == attributes; });
        break;
      }
      case 7: case 8:
        list = lists[1 - side];
        want = wants[1 - side];
        break;
      case 9:
        if (pick(8) == 0) list.clear(), want.clear();
        break;
    }
    ExpectHolds(list, want, step);
    if (HasFatalFailure()) return;
  }
  sim::VariableList copied(lists[0]), moved(std::move(copied));
  ExpectHolds(moved, wants[0], -1);
  EXPECT_TRUE(copied.empty());
}

// Boots that start from the same list and make the same variables again (and remove some
// of them, which moves the rooms along) make every variable in room the first boot made:
// nothing is allocated for them again. The names and data are of one size, so any room
// fits any of them. Memory of those sizes is taken between boots, so that a list that
// freed its room and allocated it anew would get other memory.
TEST(VariableList, VariablesMadeAgainReuseTheRoomOfRemovedOnes) {
  const std::u16string names[] = {u"BootUIPrefixSettingValue", u"RecoveryRoadVariableName", u"ScrubbedAtResumeVariable",
                                  u"MadeAfterTheTwoRemovals!"};
  const sim::VariableList start = {{u"HardwareBootModeSetting!", {}, 7, sim::Bytes(24, 1)}};
  sim::VariableList machine;
  std::set<const void *> rooms;
  std::vector<sim::Bytes> taken;
  for (int boot = 0; boot < 4; ++boot) {
    machine = start;
    std::set<const void *> now;
    auto make = [&](const std::u16string &name, uint32_t attributes) {
      sim::Variable &made = machine.Append(name, {}, attributes);
      made.data.assign(24, static_cast<uint8_t>(attributes));
      now.insert({made.name.data(), made.data.data()});
    };
    make(names[0], 3);
    make(names[1], 7);
    make(names[2], 1);
    machine.erase(machine.begin() + 2);
    machine.EraseIf([](const sim::Variable &v) { return v.attributes == 3; });
    make(names[3], 7);
    for (int i = 0; i < 4; ++i) taken.emplace_back(sizeof(char16_t) * 25), taken.emplace_back(24);
    if (boot == 0) {
      rooms = now;
      continue;
    }
    for (const void *room : now) EXPECT_EQ(rooms.count(room), 1u) << "boot " << boot;
    ASSERT_EQ(machine.size(), 3u);
    EXPECT_EQ(machine[1].name, names[2]);
    EXPECT_EQ(machine[2].name, names[3]);
  }
}

}  // namespace
}  // namespace test
