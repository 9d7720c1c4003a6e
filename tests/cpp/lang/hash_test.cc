/*
 * Checks hex digests of UTF-8 text, checks that a copied Sha256 carries on apart from its source,
 * and checks that uuid4 yields distinct version-4 UUID text.
 */
#include "lang/hash.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <utility>

namespace kestrun::lang {
namespace {

TEST(Hash, DigestsOfUtf8Text) {
  struct Case {
    const char* text;
    const char* sha256;
    const char* md5;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"héllo wörld", "a1003f7d04a4115711d0b48a2eaf1359ce565d2d2a6fd65098dfcffadeeef59f",
       "ed0c22cc110ede12327851863c078138"},
      {"日本語 ✓", "82efc577ff540f650c66470f0e788cccfa601d56f1e5350f7078aaa0398f05d3",
       "777260f328b03503fcf2abe581058778"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.text), c.sha256);
    EXPECT_EQ(md5_hex(c.text), c.md5);
  }
}

// As hashlib's copy(): each digest goes on from the shared start without touching the other,
// and one moved into another's place goes on as itself.
TEST(Hash, CopiedDigestGoesOnOnItsOwn) {
  Sha256 original;
  original.update("héllo ");
  // The copy shares only the bytes fed so far; later updates to either object stay separate.
  Sha256 copy(original);
  copy.update("wörld");
  original.update("there");
  EXPECT_EQ(original.hex_digest(), sha256_hex("héllo there"));
  Sha256 kept;
  kept.update("dropped");
  // Move assignment discards what kept had absorbed, and kept carries on from the state copy had.
  kept = std::move(copy);
  EXPECT_EQ(kept.hex_digest(), sha256_hex("héllo wörld"));
}

TEST(Hash, Uuid4IsRandomVersion4Text) {
  // The literal 4 is the version digit and [89ab] the variant digit that opens the fourth group;
  // only lowercase hex passes.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = uuid4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 50 ids must differ from each other.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace kestrun::lang
