/*
 * Checks the JSON writer and reader against the forms Python's json module gives. On the writer
 * side this covers indented and one-line layouts, escapes for non-ASCII text, sorted keys, lone
 * surrogates refused when writing a UTF-8 file, and appends that are all or nothing. On the reader
 * side it covers round trips, repeated keys, error positions counted in code points, and a
 * RecursionError for deep nesting.
 */
#include "lang/json.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "lang/errors.h"

namespace kestrun::lang {
namespace {

Value sample_record() {
  Value record = Value::dict();
  record["name"] = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // é and an astral emoji
  record["big"] = Value::int_from_decimal("-123456789012345678901234567890");
  // 1.0 keeps its fraction and 1e16 is written as 1e+16, as both layouts below expect.
  record["pair"] = Value::tuple({1.0, 1e16});
  record["empty"] = Value::list();
  record["nothing"] = Value::dict();
  record["flags"] = Value::list({true, nullptr});
  return record;
}

TEST(JsonWriter, IndentedAndOneLineLayouts) {
  JsonOptions indented;
  indented.indent = 2;
  EXPECT_EQ(json_dumps(sample_record(), indented),
            "{\n"
            "  \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
            "  \"big\": -123456789012345678901234567890,\n"
            "  \"pair\": [\n    1.0,\n    1e+16\n  ],\n"
            "  \"empty\": [],\n"
            "  \"nothing\": {},\n"
            "  \"flags\": [\n    true,\n    null\n  ]\n"
            "}");
  JsonOptions raw;
  raw.ensure_ascii = false;
  raw.sort_keys = true;
  // sort_keys reorders the keys alphabetically, and with ensure_ascii off the UTF-8 bytes are
  // written unchanged.
  EXPECT_EQ(json_dumps(sample_record(), raw),
            "{\"big\": -123456789012345678901234567890, \"empty\": [], \"flags\": [true, null], "
            "\"name\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\", \"nothing\": {}, \"pair\": [1.0, 1e+16]}");
}

TEST(JsonWriter, LoneSurrogatesAreEscapedOrPassedThrough) {
  Value text = "a\xED\xA0\x80z";  // "a\ud800z" as surrogatepass UTF-8
  // By default the lone surrogate is escaped; with ensure_ascii off its bytes pass straight
  // through.
  EXPECT_EQ(json_dumps(text), "\"a\\ud800z\"");
  JsonOptions raw;
  raw.ensure_ascii = false;
  EXPECT_EQ(json_dumps(text, raw), "\"a\xED\xA0\x80z\"");
}

// Expected values from json.dump(value, open(os.devnull, "w", encoding="utf-8"), indent=2,
// ensure_ascii=False) in python3.13: the encoder refuses the chunk being written.
TEST(JsonWriter, Utf8FileRefusesLoneSurrogatesWithTheEncodersError) {
  Value one = Value::dict();
  one["k"] = "ab\xED\xA0\x80" "c";
  Value two = Value::dict();
  two["a"] = "\xED\xB0\x80\xED\xB0\x81";
  // Each case gives the value, the chunk the encoder refuses, the refused range within that chunk
  // and the full message. In the second case the two surrogates sit at positions 1 and 2 of the
  // quoted chunk, so end is 3 and the message names a range of positions.
  const std::tuple<Value, std::string, size_t, size_t, std::string> cases[] = {
      {one, "\"ab\xED\xA0\x80" "c\"", 3, 4,
       "'utf-8' codec can't encode character '\\ud800' in position 3: surrogates not allowed"},
      {Value::list({"\xC3\xA9", two}), "\"\xED\xB0\x80\xED\xB0\x81\"", 1, 3,
       "'utf-8' codec can't encode characters in position 1-2: surrogates not allowed"},
  };
  JsonOptions utf8_file;
  utf8_file.indent = 2;
  utf8_file.ensure_ascii = false;
  for (const auto& [value, chunk, start, end, message] : cases) {
    try {
      json_write_file("/dev/null", value, utf8_file);
      ADD_FAILURE() << "expected UnicodeEncodeError";
    } catch (const UnicodeEncodeError& e) {
      EXPECT_EQ(e.object(), chunk);
      EXPECT_EQ(e.start(), start);
      EXPECT_EQ(e.end(), end);
      EXPECT_EQ(e.reason(), "surrogates not allowed");
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(JsonWriter, AppendLeavesNothingHalfWrittenOnError) {
  Value cyclic = Value::list({"first"});
  // The inner list holds cyclic itself, so a dump must detect the cycle instead of recursing.
  cyclic.append(Value::list({cyclic}));
  std::string out = "kept\n";
  try {
    json_dump_append(out, cyclic);
    FAIL() << "a cycle must be refused";
  } catch (const PyError& e) {
    EXPECT_EQ(e.kind(), PyErrorKind::ValueError);
    EXPECT_STREQ(e.what(), "Circular reference detected");
  }
  // Nothing from the refused dump may reach out, not even the part written before the cycle was
  // found.
  EXPECT_EQ(out, "kept\n");
  json_dump_append(out, Value::list({1, "x"}));
  // The appended text follows the existing text directly, with no separator added.
  EXPECT_EQ(out, "kept\n[1, \"x\"]");
}

TEST(JsonReader, ReadsBackWhatTheWriterWrote) {
  Value back = json_loads(json_dumps(sample_record()));
  EXPECT_EQ(back.as_dict().keys(), sample_record().as_dict().keys());
  EXPECT_EQ(back["name"], sample_record()["name"]);
  EXPECT_EQ(back["big"].as_bigint().decimal, "-123456789012345678901234567890");
  EXPECT_TRUE(back["pair"].is_list());  // tuples come back as lists
  // 1.0 reads back as a float, not an int, since the writer kept its ".0".
  EXPECT_TRUE(back["pair"].as_list()[0].is_float());
}

// A repeated key keeps its first place and takes its last value, as in a Python dict, however
// large the object and whatever nests inside it.
TEST(JsonReader, RepeatedKeysAndNestedContainers) {
  std::string many = "{";
  // i runs 0–59 over k0–k44, so k0–k14 are set twice. That gives 45 keys plus "inner", 46 in all.
  // k14 ends at 59, k15 keeps 15, and k0 takes the trailing -1 but keeps its first place.
  for (int i = 0; i < 60; ++i)
    many += "\"k" + std::to_string(i % 45) + "\": " + std::to_string(i) + ", ";
  many += "\"inner\": [1, {\"b\": 2, \"a\": [3, []]}, {}], \"k0\": -1}";
  const Value back = json_loads(many);
  const Dict& entries = back.as_dict();
  ASSERT_EQ(entries.size(), 46u);
  EXPECT_EQ(entries.keys().front(), "k0");
  EXPECT_EQ(entries.keys().back(), "inner");
  EXPECT_EQ(*entries.find("k0"), Value(-1));
  EXPECT_EQ(*entries.find("k14"), Value(59));
  EXPECT_EQ(*entries.find("k15"), Value(15));
  EXPECT_EQ(json_dumps(*entries.find("inner")), "[1, {\"b\": 2, \"a\": [3, []]}, {}]");
  EXPECT_EQ(json_dumps(json_loads("{\"a\": 1, \"b\": {\"a\": 2}, \"a\": 3}")),
            "{\"a\": 3, \"b\": {\"a\": 2}}");
}

TEST(JsonReader, ErrorPositionsCountCodePoints) {
  struct Case {
    std::string document;
    std::string text;
    size_t pos;
  };
  const Case cases[] = {
      {"[\"\xC3\xA9\xF0\x9F\x98\x80\",\n  x]", "Expecting value: line 2 column 3 (char 9)", 9},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)",
       0},
      {"\"\xF0\x9F\x98\x80\\q\"", "Invalid \\escape: line 1 column 3 (char 2)", 2},
      {"{\"a\": 1}\n\n \xC3\xA9", "Extra data: line 3 column 2 (char 11)", 11},
  };
  for (const Case& c : cases) {
    try {
      json_loads(c.document);
      ADD_FAILURE() << c.document;
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.pos(), c.pos);
      // doc() holds the original bytes, not a decoded copy.
      EXPECT_EQ(e.doc(), c.document);
    }
  }
}

TEST(JsonReader, DeepNestingRaisesRecursionErrorNotACrash) {
  // A million opening brackets must raise RecursionError rather than overflow the native stack,
  // while 5000 levels still parse.
  const size_t depth = 1'000'000;
  std::string document = std::string(depth, '[') + std::string(depth, ']');
  try {
    json_loads(document);
    FAIL() << "expected RecursionError";
  } catch (const PyError& e) {
    EXPECT_EQ(e.kind(), PyErrorKind::RecursionError);
  }
  EXPECT_TRUE(json_loads(std::string(5000, '[') + std::string(5000, ']')).is_list());
}

}  // namespace
}  // namespace kestrun::lang
