#include "tally/name_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hostile_names.h"

namespace {

// Names of every length up to 40 that differ from each other in one byte
// only, at every place, and the empty name: the comparison must look at
// each byte, the cache must tell them apart.
TEST(NameBytes, SameOnlyWhenEveryByteIs) {
  for (std::size_t len = 0; len <= 40; ++len) {
    const std::string a(len, 'm');
    EXPECT_TRUE(same_name_bytes(a.data(), std::string(a).data(), len)) << len;
    for (std::size_t at = 0; at < len; ++at) {
      std::string b = a;
      b[at] = 'n';
      EXPECT_FALSE(same_name_bytes(a.data(), b.data(), len)) << len << " " << at;
    }
  }
}

// The same names through the table: each keeps its own value, looked up
// from the table and again from its cache (names that differ only between
// their first and last word share a cache entry), through copies of the
// bytes; names one byte away from all of them are not found.
TEST(NameTable, NamesOneByteApartKeepTheirOwnValues) {
  std::vector<std::string> names;
  for (std::size_t len = 0; len <= 40; ++len) {
    names.emplace_back(len, 'm');
    for (std::size_t at = 0; at < len; ++at) {
      names.emplace_back(len, 'm');
      names.back()[at] = 'n';
    }
  }
  NameTable table;
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(table.find_or_insert(names[i].data(), names[i].size(),
                                   [&] {
                                     return NameTable::Entry{names[i].data(), i + 1};
                                   }),
              i + 1);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string copy = names[i];
      EXPECT_EQ(table.find(copy.data(), copy.size()), i + 1) << names[i];
      std::string away = copy;
      if (!away.empty()) {
        away[away.size() / 2] = 'o';
        EXPECT_EQ(table.find(away.data(), away.size()), 0u) << away;
      }
    }
}

// Four names that meet in one cache set, of each kind the cache holds
// (shorter than 4, 8 and 16 bytes, and longer): the set holds the two
// latest together, which are found again without a look at the table; a
// third moves the older out, and is found in the table; the fourth, never
// entered, is not found; every name keeps its own value.
TEST(NameTable, NamesThatMeetInTheCacheAreAllFound) {
  for (const std::string prefix : {"", "A.", "AREA.", "AREA.WITH.A.LONG.NAME."}) {
    SCOPED_TRACE("names " + prefix + "N");
    std::vector<std::vector<std::string>> by_set(NameTable::kCacheSets);
    std::vector<std::string> meet;
    for (int i = 0; meet.empty(); ++i) {
      const std::string name = prefix + std::to_string(i);
      std::vector<std::string>& set = by_set[NameTable::cache_set(name.data(), name.size())];
      set.push_back(name);
      if (set.size() == 4) meet = set;
    }
    NameTable table;
    for (std::size_t i = 0; i < 3; ++i)
      ASSERT_EQ(table.find_or_insert(meet[i].data(), meet[i].size(),
                                     [&] {
                                       return NameTable::Entry{meet[i].data(), i + 1};
                                     }),
                i + 1);
    // Finds NAME (a copy of it) and says how many slots that looked at.
    auto probes_to_find = [&](const std::string& name, NameTable::Value value) {
      const std::string copy = name;
      const std::uint64_t before = table.probes();
      EXPECT_EQ(table.find(copy.data(), copy.size()), value) << name;
      return table.probes() - before;
    };
    EXPECT_EQ(probes_to_find(meet[2], 3), 0u);
    EXPECT_EQ(probes_to_find(meet[1], 2), 0u);
    EXPECT_GE(probes_to_find(meet[0], 1), 1u);
    EXPECT_EQ(probes_to_find(meet[0], 1), 0u);
    EXPECT_EQ(probes_to_find(meet[2], 3), 0u);
    EXPECT_GE(probes_to_find(meet[1], 2), 1u);
    EXPECT_GE(probes_to_find(meet[3], 0), 1u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(probes_to_find(meet[i], i + 1) > 0, i == 2) << meet[i];
  }
}

// Groups of names that a slot must tell apart: of the lengths around what
// a slot holds whole (kHeldBytes) and around the part of a longer name it
// holds (kHeadBytes), up to a whole piece; names alike but for their last
// byte or for bytes past the slot's part; high bytes; zero bytes that look
// like a slot's padding; the empty name.
struct SlotCase {
  const char* label;
  std::vector<std::string> names;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.label; }

std::string pattern(std::size_t len, char first) {
  std::string name(len, ' ');
  for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return name;
}

std::vector<std::string> lengths_around_the_slot() {
  std::vector<std::string> names;
  for (const std::size_t len :
       {std::size_t{0}, std::size_t{1}, NameTable::kHeadBytes - 1, NameTable::kHeadBytes,
        NameTable::kHeadBytes + 1, NameTable::kHeldBytes - 1, NameTable::kHeldBytes,
        NameTable::kHeldBytes + 1, NameTable::kHeldBytes + 2, std::size_t{510}}) {
    names.push_back(pattern(len, 'A'));
    if (len == 0) continue;
    names.push_back(pattern(len, 'A'));
    names.back().back() ^= 1;  // the last byte only
    if (len == 1) continue;
    names.push_back(pattern(len, 'A'));
    names.back().front() ^= 1;  // the first byte only
  }
  return names;
}

std::vector<std::string> alike_past_the_slot() {
  std::vector<std::string> names;
  const std::string head = pattern(NameTable::kHeldBytes + 10, 'a');
  for (std::size_t at = NameTable::kHeadBytes; at < head.size(); ++at) {
    names.push_back(head);
    names.back()[at] = '#';
  }
  names.push_back(head);
  names.push_back(head + "x");
  names.push_back(head.substr(0, NameTable::kHeldBytes + 1));
  return names;
}

std::vector<std::string> high_and_zero_bytes() {
  return {"\x80",
          "\xff",
          "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
          "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe",
          "\xe9t\xe9.\xc3\xa9",
          std::string("A"),
          std::string("A\0", 2),
          std::string("A\0\0", 3),
          std::string(NameTable::kHeldBytes, '\0'),
          std::string(NameTable::kHeldBytes - 1, '\0'),
          std::string(NameTable::kHeldBytes + 1, '\0'),
          std::string("\0A", 2),
          std::string(""),
          std::string(NameTable::kHeadBytes, 'Z') + std::string(10, '\0'),
          std::string(NameTable::kHeadBytes, 'Z') + std::string(10, '\0') + "Z"};
}

class SlotNames : public testing::TestWithParam<SlotCase> {};

// Each name keeps its own value, found through a copy of its bytes from
// the cache and, after clear() has emptied it, from the table; names held
// whole by their slot are found even once their owner's bytes have
// changed, as the slot alone confirms them.
TEST_P(SlotNames, EachKeepsItsOwnValue) {
  const std::vector<std::string>& names = GetParam().names;
  NameTable table;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> owned = names;
    for (std::size_t i = 0; i < owned.size(); ++i)
      ASSERT_EQ(table.find_or_insert(owned[i].data(), owned[i].size(),
                                     [&] {
                                       return NameTable::Entry{owned[i].data(), i + 1};
                                     }),
                i + 1)
          << i;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string copy = names[i];
        EXPECT_EQ(table.find(copy.data(), copy.size()), i + 1) << "pass " << pass << ", name " << i;
        EXPECT_EQ(table.find((copy + "?").data(), copy.size() + 1), 0u) << i;
      }
    for (std::size_t i = 0; i < owned.size(); ++i)
      if (owned[i].size() <= NameTable::kHeldBytes) owned[i].assign(owned[i].size(), '?');
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() > NameTable::kHeldBytes) continue;
      EXPECT_EQ(table.find(names[i].data(), names[i].size()), i + 1) << i;
    }
    table.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, SlotNames,
                         testing::Values(SlotCase{"lengths_around_the_slot", lengths_around_the_slot()},
                                         SlotCase{"alike_past_the_slot", alike_past_the_slot()},
                                         SlotCase{"high_and_zero_bytes", high_and_zero_bytes()}),
                         [](const testing::TestParamInfo<SlotCase>& info) {
                           return std::string(info.param.label);
                         });

// A lookup begun ahead stays right whatever came between it and its end:
// growths of the table and, under a hash that fails on the first key, the
// rekey that moves every name.  Names of both kinds of slot, each new when
// its lookup began, and entered once.
TEST(NameTable, LookupsBegunAheadSurviveGrowthAndRekeys) {
  for (const NameTable::HashFn hash : {NameTable::HashFn{nullptr}, NameTable::HashFn{broken_first_key}}) {
    SCOPED_TRACE(hash ? "broken first key" : "own hash");
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i)
      names.push_back((i % 2 ? "LONG.AREA.NAME.PAST.ITS.SLOT." : "A.") + std::to_string(i));
    NameTable table(hash);
    std::vector<NameTable::Ahead> ahead;
    for (const std::string& name : names) ahead.push_back(table.look_ahead(name.data(), name.size()));
    std::size_t made = 0;
    for (int round = 0; round < 2; ++round)
      for (std::size_t i = 0; i < names.size(); ++i) {
        const NameTable::Value got = table.find_or_insert(names[i].data(), names[i].size(), ahead[i], [&] {
          ++made;
          return NameTable::Entry{names[i].data(), i + 1};
        });
        ASSERT_EQ(got, i + 1) << names[i];
      }
    EXPECT_EQ(made, names.size());
    EXPECT_EQ(table.rekeys(), hash ? 1u : 0u);
    for (std::size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(table.find(names[i].data(), names[i].size()), i + 1);
  }
}

struct TableCase {
  const char* label;
  NameTable::HashFn hash;  // null: the table's own
  std::vector<std::string> (*names)();
  unsigned rekeys;  // expected; kMaxRekeys: the hash is beaten, the map takes over
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.label; }

class TableBound : public testing::TestWithParam<TableCase> {};

// Every name is looked up twice (the second time an existing name's):
// whatever the hash, each resolves to its own value, a name entered is
// made once, no single lookup looks at more than kProbeCap slots, and all
// of them together cost about a tree's depth each, not a walk of the names.
// The rekeys expected show each case's names meet under its hash, whatever
// the key: the crafted ones beat the multiply-xor hash under every new key.
TEST_P(TableBound, LookupsStayShortWhateverTheHash) {
  const TableCase& c = GetParam();
  const std::vector<std::string> names = c.names();
  NameTable table(c.hash);
  std::size_t made = 0;
  for (int round = 1; round <= 2; ++round)
    for (std::size_t i = 0; i < names.size(); ++i) {
      const NameTable::Value got = table.find_or_insert(names[i].data(), names[i].size(), [&] {
        ++made;
        return NameTable::Entry{names[i].data(), i + 1};
      });
      ASSERT_EQ(got, i + 1) << "round " << round << ": " << names[i];
    }
  EXPECT_EQ(made, names.size());

  const bool beaten = c.rekeys == NameTable::kMaxRekeys;
  EXPECT_EQ(table.is_ordered(), beaten);
  EXPECT_EQ(table.rekeys(), c.rekeys);
  EXPECT_LE(table.longest_probe(), NameTable::kProbeCap);
  const double n = static_cast<double>(names.size());
  const double lookups = 3 * n;  // two lookups and one insert per name
  // A good hash: 1.5 slots for a lookup at most half load, and the growths
  // place every name again.  A beaten one: a red-black tree is at most
  // 2 log2(n + 1) deep, and the table before it did at most kMaxRekeys + 1
  // rebuilds, each stopped at its first name that landed kProbeCap slots
  // away.  A walk of the names would cost about n * n / 2.
  const double bound =
      beaten ? lookups * 2 * std::log2(n + 1) + (NameTable::kMaxRekeys + 1) * n * NameTable::kProbeCap
             : 3 * lookups;
  EXPECT_LE(static_cast<double>(table.probes()), bound);

  // Names one byte longer than those held are not there, nor entered by find.
  for (const std::string& name : names) {
    const std::string other = name + "x";
    ASSERT_EQ(table.find(other.data(), other.size()), 0u) << other;
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(table.find(names[i].data(), names[i].size()), i + 1) << names[i];
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, TableBound,
    testing::Values(
        TableCase{"own_hash_crafted_names", nullptr, crafted_names, 0},
        TableCase{"own_hash_plain_names", nullptr, plain_names, 0},
        TableCase{"broken_first_key_plain_names", broken_first_key, plain_names, 1},
        TableCase{"multiply_xor_crafted_names", multiply_xor_hash, crafted_names, NameTable::kMaxRekeys},
        TableCase{"constant_hash_plain_names", constant_hash, plain_names, NameTable::kMaxRekeys}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.label); });

// A name whose maker declines stays out, and is offered again; a table
// cleared after its hash was beaten is as new, in either form.
TEST(NameTable, DeclinedNamesStayOutAndClearStartsAfresh) {
  for (const NameTable::HashFn hash : {NameTable::HashFn{nullptr}, NameTable::HashFn{constant_hash}}) {
    SCOPED_TRACE(hash ? "constant hash" : "own hash");
    const std::vector<std::string> names = plain_names();
    NameTable table(hash);
    for (int round = 1; round <= 2; ++round) {
      // Each name twice: a declined one is offered again, a kept one not.
      for (int pass = 1; pass <= 2; ++pass)
        for (std::size_t i = 0; i < names.size(); ++i) {
          const bool keep = i % 3 != 0;
          std::size_t asked = 0;
          const NameTable::Value got = table.find_or_insert(names[i].data(), names[i].size(), [&] {
            ++asked;
            return keep ? NameTable::Entry{names[i].data(), i + 1} : NameTable::Entry{};
          });
          ASSERT_EQ(got, keep ? i + 1 : 0u) << names[i];
          ASSERT_EQ(asked, keep && pass == 2 ? 0u : 1u) << names[i];
        }
      for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(table.find(names[i].data(), names[i].size()), i % 3 ? i + 1 : 0u) << names[i];
      EXPECT_EQ(table.is_ordered(), hash != nullptr);
      table.clear();
      EXPECT_FALSE(table.is_ordered());
      EXPECT_EQ(table.rekeys(), 0u);
      for (const std::string& name : names) ASSERT_EQ(table.find(name.data(), name.size()), 0u) << name;
    }
  }
}

}  // namespace
