#include <gtest/gtest.h>

#include "lang/errors.h"
#include "syntax/docstring.h"
#include "syntax/segment.h"
#include "syntax/unparse.h"

namespace kestrun::syntax {
namespace {

TEST(Cleandoc, FollowsTheInterpreter) {
  struct Case {
    const char* doc;
    const char* cleaned;
  };
  const Case cases[] = {
      {"  Title.\n\n    Body\n      more\n  ", "Title.\n\nBody\n  more"},
      {"\n\n  x\n", "x"},
      {"a\n\tb", "a\nb"},               // tabs expand before the margin is measured
      {"a\n  \n    b\n   ", "a\n\nb"},  // blank lines shorter than the margin
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleandoc(c.doc), c.cleaned) << c.doc;
}

// One node at the given position, alone in its tree.
Tree positioned(Position at) {
  TreeBuilder b;
  b.set_position(b.add(Kind::Name), at);
  return b.finish();
}

TEST(SourceSegment, CutsByteColumnsAcrossLineBreakKinds) {
  const std::string source = "a = 'é'\r\nb = (1,\r  2)\n";
  EXPECT_EQ(get_source_segment(source, positioned({1, 4, 1, 8}).root()), "'é'");
  EXPECT_EQ(get_source_segment(source, positioned({2, 4, 3, 4}).root()), "(1,\r  2)");
  EXPECT_EQ(get_source_segment(source, positioned({}).root()), std::nullopt);
  EXPECT_THROW(get_source_segment(source, positioned({7, 0, 7, 1}).root()), lang::PyError);
}

TEST(Unparse, RefusesKindsItDoesNotRender) {
  Tree tree = positioned({1, 0, 1, 1});  // a Name whose id is None: the join refuses it
  try {
    unparse(tree.root());
    ADD_FAILURE() << "a None id rendered";
  } catch (const lang::PyError& error) {
    EXPECT_EQ(error.message(), "sequence item 0: expected str instance, NoneType found");
  }
  TreeBuilder b;
  b.add(Kind::Pass);
  EXPECT_THROW(unparse(b.finish().root()), lang::PyError);
}

}  // namespace
}  // namespace kestrun::syntax
