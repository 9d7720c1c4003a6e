// Test-only: exposes the utf8, text and regex units to pytest for comparisons with the
// interpreter.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/bounded_regex.h"
#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/pipeline/literal_alternatives.h"
#include "scanner/pipeline/pattern_set.h"

namespace py = pybind11;
using kestrun::bind::from_pystr;
using kestrun::bind::to_pystr;
namespace text = kestrun::lang::text;
namespace utf8 = kestrun::lang::utf8;

namespace {

// Converts each std::string through to_pystr, keeping the order.
py::list to_pylist(const std::vector<std::string>& items) {
  py::list out;
  for (const auto& item : items) out.append(to_pystr(item));
  return out;
}

// The text function applied to each code point of `s` on its own.
py::list map_each(py::handle s, std::string (*function)(std::string_view)) {
  const std::string subject = from_pystr(s);
  py::list out;
  // utf8::next moves i past one code point, so [before, i) is that code point's bytes; "aé" is
  // split into "a" (1 byte) and "é" (2 bytes), each passed to the function on its own.
  for (size_t i = 0; i < subject.size();) {
    const size_t before = i;
    utf8::next(subject, i);
    out.append(to_pystr(function(std::string_view(subject).substr(before, i - before))));
  }
  return out;
}

// "1"/"0" per code point of `s` for a one-character predicate.
std::string test_each(const std::string& predicate, py::handle s) {
  // The table is built once, on first use; at() throws std::out_of_range for a predicate name it
  // does not hold.
  static const std::unordered_map<std::string, std::function<bool(std::string_view)>> predicates{
      {"isspace", text::isspace},           {"isupper", text::isupper}, {"islower", text::islower},
      {"isprintable", text::isprintable},   {"isalnum", text::isalnum}, {"isdigit", text::isdigit},
      {"isidentifier", text::isidentifier}, {"isalpha", text::isalpha},
  };
  const auto& test = predicates.at(predicate);
  const std::string subject = from_pystr(s);
  std::string out;
  for (size_t i = 0; i < subject.size();) {
    const size_t before = i;
    utf8::next(subject, i);
    // Adds one character per code point: isdigit on "a1 " gives "010".
    out += test(std::string_view(subject).substr(before, i - before)) ? '1' : '0';
  }
  return out;
}

using Unary = std::string (*)(std::string_view);

// Taking the function as a template argument gives every binding its own plain function with no
// captured state; the static_cast<Unary> at each use picks the string_view overload.
template <auto Function>
py::str unary(py::handle s) {
  return to_pystr(Function(from_pystr(s)));
}

template <auto Predicate>
bool predicate(py::handle s) {
  return Predicate(from_pystr(s));
}

using kestrun::lang::BoundedRegex;
using kestrun::lang::Match;
using kestrun::lang::Regex;

// A match as a tuple: (groups as text or None, spans in code points, spans in bytes).
py::tuple match_tuple(const Match& match) {
  py::list groups, spans, byte_spans;
  // The loop runs through group_count inclusive because group 0 is the whole match; a pattern with
  // 2 groups yields 3 entries.
  for (size_t g = 0; g <= match.group_count(); ++g) {
    const int group = static_cast<int>(g);
    const auto text = match.group_if(group);
    groups.append(text ? py::object(to_pystr(*text)) : py::object(py::none()));
    // A group that did not take part gets None text and (-1, -1) in both span lists, the way re
    // reports such a group.
    if (text) {
      // The two span units differ on non-ASCII text: a match of "é" spans (0, 1) in code points
      // but (0, 2) in bytes.
      spans.append(py::make_tuple(match.start_cp(group), match.end_cp(group)));
      byte_spans.append(py::make_tuple(match.start(group), match.end(group)));
    } else {
      spans.append(py::make_tuple(-1, -1));
      byte_spans.append(py::make_tuple(-1, -1));
    }
  }
  return py::make_tuple(py::tuple(groups), py::tuple(spans), py::tuple(byte_spans));
}

py::object optional_match(const std::optional<Match>& match) {
  return match ? py::object(match_tuple(*match)) : py::object(py::none());
}

// Holds the subject text so that matches can point into it.
struct ProbeRegex {
  Regex regex;
  std::string subject;

  // Assigns the converted text to the member and returns a reference to that member, not to a
  // temporary.
  const std::string& hold(py::handle s) { return subject = from_pystr(s); }
};

}  // namespace

PYBIND11_MODULE(_probe_text, m) {
  kestrun::bind::init_host_services(m);

  m.def("length", [](py::handle s) { return utf8::length(from_pystr(s)); });
  m.def("slice", [](py::handle s, int64_t start, std::optional<int64_t> stop) {
    // An absent stop becomes INT64_MAX, so the slice runs to the end, like s[start:].
    return to_pystr(utf8::slice(from_pystr(s), start, stop.value_or(INT64_MAX)));
  });
  m.def("roundtrip_code_points",
        [](py::handle s) { return to_pystr(utf8::encode(utf8::decode(from_pystr(s)))); });

  m.def("lower", unary<static_cast<Unary>(text::lower)>);
  m.def("upper", unary<static_cast<Unary>(text::upper)>);
  m.def("title", unary<static_cast<Unary>(text::title)>);
  m.def("lower_each", [](py::handle s) { return map_each(s, text::lower); });
  m.def("upper_each", [](py::handle s) { return map_each(s, text::upper); });
  m.def("test_each", test_each);

  m.def("isspace", predicate<text::isspace>);
  m.def("isupper", predicate<text::isupper>);
  m.def("islower", predicate<text::islower>);
  m.def("isprintable", predicate<text::isprintable>);
  m.def("isalnum", predicate<text::isalnum>);
  m.def("isalpha", predicate<text::isalpha>);
  m.def("isdigit", predicate<text::isdigit>);
  m.def("isidentifier", predicate<text::isidentifier>);

  m.def(
      "strip",
      [](py::handle s, py::handle chars) {
        // None for chars selects the overload without a character set; any other value strips
        // exactly those characters.
        return chars.is_none() ? to_pystr(text::strip(from_pystr(s)))
                               : to_pystr(text::strip(from_pystr(s), from_pystr(chars)));
      },
      py::arg("s"), py::arg("chars") = py::none());
  m.def(
      "lstrip",
      [](py::handle s, py::handle chars) {
        return chars.is_none() ? to_pystr(text::lstrip(from_pystr(s)))
                               : to_pystr(text::lstrip(from_pystr(s), from_pystr(chars)));
      },
      py::arg("s"), py::arg("chars") = py::none());
  m.def(
      "rstrip",
      [](py::handle s, py::handle chars) {
        return chars.is_none() ? to_pystr(text::rstrip(from_pystr(s)))
                               : to_pystr(text::rstrip(from_pystr(s), from_pystr(chars)));
      },
      py::arg("s"), py::arg("chars") = py::none());
  m.def(
      "expandtabs",
      [](py::handle s, int tabsize) { return to_pystr(text::expandtabs(from_pystr(s), tabsize)); },
      py::arg("s"), py::arg("tabsize") = 8);
  m.def(
      "split",
      [](py::handle s, py::handle sep, int maxsplit) {
        // None for sep selects the whitespace-splitting overload; the default maxsplit of -1
        // mirrors Python's default.
        return to_pylist(sep.is_none() ? text::split(from_pystr(s), maxsplit)
                                       : text::split(from_pystr(s), from_pystr(sep), maxsplit));
      },
      py::arg("s"), py::arg("sep") = py::none(), py::arg("maxsplit") = -1);
  m.def(
      "rsplit",
      [](py::handle s, py::handle sep, int maxsplit) {
        // Unlike split, sep has no None branch and no default, so it always goes through
        // from_pystr.
        return to_pylist(text::rsplit(from_pystr(s), from_pystr(sep), maxsplit));
      },
      py::arg("s"), py::arg("sep"), py::arg("maxsplit") = -1);
  m.def(
      "splitlines",
      [](py::handle s, bool keepends) {
        return to_pylist(text::splitlines(from_pystr(s), keepends));
      },
      py::arg("s"), py::arg("keepends") = false);
  m.def("join", [](py::handle sep, py::list parts) {
    std::vector<std::string> items;
    for (py::handle part : parts) items.push_back(from_pystr(part));
    return to_pystr(text::join(items, from_pystr(sep)));
  });
  m.def("replace", [](py::handle s, py::handle old, py::handle replacement) {
    return to_pystr(text::replace(from_pystr(s), from_pystr(old), from_pystr(replacement)));
  });

  py::class_<ProbeRegex>(m, "Regex")
      .def(py::init([](py::handle pattern, int flags) {
             // The subject starts empty and is filled by the first call to hold.
             return ProbeRegex{Regex(from_pystr(pattern), flags), {}};
           }),
           py::arg("pattern"), py::arg("flags") = 0)
      .def_property_readonly("groups", [](const ProbeRegex& r) { return r.regex.group_count(); })
      .def(
          "search",
          [](ProbeRegex& r, py::handle s, size_t pos) {
            return optional_match(r.regex.search(r.hold(s), pos));
          },
          py::arg("s"), py::arg("pos") = 0)
      .def(
          "match",
          [](ProbeRegex& r, py::handle s, size_t pos) {
            return optional_match(r.regex.match(r.hold(s), pos));
          },
          py::arg("s"), py::arg("pos") = 0)
      .def("fullmatch",
           [](ProbeRegex& r, py::handle s) { return optional_match(r.regex.fullmatch(r.hold(s))); })
      .def("finditer",
           [](ProbeRegex& r, py::handle s) {
             py::list out;
             // Each match is converted while the held subject is still the one it points into.
             for (const auto& match : r.regex.finditer(r.hold(s))) out.append(match_tuple(match));
             return out;
           })
      .def("joined_matches",
           [](ProbeRegex& r, py::handle s) {
             std::string joined;
             // Concatenates group 0 of every match in order.
             for (const auto& match : r.regex.finditer(r.hold(s))) joined += match.group();
             return to_pystr(joined);
           })
      .def("findall",
           [](ProbeRegex& r, py::handle s) { return to_pylist(r.regex.findall(r.hold(s))); })
      .def(
          "sub",
          [](ProbeRegex& r, py::handle replacement, py::handle s, size_t count) {
            // A callable replacement gets each match as a match_tuple, and its return value is
            // read back as text; any other replacement is used as a replacement template. count
            // defaults to 0, as in re.sub.
            if (PyCallable_Check(replacement.ptr())) {
              py::function function = py::reinterpret_borrow<py::function>(replacement);
              return to_pystr(r.regex.sub(
                  [&](const Match& match) { return from_pystr(function(match_tuple(match))); },
                  r.hold(s), count));
            }
            return to_pystr(r.regex.sub(from_pystr(replacement), r.hold(s), count));
          },
          py::arg("replacement"), py::arg("s"), py::arg("count") = 0)
      .def(
          "split",
          [](ProbeRegex& r, py::handle s, size_t maxsplit) {
            py::list out;
            for (const auto& part : r.regex.split(r.hold(s), maxsplit)) {
              // A part can be None, for a capture group that took no part in a split match.
              out.append(part ? py::object(to_pystr(*part)) : py::object(py::none()));
            }
            return out;
          },
          py::arg("s"), py::arg("maxsplit") = 0)
      .def("group_by_name", [](ProbeRegex& r, py::handle s, py::handle name) {
        // Searches from the start of the subject; the result is None when nothing matches or when
        // the named group has no text.
        const auto match = r.regex.search(r.hold(s));
        if (!match) return py::object(py::none());
        const auto group = match->group(from_pystr(name));
        return group ? py::object(to_pystr(*group)) : py::object(py::none());
      });

  // None when the pattern has no bounded form, else whether it matches somewhere.
  m.def("bounded_search", [](py::handle pattern, py::handle subject) {
    // compile returns an empty optional when the pattern has no bounded form, which becomes None
    // here.
    const auto regex = BoundedRegex::compile(from_pystr(pattern));
    return regex ? py::object(py::bool_(regex->search(from_pystr(subject))))
                 : py::object(py::none());
  });
  // The strings one of which every match of the pattern holds, for the digest's index.
  m.def("literal_alternatives", [](py::handle pattern) {
    return to_pylist(kestrun::scanner::pipeline::literal_alternatives(from_pystr(pattern)));
  });
  m.def("bounded_refusal",
        [](py::handle pattern) { return to_pystr(BoundedRegex::refusal(from_pystr(pattern))); });
  // The highest index of `patterns` that matches `subject` when the patterns are searched
  // together as the digest's walk does, or None; with the indexes searched one by one instead
  // (no form in RE2's syntax, or refused by RE2).
  m.def("together_highest_match", [](const py::list& patterns, py::handle subject) {
    // regexes keeps the input order, so an index into it is the pattern's index; a pattern with no
    // bounded form raises ValueError carrying its refusal text.
    std::vector<BoundedRegex> regexes;
    std::vector<std::pair<uint32_t, std::string>> syntax;
    for (py::handle pattern : patterns) {
      const std::string text = from_pystr(pattern);
      std::optional<BoundedRegex> regex = BoundedRegex::compile(text);
      if (!regex) throw py::value_error(BoundedRegex::refusal(text));
      regexes.push_back(std::move(*regex));
      // Only patterns that render to RE2 syntax enter syntax, each paired with its index; their
      // indexes ascend because they are appended in input order.
      if (auto rendered = BoundedRegex::re2_syntax(text)) {
        syntax.emplace_back(static_cast<uint32_t>(regexes.size() - 1), std::move(*rendered));
      }
    }
    // alone collects the gaps between those indexes: with 5 patterns and syntax entries 1 and 3,
    // alone becomes 0, 2 and 4.
    std::vector<uint32_t> alone;
    size_t next = 0;
    for (const auto& [entry, unused] : syntax) {
      while (next < entry) alone.push_back(static_cast<uint32_t>(next++));
      ++next;
    }
    while (next < regexes.size()) alone.push_back(static_cast<uint32_t>(next++));
    const std::string name = from_pystr(subject);
    // The set searches the RE2-form patterns together and calls the callback, which searches
    // regexes by index, when it needs a single pattern checked.
    kestrun::scanner::pipeline::PatternSet set(std::move(syntax), alone);
    std::optional<uint32_t> found =
        set.highest_match(name, [&](uint32_t i) { return regexes[i].search(name); });
    // Then each alone index is searched directly, and found is raised whenever a higher index
    // matches, so the result is the highest match over both groups.
    for (const uint32_t i : alone) {
      if ((!found || i > *found) && regexes[i].search(name)) found = i;
    }
    py::object highest = found ? py::object(py::int_(*found)) : py::object(py::none());
    std::sort(alone.begin(), alone.end());
    // Returns the highest matching index or None, together with the indexes that were searched one
    // by one.
    return py::make_tuple(highest, py::cast(alone));
  });
}
