#include "tally/area_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tally/name_hash.h"
#include "tally/tally.h"

namespace {

// ---- The list's index ------------------------------------------------------

// Many names, many of them alike (prefixes of each other, equal but for the
// last byte, the empty name, long ones), added in a random order many times:
// the list must hold each name once, in the order of first appearance, with
// the sum of its counts, through every growth of the index.
TEST(Index, FindsEveryNameAndKeepsTheOrder) {
  std::mt19937 rng(11);
  std::vector<std::string> names = {"", "A", "AA", "AAAAAAAA", "AAAAAAAAA", "AAAAAAAB", "BAAAAAAA"};
  for (int i = 0; i < 3000; ++i) names.push_back("AREA." + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    names.push_back(std::string(static_cast<std::size_t>(i * 7), 'q') + char('a' + i % 26));
  // Names of every length up to 40 that differ from each other in one byte
  // only, at every place: the lookup must look at each byte.
  for (std::size_t len = 1; len <= 40; ++len) {
    names.push_back(std::string(len, 'm'));
    for (std::size_t at = 0; at < len; ++at) {
      std::string name(len, 'm');
      name[at] = 'n';
      names.push_back(name);
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::uint32_t> sums;
  AreaNode* head = nullptr;
  for (int step = 0; step < 40000; ++step) {
    const std::string& name = names[rng() % names.size()];
    const Count count = static_cast<Count>(rng() % 100);
    if (!sums.count(name)) order.push_back(name);
    sums[name] += static_cast<std::uint32_t>(count);
    head = add_entry(head, name.c_str(), count);
  }
  std::vector<std::string> got_order;
  for (const AreaNode* node = head; node; node = node->next) {
    got_order.push_back(node->entry->get_name());
    EXPECT_EQ(node->entry->get_count(), static_cast<Count>(sums[node->entry->get_name()]))
        << node->entry->get_name();
  }
  EXPECT_EQ(got_order, order);
  EXPECT_EQ(release_list(head, false), static_cast<Count>(order.size()));
}

// ---- Names chosen against the hash ----------------------------------------

// The kind of hash the index once had: each 8-byte word mixed in by
// h = (h ^ w) * odd.  A multiplication by an odd number carries a change of
// the top bit through unchanged, so two such changes cancel, under any seed.
std::uint64_t multiply_xor_hash(const SipKey& key, const char* name, std::size_t len) {
  auto word = [name](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, name + at, sizeof w);
    return w;
  };
  auto mix = [](std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ (h >> 32);
  };
  std::uint64_t h = key.k0 ^ (len * 0x9e3779b97f4a7c15ULL);
  if (len < 8) {
    for (std::size_t k = 0; k < len; ++k) h ^= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
    return mix(h);
  }
  h = (h ^ word(0)) * 0x9fb21c651e98df25ULL;
  h = (h ^ word(len / 2 - 4)) * 0xc2b2ae3d27d4eb4fULL;
  for (std::size_t i = 8; i + 8 < len; i += 8) h = (h ^ word(i)) * 0x9fb21c651e98df25ULL;
  return mix(h ^ word(len - 8));
}

std::uint64_t constant_hash(const SipKey&, const char*, std::size_t) { return 0x5eed; }

// Broken under the key the index starts with, sound under any other.
std::uint64_t broken_first_key(const SipKey& key, const char* name, std::size_t len) {
  const SipKey& first = process_key();
  return key.k0 == first.k0 && key.k1 == first.k1 ? 0x5eed : siphash24(key, name, len);
}

// 16,384 names of 152 bytes that differ only in the top bits of an even
// number of 15 of their 19 words (word 9, which that hash mixes in twice,
// is left alone).
std::vector<std::string> crafted_names() {
  std::vector<std::string> names;
  for (std::uint32_t pick = 0; pick < (1u << 15); ++pick) {
    if (std::popcount(pick) % 2) continue;
    std::string name = "AREA." + std::string(147, 'A');
    for (std::size_t k = 0; k < 15; ++k)
      if (pick >> k & 1) name[8 * (k < 9 ? k : k + 1) + 7] ^= '\x80';
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> plain_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("RU.LINUX." + std::to_string(i * 7919));
  return names;
}

TEST(Index, CraftedNamesDefeatTheMultiplyXorHash) {
  const std::vector<std::string> names = crafted_names();
  ASSERT_EQ(names.size(), 16384u);
  for (const SipKey key : {SipKey{0, 0}, SipKey{0x0123456789abcdefULL, 0}, SipKey{~0ULL, 0}})
    for (const std::string& name : names)
      ASSERT_EQ(multiply_xor_hash(key, name.data(), name.size()),
                multiply_xor_hash(key, names[0].data(), names[0].size()));
}

struct IndexCase {
  const char* label;
  AreaIndex::HashFn hash;  // null: the program's own, through add_entry()
  std::vector<std::string> (*names)();
  unsigned rekeys;  // expected; kMaxRekeys: the hash is beaten, the map takes over
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.label; }

// add_entry() with a count of 1, on an index that hashes with HASH.
AreaNode* add_one(AreaNode* head, AreaIndex::HashFn hash, const std::string& name) {
  if (!hash) return add_entry(head, name.data(), name.size(), 1);
  AreaIndex* index = head ? head->index : new AreaIndex(hash);
  if (AreaEntry* entry = index->find(name.data(), name.size())) {
    entry->add_count(1);
    return head;
  }
  AreaNode* node = new AreaNode;
  node->entry = new AreaEntry(name.data(), name.size(), 1);
  if (head) {
    index->tail->next = node;
  } else {
    head = node;
    head->index = index;
  }
  index->insert(node, name.size());
  return head;
}

class IndexBound : public testing::TestWithParam<IndexCase> {};

// Every name is added twice (the second time an existing name's lookup):
// whatever the hash, each resolves to its own entry in order of arrival,
// no single lookup looks at more than kProbeCap slots, and all of them
// together cost about a tree's depth each, not a walk of the list.
TEST_P(IndexBound, LookupsStayShortWhateverTheHash) {
  const IndexCase& c = GetParam();
  const std::vector<std::string> names = c.names();
  AreaNode* head = nullptr;
  for (int round = 1; round <= 2; ++round)
    for (const std::string& name : names) head = add_one(head, c.hash, name);
  ASSERT_NE(head, nullptr);
  const AreaIndex* index = head->index;
  std::size_t at = 0;
  for (const AreaNode* node = head; node; node = node->next, ++at) {
    ASSERT_LT(at, names.size());
    ASSERT_EQ(node->entry->get_name(), names[at]);
    ASSERT_EQ(node->entry->get_count(), Count{2}) << names[at];
  }
  EXPECT_EQ(at, names.size());

  const bool beaten = c.rekeys == AreaIndex::kMaxRekeys;
  EXPECT_EQ(index->is_ordered(), beaten);
  EXPECT_EQ(index->rekeys(), c.rekeys);
  EXPECT_LE(index->longest_probe(), AreaIndex::kProbeCap);
  const double n = static_cast<double>(names.size());
  const double lookups = 3 * n;  // two finds and one insert per name
  // A good hash: 1.5 slots for a lookup at most half load, and the growths
  // place every name again.  A beaten one: a red-black tree is at most
  // 2 log2(n + 1) deep, and the table before it did at most kMaxRekeys + 1
  // rebuilds, each stopped at its first name that landed kProbeCap slots
  // away.  A walk of the list would cost about n * n / 2.
  const double bound =
      beaten ? lookups * 2 * std::log2(n + 1) + (AreaIndex::kMaxRekeys + 1) * n * AreaIndex::kProbeCap
             : 3 * lookups;
  EXPECT_LE(static_cast<double>(index->probes()), bound);
  EXPECT_EQ(release_list(head, false), static_cast<Count>(names.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, IndexBound,
    testing::Values(
        IndexCase{"own_hash_crafted_names", nullptr, crafted_names, 0},
        IndexCase{"own_hash_plain_names", nullptr, plain_names, 0},
        IndexCase{"broken_first_key_plain_names", broken_first_key, plain_names, 1},
        IndexCase{"multiply_xor_crafted_names", multiply_xor_hash, crafted_names, AreaIndex::kMaxRekeys},
        IndexCase{"constant_hash_plain_names", constant_hash, plain_names, AreaIndex::kMaxRekeys}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.label); });

}  // namespace
