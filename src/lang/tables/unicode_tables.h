// The interpreter's per-code-point classes (Python 3.13), generated into unicode_tables.cc
// by tools/gen_unicode_tables.py so that the build never needs Python.
#pragma once

#include <cstddef>
#include <span>

namespace kestrun::lang::tables {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges.
struct RangeTable {
  std::span<const CodePointRange> ranges;
  bool contains(char32_t c) const;
};

// One code point mapped to up to three (unused slots are 0), sorted by code point.
struct CodePointMapping {
  char32_t code_point;
  char32_t mapped[3];
};

struct MappingTable {
  std::span<const CodePointMapping> entries;
  const CodePointMapping* find(char32_t c) const;
};

extern const RangeTable kSpace;
extern const RangeTable kPrintable;
extern const RangeTable kLowercase;
extern const RangeTable kUppercase;
extern const RangeTable kTitlecase;
extern const RangeTable kCased;
extern const RangeTable kCaseIgnorable;
extern const RangeTable kAlnum;
extern const RangeTable kAlpha;
extern const RangeTable kDecimal;
extern const RangeTable kDigit;
extern const RangeTable kIdentifierStart;
extern const RangeTable kIdentifierContinue;
// What the regex wrapper adds to PCRE2's own classes to reach the interpreter's.
extern const RangeTable kWordBeyondPcre2;
extern const RangeTable kDecimalBeyondPcre2;

extern const MappingTable kTitleExceptions;
extern const MappingTable kCaselessExtras;

}  // namespace kestrun::lang::tables
