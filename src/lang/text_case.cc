// lower(), upper() and title() with full Unicode mappings: ICU's root locale agrees with the
// interpreter's str methods (final sigma, U+0130); title() follows the interpreter's own loop.
#include <unicode/ucasemap.h>

#include <memory>
#include <new>

#include "lang/errors.h"
#include "lang/tables/unicode_tables.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang::text {

namespace {

enum class CaseMapping { kLower, kUpper };

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

UCaseMap* root_case_map() {
  struct Closer {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
  };
  thread_local std::unique_ptr<UCaseMap, Closer> map([] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) throw PyError(PyErrorKind::RuntimeError, u_errorName(status));
    return opened;
  }());
  return map.get();
}

// Maps well-formed UTF-8 (ICU rejects lone surrogates, so callers cut them out).
void map_well_formed(std::string& out, std::string_view run, CaseMapping mapping) {
  if (utf8::ascii_prefix_length(run) == run.size()) {
    const char first = mapping == CaseMapping::kLower ? 'A' : 'a';
    const int shift = mapping == CaseMapping::kLower ? 32 : -32;
    const size_t start = out.size();
    out.append(run);
    for (size_t k = start; k < out.size(); ++k) {
      if (static_cast<unsigned char>(out[k] - first) < 26)
        out[k] = static_cast<char>(out[k] + shift);
    }
    return;
  }
  auto map_into = [&](char* dest, int32_t capacity, UErrorCode& status) {
    return mapping == CaseMapping::kLower
               ? ucasemap_utf8ToLower(root_case_map(), dest, capacity, run.data(),
                                      static_cast<int32_t>(run.size()), &status)
               : ucasemap_utf8ToUpper(root_case_map(), dest, capacity, run.data(),
                                      static_cast<int32_t>(run.size()), &status);
  };
  const size_t start = out.size();
  out.resize(start + run.size() * 2 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = map_into(out.data() + start, static_cast<int32_t>(out.size() - start), status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(start + written);
    status = U_ZERO_ERROR;
    written = map_into(out.data() + start, written, status);
  }
  // The run is well-formed UTF-8: ICU fails only for want of memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
  out.resize(start + written);
}

// Lone surrogates and stray bytes are neither cased nor case-ignorable, so they bound the
// final-sigma context exactly as the ends of the string do: mapping the runs between them
// separately gives the interpreter's result.
std::string map_case(std::string_view s, CaseMapping mapping) {
  std::string out;
  out.reserve(s.size());
  size_t run_start = 0;
  for (size_t i = 0; i < s.size();) {
    i += utf8::ascii_prefix_length(s.substr(i));
    if (i == s.size()) break;
    const size_t before = i;
    const char32_t c = utf8::next(s, i);
    if (i - before > 1 && !utf8::is_surrogate(c)) continue;
    map_well_formed(out, s.substr(run_start, before - run_start), mapping);
    out.append(s.substr(before, i - before));
    run_start = i;
  }
  map_well_formed(out, s.substr(run_start), mapping);
  return out;
}

bool is_cased(char32_t c) { return tables::kCased.contains(c); }
bool is_case_ignorable(char32_t c) { return tables::kCaseIgnorable.contains(c); }

// The interpreter's Final_Sigma test for the capital sigma at bytes [begin, end):
// cased, case-ignorable*, sigma, and no case-ignorable* then cased after it.
bool is_final_sigma(std::string_view s, size_t begin, size_t end) {
  char32_t c = 0;
  bool found = false;
  for (size_t j = begin; j > 0;) {
    c = utf8::previous(s, j);
    if (!is_case_ignorable(c)) {
      found = true;
      break;
    }
  }
  if (!found || !is_cased(c)) return false;
  for (size_t j = end; j < s.size();) {
    c = utf8::next(s, j);
    if (!is_case_ignorable(c)) return !is_cased(c);
  }
  return true;
}

}  // namespace

std::string lower(std::string_view s) { return map_case(s, CaseMapping::kLower); }

std::string upper(std::string_view s) { return map_case(s, CaseMapping::kUpper); }

std::string title(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool previous_is_cased = false;
  for (size_t i = 0; i < s.size();) {
    const size_t before = i;
    const char32_t c = utf8::next(s, i);
    const std::string_view one = s.substr(before, i - before);
    if (previous_is_cased && c == kCapitalSigma) {
      utf8::append(out, is_final_sigma(s, before, i) ? kFinalSigma : kSmallSigma);
    } else if (previous_is_cased) {
      out += map_case(one, CaseMapping::kLower);
    } else if (const auto* exception = tables::kTitleExceptions.find(c)) {
      for (char32_t mapped : exception->mapped) {
        if (mapped != 0) utf8::append(out, mapped);
      }
    } else {
      out += map_case(one, CaseMapping::kUpper);
    }
    previous_is_cased = is_cased(c);
  }
  return out;
}

}  // namespace kestrun::lang::text
