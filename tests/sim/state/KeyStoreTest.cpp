// The machine's key store against a std::map of the same keys, and the room it keeps.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sim/state/KeyStore.h"

namespace test {
namespace {

using Model = std::map<std::string, sim::Bytes>;

void ExpectSame(const sim::KeyStore &store, const Model &model, int step) {
  ASSERT_EQ(store.size(), model.size()) << "step " << step;
  auto m = model.begin();
  for (const auto &[name, bytes] : store) {
    EXPECT_EQ(name, m->first) << "step " << step;
    EXPECT_EQ(bytes, m->second) << "step " << step;
    ++m;
  }
  for (const auto &[name, bytes] : model) {
    const auto found = store.find(name);
    ASSERT_NE(found, store.end()) << name << " at step " << step;
    EXPECT_EQ(found->second, bytes);
  }
}

// Names of four characters (with bytes above 0x7F, which order after every printable one,
// and ones that differ only in their last byte) and of other lengths, which order by their
// bytes first and their length after.
const std::vector<std::string> kNames = {
    "AUPO", "AUPN", "SIPB", "SIP ", "zDBG", "\x80" "AAA", "\xFF\xFF\xFF\xFF", "AAAA",
    "AAA", "AAAAA", "", "B", "SIPBX", "\x01\x02\x03\x04", "aupo"};

// Every way the machine changes its keys (a key written, set, removed, the whole store
// copied in from another), in a long random sequence: the store holds what a map holds, in
// the map's order, after every step.
TEST(KeyStore, HoldsWhatAMapHoldsInItsOrder) {
  std::mt19937 random(23);
  sim::KeyStore store, other;
  Model model, other_model;
  for (int step = 0; step < 4000; ++step) {
    const std::string &name = kNames[random() % kNames.size()];
    const sim::Bytes bytes(random() % 40, static_cast<uint8_t>(step));
    switch (random() % 7) {
      case 0:
      case 1: store[name] = bytes, model[name] = bytes; break;
      case 2: EXPECT_EQ(store.erase(name), model.erase(name)) << "step " << step; break;
      case 3: {
        const bool held = model.count(name) != 0;
        const auto made = store.emplace_hint(store.begin(), name, bytes);
        model.emplace(name, bytes);
        EXPECT_EQ(made->first, name);
        EXPECT_EQ(made->second, model[name]) << (held ? "a held key is left as it was" : "");
        break;
      }
      case 4: {
        // Everything from the first key at or after the name on.
        const auto from = std::lower_bound(store.begin(), store.end(), name,
                                           [](const auto &key, const std::string &n) { return key.first < n; });
        const auto left = store.erase(from, store.end());
        EXPECT_EQ(left, store.end());
        model.erase(model.lower_bound(name), model.end());
        break;
      }
      case 5: other = store, other_model = model; break;
      case 6: store = other, model = other_model; break;
    }
    ExpectSame(store, model, step);
    EXPECT_TRUE(store == sim::KeyStore(store)) << "a copy holds the same keys";
  }
}

TEST(KeyStore, AtAndCountFindOnlyHeldKeys) {
  const sim::KeyStore store = {{"SIPB", {1}}, {"AUPO", {2}}};
  EXPECT_EQ(store.at("AUPO"), sim::Bytes{2});
  EXPECT_EQ(store.count("SIPB"), 1u);
  EXPECT_EQ(store.count("SIP"), 0u);
  EXPECT_THROW(store.at("SIPC"), std::out_of_range);
  EXPECT_NE(store, (sim::KeyStore{{"SIPB", {1}}}));
  EXPECT_NE(store, (sim::KeyStore{{"SIPB", {1}}, {"AUPO", {3}}}));
}

// A key removed, or left over when a smaller store is copied in, lends its room to the next
// key made: boots that start from the same machine and make the same keys (and remove one)
// allocate nothing for them once the first has, and a key made again in the room of one
// just removed takes that room.
TEST(KeyStore, KeysMadeAgainReuseTheRoomOfRemovedOnes) {
  const sim::KeyStore start = {{"SIPB", {0}}};
  sim::KeyStore machine;
  std::set<const uint8_t *> rooms;
  // Memory the C library would hand out again, taken here: a store that freed its keys'
  // room and allocated it again would get other memory.
  std::vector<sim::Bytes> taken;
  for (int boot = 0; boot < 3; ++boot) {
    machine = start;
    for (const size_t size : {8, 16, 24, 32}) taken.emplace_back(size);
    machine["SIPB"].assign(24, 1);
    machine["AUPO"].assign(16, 2);
    machine["HBKP"].assign(32, 3);
    machine.erase("AUPO");
    machine["LSSB"].assign(8, 4);
    std::set<const uint8_t *> now;
    for (const auto &[name, bytes] : machine) now.insert(bytes.data());
    if (boot == 0) rooms = now;
    EXPECT_EQ(now, rooms) << "boot " << boot;
  }

  sim::KeyStore store = {{"AAAA", sim::Bytes(64, 1)}, {"BBBB", {2}}};
  const uint8_t *removed = store.at("AAAA").data();
  store.erase("AAAA");
  store["CCCC"].assign(48, 3);
  EXPECT_EQ(store.at("CCCC").data(), removed);
}

}  // namespace
}  // namespace test
