/*
 * Checks the code-point-aware string helpers against the interpreter's results: case mapping with
 * final sigma and expanding characters, title casing, stripping, splitting, predicates, tab
 * expansion and replace.
 */
#include "lang/text.h"

#include <gtest/gtest.h>

#include "lang/errors.h"

namespace kestrun::lang::text {
namespace {

TEST(TextCase, FinalSigmaAndDottedCapitalI) {
  // A capital sigma that ends a word lowers to final sigma, while one standing alone lowers to the
  // ordinary form.
  EXPECT_EQ(lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83");  // ΟΔΟΣ Σ -> οδος σ
  EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");               // İ -> i + combining dot
  EXPECT_EQ(upper("stra\xC3\x9F"
                  "e"),
            "STRASSE");
  // A lone surrogate ends the context: the sigma before it is final.
  EXPECT_EQ(lower("A\xCE\xA3\xED\xA0\x80"), "a\xCF\x82\xED\xA0\x80");
}

TEST(TextCase, TitleFollowsCasedCharacters) {
  // A letter is capitalised after any uncased character, so the apostrophe, the digit and the
  // underscore each start a new word.
  EXPECT_EQ(title("they're bill's 3rd x_y"), "They'Re Bill'S 3Rd X_Y");
  EXPECT_EQ(title("\xC3\x9F"
                  "a \xC7\x86"),
            "Ssa \xC7\x85");                                 // ßa ǆ -> Ssa ǅ
  EXPECT_EQ(title("\xCE\xB1\xCE\xA3"), "\xCE\x91\xCF\x82");  // αΣ -> Ας
}

TEST(TextStrip, WhiteSpaceIsTheInterpretersAndCharsAreCodePoints) {
  EXPECT_EQ(strip("\x1C\xC2\x85 x \xE3\x80\x80"), "x");
  EXPECT_EQ(strip("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space stays
  EXPECT_EQ(strip("\xC3\xA9\xC3\xA9"
                  "a\xC3\xA9",
                  "\xC3\xA9"),
            "a");
  EXPECT_EQ(lstrip("xyxzx", "xy"), "zx");
  EXPECT_EQ(rstrip("xyxzx", "xy"), "xyxz");
}

TEST(TextSplit, WhiteSpaceRunsSeparatorsAndLines) {
  using Parts = std::vector<std::string>;
  // With maxsplit 1, the leading blanks are dropped, but the rest is kept as it is, trailing
  // blanks included.
  EXPECT_EQ(split("  a b  c  ", 1), (Parts{"a", "b  c  "}));
  EXPECT_EQ(split("a,,b,", ","), (Parts{"a", "", "b", ""}));
  EXPECT_EQ(rsplit("a,b,c", ",", 1), (Parts{"a,b", "c"}));
  EXPECT_EQ(splitlines("a\r\nb\x1D"
                       "c\n"),
            (Parts{"a", "b", "c"}));
  EXPECT_EQ(splitlines("a\r\nb", true), (Parts{"a\r\n", "b"}));
  EXPECT_THROW(split("abc", ""), PyError);
}

TEST(TextPredicates, EmptyAndMixedTexts) {
  EXPECT_FALSE(isspace(""));
  EXPECT_TRUE(isprintable(""));
  EXPECT_FALSE(isprintable("a\xC2\xA0"));  // no-break space is not printable
  EXPECT_TRUE(isupper("ABC1"));
  EXPECT_FALSE(isupper("1"));
  EXPECT_FALSE(isupper("A\xC7\x85"));  // a titlecase letter
  EXPECT_TRUE(isidentifier("_x1"));
  EXPECT_FALSE(isidentifier("1x"));
}

TEST(TextLayout, ExpandtabsCountsCodePointsAndResetsAtLineEnds) {
  // é takes one column, so the tab pads it to column 4 with three spaces; after the newline the
  // count restarts and the tab gives four.
  EXPECT_EQ(expandtabs("\xC3\xA9\tx\n\ty", 4), "\xC3\xA9   x\n    y");
  EXPECT_EQ(expandtabs("a\tb", 0), "ab");
  // An empty old string matches before each character and at the end.
  EXPECT_EQ(replace("ab", "", "-"), "-a-b-");
}

}  // namespace
}  // namespace kestrun::lang::text
