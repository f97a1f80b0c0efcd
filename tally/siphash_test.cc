#include "tally/siphash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally/name_table.h"
#include "tally/process_key.h"

namespace {

// The published SipHash-2-4 test vectors (64-bit output): key bytes 00 01 ..
// 0f, and for N from 0 to 63 the message of the N bytes 00 01 .. N-1.  The
// one for 15 bytes, a129ca6149be45e5, is the paper's worked example.
constexpr std::uint64_t kVectors[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

TEST(SipHash24, MatchesThePublishedVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  char message[64];
  for (int i = 0; i < 64; ++i) message[i] = static_cast<char>(i);
  for (std::size_t len = 0; len < 64; ++len)
    EXPECT_EQ(siphash24(key, message, len), kVectors[len]) << "message of " << len << " bytes";
}

// Keys are drawn afresh: two draws differ, and neither is the all-zero key
// that a source that read nothing would leave.  The process's key is one.
TEST(ProcessKey, DrawsDifferAndTheProcessHasOne) {
  const SipKey a = draw_key();
  const SipKey b = draw_key();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  for (const SipKey& key : {a, b, process_key()}) EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  EXPECT_EQ(&process_key(), &process_key());
}

// 160 names of one home slot under KEY in a table of up to 512 slots (the
// home is the hash's low bits): more than a probe may pass.
std::vector<std::string> colliding_names(const SipKey& key) {
  std::vector<std::string> names;
  for (int i = 0; names.size() < 160; ++i) {
    const std::string name = "AREA." + std::to_string(i);
    if ((siphash24(key, name.data(), name.size()) & 511) == 0) names.push_back(name);
  }
  return names;
}

struct Probes {
  std::size_t longest;
  unsigned rekeys;
};

Probes insert_all(const std::vector<std::string>& names) {
  NameTable table;
  NameTable::Value next = 1;
  for (const std::string& name : names)
    table.find_or_insert(name.data(), name.size(), [&] { return NameTable::Entry{name.data(), next++}; });
  return {table.longest_probe(), table.rekeys()};
}

// The table hashes with the process's key: names made to collide under it
// collide there (the table rekeys), and names made to collide under a key
// fixed in advance, as a writer of the log could make them, do not.
TEST(ProcessKey, IsTheKeyOfTheTablesHash) {
  const Probes under_process_key = insert_all(colliding_names(process_key()));
  EXPECT_GE(under_process_key.rekeys, 1u);
  for (const SipKey& fixed : {SipKey{0, 0}, SipKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}}) {
    const Probes under_fixed = insert_all(colliding_names(fixed));
    EXPECT_EQ(under_fixed.rekeys, 0u) << "key " << fixed.k0 << " " << fixed.k1;
    EXPECT_LT(under_fixed.longest, NameTable::kProbeCap) << "key " << fixed.k0 << " " << fixed.k1;
  }
}

// A name's hash had beforehand under the process's key (on a reader
// thread) finds it while the table is under that key, and is not used once
// the table has rekeyed: names made to collide under it are all found
// through it after the rekey they caused, and are not entered twice.
TEST(ProcessKey, HashesHadBeforehandServeUntilTheTableRekeys) {
  const std::vector<std::string> names = colliding_names(process_key());
  NameTable table;
  NameTable::Value next = 1;
  for (const std::string& name : names) {
    const NameTable::Ahead ahead =
        table.look_ahead(name.data(), name.size(), NameTable::process_hash(name.data(), name.size()));
    table.find_or_insert(name.data(), name.size(), ahead, [&] {
      return NameTable::Entry{name.data(), next++};
    });
  }
  ASSERT_GE(table.rekeys(), 1u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const NameTable::Ahead ahead =
        table.look_ahead(name.data(), name.size(), NameTable::process_hash(name.data(), name.size()));
    EXPECT_EQ(table.find(name.data(), name.size(), ahead), i + 1) << name;
  }
}

}  // namespace
