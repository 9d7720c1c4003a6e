#include "common/secrets/redaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrun::common::secrets {
namespace {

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

TEST(Redact, ALongKeyThatIsNoPlainWordWhereverItStandsAsAWholeToken) {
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
      {"not as a piece of a longer token",
       "xks_live_1 ks_live_1x ks_live_1_2 ks_live_1-2 2-ks_live_1",
       {"ks_live_1"},
       "xks_live_1 ks_live_1x ks_live_1_2 ks_live_1-2 2-ks_live_1"},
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

// A long key is masked where its neighbours end its word (any character that is no letter or
// digit of any script, "_" or "-"; a terminal control sequence; the escapes a repr writes; bytes
// that are no whole character), and stays inside a longer word of any script.
TEST(Redact, ALongKeyIsMaskedWhereItsNeighboursEndItsWord) {
  const std::string key = "ks_live_zyx98765abcdef";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool masked;
  };
  const Case cases[] = {
      {"curly quotes", "key \u201c", "\u201d", true},
      {"no-break space", "key:\u00a0", "", true},
      {"bold colour code", "key \x1b[1m", "\x1b[0m", true},
      {"colour code with parameters", "\x1b[38;5;196m", "\x1b[m", true},
      {"ellipsis", "key ", "\u2026", true},
      {"guillemets", "\u00ab", "\u00bb", true},
      {"ideographic space and full stop", "key\u3000", "\u3002", true},
      {"corner brackets", "\u300c", "\u300d", true},
      {"zero-width space", "\u200b", "\u200b", true},
      {"full-width colon", "key\uff1a", "", true},
      {"dashes", "\u2014", "\u2013", true},
      {"arrows", "\u2192", "\u2190", true},
      {"repr escapes of a no-break space and a line feed", "'key:\\xa0", "\\n'", true},
      {"repr escapes of a colour code", "'\\x1b[1m", "\\x1b[0m'", true},
      {"repr escapes of an ideographic and a zero-width space", "'\\u3000", "\\u200b'", true},
      {"repr escape of a character beyond the first plane", "'\\U0001f511", "'", true},
      {"a stray continuation byte and a cut sequence", "\x80", "\xe2\x80", true},
      {"a lead byte without its continuation", "\xc3", " ", true},
      {"hyphens", "-", "-", false},
      {"underscores", "_", "_", false},
      {"a letter", "X", "", false},
      {"digits", "1", "2", false},
      {"an accented letter", "\u00e9", "", false},
      {"an ideograph", "", "\u4e2d", false},
      {"a Cyrillic letter", "\u0436", "", false},
      {"an Arabic-Indic digit", "\u0663", "", false},
      {"an escaped backslash before a letter", "'C:\\\\n", "'", false},
      {"a letter after a bracket that opens no control sequence", "x[1m", "", false},
  };
  for (const Case& c : cases) {
    const std::string text = c.before + key + c.after;
    EXPECT_EQ(redact(text, {key}), c.masked ? c.before + "***" + c.after : text) << c.name;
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

TEST(RedactRemembered, TheSecretsOfTheRequestsSentSoFar) {
  const std::string line = "\"POST /?api_key=ks_rem_a%2B1/x HTTP/1.1\" 501 (ks_rem_b9 0)";
  remember({"", "ks_rem_a+1"});
  EXPECT_EQ(redact_remembered(line), "\"POST /?api_key=***/x HTTP/1.1\" 501 (ks_rem_b9 0)");
  remember({"ks_rem_b9"});
  EXPECT_EQ(redact_remembered(line), "\"POST /?api_key=***/x HTTP/1.1\" 501 (*** 0)");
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
