#include "common/secrets/redaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/secrets/remembered_secrets.h"

namespace kestrun::common::secrets {
namespace {

// Remembered by a call that has ended: among the most recent secrets no longer held.
void remember(const std::vector<std::string>& secrets) { const HeldSecrets call(secrets); }

TEST(Redact, SecretsAsWrittenAndAsTheLibraryPrintsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const std::string invalid_header = "Invalid leading whitespace in header value: ";
  const Case cases[] = {
      {"key with its line feed, in repr",
       invalid_header + "'Bearer ks_a\\n'",
       {"ks_a\n"},
       invalid_header + "'Bearer ***'"},
      {"key with a quote: repr in double quotes",
       invalid_header + "\"Bearer ks_a'b\\n\"",
       {"ks_a'b\n"},
       invalid_header + "\"Bearer ***\""},
      {"key with both quotes: repr escapes the single one",
       invalid_header + "'Bearer ks_a\\'b\"c\\n'",
       {"ks_a'b\"c\n"},
       invalid_header + "'Bearer ***'"},
      {"user information as given, white space and all",
       "Failed to connect to http://user:p w@127.0.0.1:9: refused",
       {"user:p w"},
       "Failed to connect to http://***@127.0.0.1:9: refused"},
      {"user information as the library encodes it, query kept",
       "404 Client Error: Not Found for url: http://user:p%40q@127.0.0.1:9/x?q=1",
       {},
       "404 Client Error: Not Found for url: http://***@127.0.0.1:9/x?q=1"},
      {"key in a query as the library percent-encodes it, short or long",
       "Max retries exceeded with url: /api?api_key=k%5Ey/x?key=ks_a%7Cb%20c%C3%A9&v=1 (Caused",
       {"k^y", "ks_a|b c\u00e9"},
       "Max retries exceeded with url: /api?api_key=***/x?key=***&v=1 (Caused"},
      {"empty secrets hide nothing",
       "Request failed: Invalid URL 'no-scheme/x'",
       {"", ""},
       "Request failed: Invalid URL 'no-scheme/x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.redacted) << c.name;
}

TEST(Redact, OnlyWhereTheSecretStandsAsAValue) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const std::string refused =
      "HTTPConnectionPool(host='127.0.0.1', port=1): Max retries exceeded with url: /latest "
      "(Caused by NewConnectionError('Failed to establish a new connection: [Errno 111] "
      "Connection refused'))";
  const Case cases[] = {
      {"short keys inside addresses, numbers and words",
       refused,
       {"1", "test", "u", "Bearer"},
       refused},
      {"a quoted value of a headers map",
       "headers {'X-Token': '1', 'X-Scan-ID': '11'}",
       {"1"},
       "headers {'X-Token': '***', 'X-Scan-ID': '11'}"},
      {"credentials after a scheme, not the scheme or a longer quoted text",
       "'Bearer test' 'Bearer test now'",
       {"test", "Bearer"},
       "'Bearer ***' 'Bearer test now'"},
      {"a user name of one letter, not the same letter in the path",
       "POST http://u@127.0.0.1:8/api/v1/scans/upload/repo",
       {"u"},
       "POST http://***@127.0.0.1:8/api/v1/scans/upload/repo"},
      {"a query parameter's value, not its name or part of another value",
       "with url: /latest?api_key=K&K=1&key=Kx&t=K#f (Caused by port=K)",
       {"K"},
       "with url: /latest?api_key=***&K=1&key=Kx&t=***#f (Caused by port=K)"},
      {"a query parameter's value at the end of the text, of an address in a sentence, or "
       "before the endpoint joined to the address",
       "to http://h/?t=K: url: /?t=K/x for url: http://h/x?a=1&t=K",
       {"K"},
       "to http://h/?t=***: url: /?t=***/x for url: http://h/x?a=1&t=***"},
      {"a key in a word and at either end of the text",
       "test: latest tests test",
       {"test"},
       "test: latest tests test"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.redacted) << c.name;
}

TEST(Redact, ALongKeyWhereverItStandsAShortOneOrAPlainWordAsAValue) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const Case cases[] = {
      {"in a path, a query value before the endpoint and a sentence",
       "url: /ks_live_1/x?api_key=ks_live_1/v2/runs/r1 (key ks_live_1, 'ks_live_1')",
       {"ks_live_1"},
       "url: /***/x?api_key=***/v2/runs/r1 (key ***, '***')"},
      {"inside a longer token",
       "xks_live_1 ks_live_1x ks_live_1_2 ks_live_1-2 2-ks_live_1",
       {"ks_live_1"},
       "x*** ***x ***_2 ***-2 2-***"},
      {"a long plain word only where it stands as a value",
       "Connection refused: Connection 'Connection'",
       {"Connection"},
       "Connection refused: Connection '***'"},
      {"a short key only where it stands as a value",
       "/x/ks_1/y?ks_1=ks_1 (ks_1)",
       {"ks_1"},
       "/x/ks_1/y?ks_1=*** (ks_1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.redacted) << c.name;
}

// Long: 16 characters or more, or 8 or more that are no plain word (a digit, a character that
// is no letter of any script, upper and lower case mixed past the first letter). The others
// are short.
TEST(Redact, WhichKeysAreLong) {
  struct Case {
    std::string key;
    bool long_key;
  };
  const Case cases[] = {
      {"hQzKpWmRtXvBnLcYdFgJ", true},
      {"abcdefghijklmnop", true},
      {"hQzKpWmR", true},
      {"abcdefg1", true},
      {"abcd-efg", true},
      {"abcd\u0301efgh", true},
      {"\u00bd\u00bd\u00bd\u00bd\u00bd\u00bd\u00bd\u00bd", true},
      {"\u041f\u0430\u0440\u043e\u043b\u044c\u041f\u0430", true},
      {"Connection", false},
      {"REFUSING", false},
      {"abcd\u00e9fgh", false},
      {"Stra\u00dfenbahn", false},
      {"\u00dcberweisung", false},
      {"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3\u03a3", false},
      {"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587", false},
      {"abcdefg", false},
      {"ks_1\u00e9", false},
      {"\u00e9\u00e9\u00e9\u00e9", false},
  };
  for (const Case& c : cases) {
    const std::string text = "x" + c.key + "y";
    EXPECT_EQ(redact(text, {c.key}), c.long_key ? "x***y" : text) << c.key;
  }
}

// A long key is masked whatever stands beside it; a short key or a plain word beside the same
// characters stays as it is.
TEST(Redact, ALongKeyIsMaskedWhateverItsNeighbours) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"curly quotes", "key \u201c", "\u201d"},
      {"no-break space", "key:\u00a0", ""},
      {"bold colour code", "key \x1b[1m", "\x1b[0m"},
      {"colour code with parameters", "\x1b[38;5;196m", "\x1b[m"},
      {"ellipsis", "key ", "\u2026"},
      {"guillemets", "\u00ab", "\u00bb"},
      {"ideographic space and full stop", "key\u3000", "\u3002"},
      {"zero-width space", "\u200b", "\u200b"},
      {"dashes and arrows", "\u2014\u2192", "\u2190\u2013"},
      {"repr escapes", "'key:\\xa0\\x1b[1m", "\\u200b\\n'"},
      {"a stray continuation byte and a cut sequence", "\x80", "\xe2\x80"},
      {"Chinese", "\u4f7f\u7528\u5bc6\u94a5", "\u8fde\u63a5"},
      {"Japanese", "API\u30ad\u30fc", "\u3092"},
      {"Thai", "\u0e04\u0e35\u0e22\u0e4c", "\u0e16\u0e39\u0e01\u0e15\u0e49\u0e2d\u0e07"},
      {"a Korean particle", "", "\uac00"},
      {"ESC(B, the character set tput sgr0 restores", "\x1b(B", ""},
      {"ESC 8 and ESC c", "\0338", "\033c"},
      {"the 8-bit CSI", "\u009b1m", ""},
      {"percent escapes", "id%3A", "%22"},
      {"a blank percent-encoded", "%20", "%20x"},
      {"hyphens", "-", "-"},
      {"underscores", "_", "_"},
      {"a letter", "X", ""},
      {"digits", "1", "2"},
      {"an accented letter", "\u00e9", ""},
      {"an ideograph", "", "\u4e2d"},
      {"a Cyrillic letter", "\u0436", ""},
      {"an escaped backslash before a letter", "'C:\\\\n", "'"},
  };
  for (const std::string key : {"ks_live_zyx98765abcdef", "hQzKpWmRtXvBnLcYdFgJ"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(redact(c.before + key + c.after, {key}), c.before + "***" + c.after)
          << key << ": " << c.name;
    }
  }
  for (const std::string key : {"ks_9y", "Connection"}) {
    for (const Case& c : cases) {
      const std::string text = c.before + key + c.after;
      EXPECT_EQ(redact(text, {key}), text) << key << ": " << c.name;
    }
  }
}

// The forms programs print a key in besides those of an address (json.dumps with ensure_ascii
// on and off, the repr of its UTF-8 bytes, ascii()), and the key trimmed of white space; an
// escape's digits in either case wherever the escape begins, though the characters before a key
// may make its own first ones, or those after it its last ones, the digits of an escape.
TEST(Redact, ALongKeyInTheFormsProgramsPrint) {
  struct Case {
    const char* name;
    std::string key;
    std::string text;
  };
  const std::string key = "ks_q\"u\u00e9\u4e2d_1234";
  const std::string hex_key = "deadbeef+0123456";
  const Case cases[] = {
      {"json.dumps", key, "{\"key\": \"ks_q\\\"u\\u00e9\\u4e2d_1234\"}"},
      {"json.dumps without ensure_ascii", key, "{\"key\": \"ks_q\\\"u\u00e9\u4e2d_1234\"}"},
      {"the repr of its bytes", key, "b'ks_q\"u\\xc3\\xa9\\xe4\\xb8\\xad_1234'"},
      {"ascii()", key, "'ks_q\"u\\xe9\\u4e2d_1234'"},
      {"ascii() of a longer text, which escapes \"'\"", "ks_it's_\u00e9_1234",
       "'say \"hi\" ks_it\\'s_\\xe9_1234'"},
      {"in the repr of a text that shows its repr", "ks_it's_\u00e9_1234",
       "'\"ks_it\\'s_\u00e9_1234\"'"},
      {"a map in the arguments of an error report", "ks_a\\b\x01_1234",
       "\"{'api_key': 'ks_a\\\\\\\\b\\\\x01_1234'}\""},
      {"remembered with white space around it", " ks_live_1234\n", "key: ks_live_1234."},
      {"after a percent sign", hex_key, "%" + hex_key},
      {"after an escaped percent sign", hex_key, "%25" + hex_key},
      {"encoded by hand after a percent sign", hex_key, "q=%deadbeef%2b0123456"},
      {"encoded twice after a percent sign", hex_key, "%25deadbeef%252B0123456"},
      {"a key that ends in an escape's first digit", "ks_live_1234%a", "ks_live_1234%ab"},
      {"quote(json.dumps(map))", key,
       "%7B%22key%22%3A%20%22ks_q%5C%22u%5Cu00e9%5Cu4e2d_1234%22%7D"},
      {"quote_plus(str(map))", key, "%7B%27key%27%3A+%27ks_q%22u%C3%A9%E4%B8%AD_1234%27%7D"},
      {"quote(ascii())", key, "%27ks_q%22u%5Cxe9%5Cu4e2d_1234%27"},
      {"quote(repr of its bytes)", key, "b%27ks_q%22u%5Cxc3%5Cxa9%5Cxe4%5Cxb8%5Cxad_1234%27"},
      {"yaml.dump", key, "api_key: \"ks_q\\\"u\\xE9\\u4E2D_1234\"\n"},
      {"yaml.dump with allow_unicode", "ks_\x01\u00a0\u4e2d\U0001f600_1234",
       "api_key: \"ks_\\x01\u00a0\u4e2d\\U0001F600_1234\"\n"},
      {"yaml.dump's named escapes", "ks_\t\x1b\u00a0\u2028_1234", "\"ks_\\t\\e\\_\\L_1234\""},
  };
  for (const Case& c : cases) {
    const std::string redacted = redact(c.text, {c.key});
    EXPECT_EQ(redacted.find("1234"), std::string::npos) << c.name << ": " << redacted;
  }
}

// A key that begins another leaves no tail.
TEST(Redact, AKeyThatBeginsALongerOneLeavesNoTail) {
  const std::vector<std::string> keys = {"ks_prod_1234", "ks_prod_1234.prod_99999"};
  EXPECT_EQ(redact("key ks_prod_1234.prod_99999 and ks_prod_1234", keys), "key *** and ***");
  remember({keys[0]});
  remember({keys[1]});
  EXPECT_EQ(redact_remembered("key ks_prod_1234.prod_99999"), "key ***");
}

// Occurrences that overlap, of one key or of two, are one stretch masked whole: no piece of
// either is left shown.
TEST(Redact, OverlappingOccurrencesLeaveNoPieceOfAKey) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const Case cases[] = {
      {"two keys sharing their ends",
       "tok ks_aaaa1111BBBB2222cc end",
       {"ks_aaaa1111BBBB", "BBBB2222cc"},
       "tok *** end"},
      {"the same, the other one remembered first",
       "tok ks_aaaa1111BBBB2222cc end",
       {"BBBB2222cc", "ks_aaaa1111BBBB"},
       "tok *** end"},
      {"a key that overlaps itself",
       "k=abcabcab1abcabcab1abcabcab1",
       {"abcabcab1abcabcab1"},
       "k=***"},
      {"a key of one repeated character",
       "x " + std::string(20, 'a') + " y",
       {std::string(16, 'a')},
       "x *** y"},
      {"keys side by side stay two", "ks_live_9876ks_live_9876", {"ks_live_9876"}, "******"},
      {"a key holding the mask",
       "key=ab***cd12345 and ab***",
       {"ab***cd12345"},
       "key=*** and ab***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact(c.text, c.secrets), c.redacted) << c.name;
    for (const std::string& secret : c.secrets) remember({secret});
    EXPECT_EQ(redact_remembered(c.text), c.redacted) << c.name << ", remembered";
  }
}

TEST(Redact, AKeyAsPeopleAndLibrariesPercentEncodeIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string redacted;
  };
  const std::string key = "ks_ab+cd/ef12==";
  const Case cases[] = {
      {"quoted with \"/\" safe, typed into the address before the endpoint",
       "Status URL: http://h:9/?api_key=ks_ab%2Bcd/ef12%3D%3D/scans/p_1/status",
       {key},
       "Status URL: http://h:9/?api_key=***/scans/p_1/status"},
      {"quoted with nothing safe, or as a query map encodes it",
       "Failed to connect to http://h:9/?api_key=ks_ab%2Bcd%2Fef12%3D%3D: with url: "
       "/v2/runs/r1?api_key=ks_ab%2Bcd%2Fef12%3D%3D (Caused",
       {key},
       "Failed to connect to http://h:9/?api_key=***: with url: /v2/runs/r1?api_key=*** (Caused"},
      {"quoted twice: a quoted key in a query map, or quoted again",
       "url: /x?a=ks_ab%252Bcd%2Fef12%253D%253D&b=ks_ab%252Bcd/ef12%253D%253D"
       "&c=ks_ab%252Bcd%252Fef12%253D%253D",
       {key},
       "url: /x?a=***&b=***&c=***"},
      {"a short key with a blank, once and twice, only as a value",
       "/k%20y/x?a=k%20y&b=k+y&c=k%2520y&d=k%2By (k+y)",
       {"k y"},
       "/k%20y/x?a=***&b=***&c=***&d=*** (k+y)"},
      {"a short key stays short however long its encoding",
       "/x/ab%255Ecd/y?k=ab%255Ecd",
       {"ab^cd"},
       "/x/ab%255Ecd/y?k=***"},
      {"quoted by hand with lower-case digits, once and twice",
       "Status URL: http://h:9/?api_key=ks_ab%2bcd/ef12%3d%3D/x?k=ks_ab%252bcd%252Fef12%253d%253d",
       {key},
       "Status URL: http://h:9/?api_key=***/x?k=***"},
      {"a secret taken encoded from an address, shown decoded",
       "auth 'u:p@ss w0rd' for http://u:p%40ss%20w0rd@h/",
       {"u:p%40ss%20w0rd"},
       "auth '***' for http://***@h/"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.redacted) << c.name;
}

TEST(Redact, LinearOnALongKeyThatALongTextNearlyHolds) {
  // Both may come from a scanned repository's configuration file; a naive search for each form
  // of the key compares ~n*m bytes here (8*10^10), a linear one ~2n.
  std::string key(200'000, 'a');
  key += "+/=";
  const std::string text = "Failed to connect to http://h/?q=" + std::string(400'000, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(redact(text, {key}), text);
  remember({key});
  EXPECT_EQ(redact_remembered(text), text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Redact, LinearOnManyKeysOfOneKind) {
  // Keys a service hands out begin alike and differ at their ends; a text that holds one of
  // them many times is checked against that key's forms, not against those of every key.
  std::vector<std::string> keys;
  for (int i = 0; i < 5'000; ++i)
    keys.push_back("ks_live_0000000000_" + std::to_string(100'000 + i));
  std::string text;
  std::string masked;
  for (int i = 0; i < 50'000; ++i) {
    text += keys[i % 3] + " ";
    masked += "*** ";
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(redact(text, keys), masked);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(RedactRemembered, TheSecretsOfTheRequestsSentSoFar) {
  const std::string line = "\"POST /?api_key=ks_rem_a%2B1/x HTTP/1.1\" 501 (ks_rem_b9 0)";
  remember({"", "ks_rem_a+1"});
  EXPECT_EQ(redact_remembered(line), "\"POST /?api_key=***/x HTTP/1.1\" 501 (ks_rem_b9 0)");
  remember({"ks_rem_b9"});
  EXPECT_EQ(redact_remembered(line), "\"POST /?api_key=***/x HTTP/1.1\" 501 (*** 0)");
}

TEST(RedactRemembered, AHeldSecretStaysWhateverIsRememberedMeanwhile) {
  auto first = std::make_unique<HeldSecrets>(std::vector<std::string>{"ks_held_first1"});
  const HeldSecrets twice({"ks_held_twice2"});
  auto again =
      std::make_unique<HeldSecrets>(std::vector<std::string>{"ks_held_twice2", "ks_held_twice2"});
  std::vector<HeldSecrets> others;
  for (int i = 0; i < 300; ++i) {
    others.emplace_back(std::vector<std::string>{"ks_held_other" + std::to_string(i)});
  }
  for (int i = 0; i < 1000; ++i) remember({"ks_held_ended" + std::to_string(i)});
  EXPECT_EQ(redact_remembered("ks_held_first1 ks_held_twice2 ks_held_other0 ks_held_ended0"),
            "*** *** *** ks_held_ended0");
  // Let go by one of its two holders, a secret stays; let go by all, it stays among the recent.
  others.clear();
  again.reset();
  first.reset();
  for (int i = 0; i < 20; ++i) remember({"ks_held_later" + std::to_string(i)});
  EXPECT_EQ(redact_remembered("ks_held_first1 ks_held_twice2 ks_held_other299"), "*** *** ***");
  for (int i = 0; i < 100; ++i) remember({"ks_held_last" + std::to_string(i)});
  EXPECT_EQ(redact_remembered("ks_held_first1 ks_held_twice2"), "ks_held_first1 ***");
}

TEST(RedactRemembered, OnlyTheLatestOfManySecretsAreKept) {
  remember({"ks_rem_old1"});
  for (int i = 0; i < 1000; ++i) remember({"ks_rem_other" + std::to_string(i)});
  EXPECT_EQ(redact_remembered("ks_rem_old1 ks_rem_other999"), "ks_rem_old1 ***");
  remember({"ks_rem_old1"});
  EXPECT_EQ(redact_remembered("ks_rem_old1"), "***");
}

TEST(CredentialHeaderValues, HeadersThatCarryCredentialsInAnyLetterCase) {
  lang::Value headers = lang::Value::dict();
  headers["Content-Type"] = "application/json";
  headers["authorization"] = "Bearer a";
  headers["Proxy-Authorization"] = "Basic b";
  headers["Cookie"] = "c";
  headers["X-API-Key"] = "d";
  headers["x-auth-token"] = "e";
  headers["X-Client-Secret"] = "f";
  headers["X-Password"] = "g";
  headers["X-Scan-ID"] = "1";
  headers["X-Api-Key-Number"] = lang::Value(5);
  EXPECT_EQ(credential_header_values(headers),
            (std::vector<std::string>{"Bearer a", "a", "Basic b", "b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(credential_header_values(lang::Value()).empty());
}

TEST(CredentialHeaderValues, TheCredentialsAfterAScheme) {
  struct Case {
    std::string value;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"Bearer ks_live_abcdef", {"Bearer ks_live_abcdef", "ks_live_abcdef"}},
      {"Token   k 2", {"Token   k 2", "k 2"}},
      {"ks_live_abcdef", {"ks_live_abcdef"}},
      {"Bearer ", {"Bearer "}},
      {" ks_live_abcdef", {" ks_live_abcdef"}},
      {"'Bearer' ks", {"'Bearer' ks"}},
  };
  for (const Case& c : cases) {
    lang::Value headers = lang::Value::dict();
    headers["Authorization"] = c.value;
    EXPECT_EQ(credential_header_values(headers), c.secrets) << c.value;
  }
}

TEST(ShownAddress, UserInformationAndTheKeyMasked) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> keys;
    std::string shown;
  };
  const Case cases[] = {
      {"user and password",
       "http://user:PW@host:9/scans/p_1/status",
       {},
       "http://***@host:9/scans/p_1/status"},
      {"password with white space and an @",
       "https://u:p w@x@host/api",
       {},
       "https://***@host/api"},
      {"no user information", "https://host/api?t=1", {}, "https://host/api?t=1"},
      {"a user name that is also in the path",
       "http://u@127.0.0.1:9/scans/upload/status",
       {},
       "http://***@127.0.0.1:9/scans/upload/status"},
      {"the key in the query, before the path joined to the address",
       "http://127.0.0.1:9/?api_key=ks_live_abcdef/scans/p_1/status",
       {"ks_live_abcdef"},
       "http://127.0.0.1:9/?api_key=***/scans/p_1/status"},
      {"a short key in the query, not in the path",
       "http://127.0.0.1:9/?api_key=ks_/scans/ks_/status",
       {"ks_"},
       "http://127.0.0.1:9/?api_key=***/scans/ks_/status"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_address(c.url, c.keys), c.shown) << c.name;
}

}  // namespace
}  // namespace kestrun::common::secrets
