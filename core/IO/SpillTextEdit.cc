#include "core/IO/SpillTextEdit.hh"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Converter/SpillStrings.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/JsonFormat.hh"

namespace VORN {

namespace {

// Where one member sits in the text: offsets of its name's opening quote, of its
// value, just past its value, and of the next member's name (0 for the last member).
struct MemberSpan {
  std::size_t key = 0;
  std::size_t value = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// Where the members named `name` of one object sit, and where a new one would go.
struct NamedMembers {
  std::vector<MemberSpan> found;  // in text order: the last is the one a reader keeps
  std::size_t before = 0;         // the key of the first member whose name sorts after
  bool has_before = false;
  std::size_t last_end = 0;  // past the last member's value
  std::size_t open = 0;      // the object's opening brace
  bool empty = true;         // the object has no member
};

struct EventLayout {
  bool object = false;  // false for a null item
  NamedMembers cuts;
};

struct SpillLayout {
  NamedMembers errors;
  bool has_events = false;  // the last recon_events member is an array
  std::vector<EventLayout> events;
};

// What a byte between the values of an object or array may be.
enum ByteKind : unsigned char { kOther, kSeparator, kQuote, kOpen, kClose, kScalar };
constexpr std::array<ByteKind, 256> kByteKind = [] {
  std::array<ByteKind, 256> table{};
  for (const char c : {' ', '\t', '\n', '\r', ',', ':'}) {
    table[static_cast<unsigned char>(c)] = kSeparator;
  }
  table['"'] = kQuote;
  table['{'] = table['['] = kOpen;
  table['}'] = table[']'] = kClose;
  for (unsigned char c = 0; c < 128; ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        c == '-' || c == '+' || c == '.') {
      table[c] = kScalar;
    }
  }
  return table;
}();

// Follows the brackets and strings of a nested value through the bytes that need a
// look, quotes, backslashes and brackets, taken one at a time in text order. Knows
// whether it is inside a string, and steps over the byte after a backslash there.
struct NestedWalk {
  int depth = 0;
  bool in_string = false;
  bool closed = false;
  const char* escaped_until = nullptr;

  // Takes the byte at `at`, one of those; false when the value has closed (`closed`)
  // or the text is not JSON (a backslash outside a string).
  bool Take(const char* at) {
    if (at < escaped_until) return true;
    const char c = *at;
    if (in_string) {
      if (c == '\\') {
        escaped_until = at + 2;
      } else if (c == '"') {
        in_string = false;
      }
      return true;
    }
    switch (c) {
      case '"': in_string = true; return true;
      case '{':
      case '[': ++depth; return true;
      case '}':
      case ']':
        if (--depth > 0) return true;
        closed = true;
        return false;
      default: return false;
    }
  }
};

bool NeedsALook(char c) {
  return c == '"' || c == '\\' || c == '{' || c == '}' || c == '[' || c == ']';
}

#if defined(__SSE2__)
// Bit i set where byte i of the 64 at `p` is `c`; with `fold`, where it is `c` once the
// bit 0x20 is cleared ('{' and '}' are '[' and ']' with that bit, and no other byte is
// either without it).
std::uint64_t BytesOf(const char* p, char c, bool fold = false) {
  const __m128i wanted = _mm_set1_epi8(c);
  const __m128i mask = _mm_set1_epi8(static_cast<char>(fold ? ~0x20 : ~0));
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i equal = _mm_cmpeq_epi8(_mm_and_si128(block, mask), wanted);
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal)))
            << (16 * i);
  }
  return bits;
}

// The set bits of `bits`, counted inline: without a target that has the instruction,
// the compiler's builtin is a call.
int SetBits(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ull;
  bits = (bits & 0x3333333333333333ull) + ((bits >> 2) & 0x3333333333333333ull);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((bits * 0x0101010101010101ull) >> 56);
}

// Bit i is the parity of bits 0 to i of `bits`: set from an opening quote up to the
// byte before its closing one.
std::uint64_t PrefixParity(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}
#endif

// Just past the object or array that opens at `p`, in a text known to be valid JSON;
// null when it does not close before `end`. Most of a spill's text is numbers and names:
// 64 bytes without a backslash, in which the value cannot close, are passed in a few
// steps, counting brackets outside strings; in such a block where it may close, only
// those brackets are followed; a block with a backslash is walked a byte at a time
// through its quotes, backslashes and brackets.
const char* PastNested(const char* p, const char* end) {
  NestedWalk walk;
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64) {
    const std::uint64_t quotes = BytesOf(p, '"');
    const std::uint64_t backslashes = BytesOf(p, '\\');
    const std::uint64_t opens = BytesOf(p, '[', true);
    const std::uint64_t closes = BytesOf(p, ']', true);
    if (backslashes == 0 && walk.escaped_until <= p) {
      const std::uint64_t strings = PrefixParity(quotes) ^ (walk.in_string ? ~0ull : 0ull);
      const int closing = SetBits(closes & ~strings);
      if (closing < walk.depth) {
        walk.depth += SetBits(opens & ~strings) - closing;
      } else {
        for (std::uint64_t brackets = (opens | closes) & ~strings; brackets != 0;
             brackets &= brackets - 1) {
          const int at = __builtin_ctzll(brackets);
          if (((closes >> at) & 1) == 0) {
            ++walk.depth;
          } else if (--walk.depth == 0) {
            return p + at + 1;
          }
        }
      }
      walk.in_string = (strings >> 63) != 0;
      continue;
    }
    for (std::uint64_t looks = quotes | backslashes | opens | closes; looks != 0;
         looks &= looks - 1) {
      const char* at = p + __builtin_ctzll(looks);
      if (!walk.Take(at)) return walk.closed ? at + 1 : nullptr;
    }
  }
#endif
  for (; p < end; ++p) {
    if (NeedsALook(*p) && !walk.Take(p)) return walk.closed ? p + 1 : nullptr;
  }
  return nullptr;
}

constexpr std::string_view kCuts = "cuts";
constexpr std::string_view kErrors = "errors";
constexpr std::string_view kReconEvents = "recon_events";

// A light structural scan of a JSON text that a reader has accepted: it finds the
// members it is asked for, and fails (rather than guess) on anything it does not know.
// With kCheck, it also fails on what a lenient reader takes but JSON does not allow;
// without, the text is known to be valid JSON.
template <bool kCheck>
class Scanner {
 public:
  explicit Scanner(std::string_view text) : _begin(text.data()), _p(text.data()),
                                            _end(text.data() + text.size()) {}

  bool Spill(SpillLayout& layout) {
    Space();
    const bool scanned = Object(layout.errors, kErrors, [&](std::string_view name) {
      if (name != kReconEvents) return SkipValue();
      return Events(layout);
    });
    Space();
    return scanned && _p == _end;
  }

 private:
  std::size_t Offset() const { return static_cast<std::size_t>(_p - _begin); }

  void Space() {
    while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r')) ++_p;
  }

  enum AfterItem { kMoreItems, kClosed, kMalformed };

  // Past the comma or the `close` bracket that follows an item of an object or array.
  AfterItem NextItem(char close) {
    Space();
    if (_p == _end || (*_p != ',' && *_p != close)) return kMalformed;
    return *_p++ == ',' ? kMoreItems : kClosed;
  }

  // Past the string whose opening quote is at _p. Fails on what JSON does not allow in
  // a string but a lenient reader may take: a control character, an unknown escape, an
  // escaped surrogate that is not half of a pair.
  bool SkipString() {
    const char* c = _p + 1;
    if constexpr (!kCheck) {
      while (c < _end) {
        if (*c == '"') {
          _p = c + 1;
          return true;
        }
        c += *c == '\\' ? 2 : 1;
      }
      return false;
    }
    while (c < _end) {
      const unsigned char byte = static_cast<unsigned char>(*c);
      if (byte == '"') {
        _p = c + 1;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte != '\\') {
        ++c;
        continue;
      }
      if (++c == _end) return false;
      if (*c != 'u') {
        if (std::strchr("\"\\/bfnrt", *c) == nullptr || *c == '\0') return false;
        ++c;
        continue;
      }
      unsigned code = 0;
      if (!Hex(c, _end, code)) return false;
      ++c;
      if (code >= 0xdc00 && code < 0xe000) return false;
      if (code >= 0xd800 && code < 0xdc00) {
        unsigned low = 0;
        if (_end - c < 2 || c[0] != '\\' || c[1] != 'u') return false;
        ++c;
        if (!Hex(c, _end, low) || low < 0xdc00 || low >= 0xe000) return false;
        ++c;
      }
    }
    return false;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Past the digits at `c`; false when there are none.
  bool Digits(const char*& c) const {
    const char* start = c;
    while (c < _end && IsDigit(*c)) ++c;
    return c > start;
  }

  bool Word(const char*& c, std::string_view word) const {
    if (static_cast<std::size_t>(_end - c) < word.size() ||
        std::string_view(c, word.size()) != word) {
      return false;
    }
    c += word.size();
    return true;
  }

  // Past the number or literal at _p, which must be one of JSON's (or NaN, Infinity
  // and -Infinity, which the spill's readers and Python's json take): a lenient reader
  // also takes `01`, `+1`, `1.` and `-`, which are passed on by no output.
  bool SkipScalar() {
    const char* c = _p;
    if (*c == '-') ++c;
    if (c < _end && IsDigit(*c)) {
      if (*c == '0') {
        ++c;
      } else {
        Digits(c);
      }
      if (c < _end && *c == '.' && !Digits(++c)) return false;
      if (c < _end && (*c == 'e' || *c == 'E')) {
        ++c;
        if (c < _end && (*c == '+' || *c == '-')) ++c;
        if (!Digits(c)) return false;
      }
    } else if (c = _p; !(Word(c, "true") || Word(c, "false") || Word(c, "null") ||
                         Word(c, "NaN") || Word(c, "Infinity") || Word(c, "-Infinity"))) {
      return false;
    }
    if (c < _end && kByteKind[static_cast<unsigned char>(*c)] == kScalar) return false;
    _p = c;
    return true;
  }

  bool SkipValue() {
    Space();
    if (_p == _end) return false;
    const char c = *_p;
    if (c == '"') return SkipString();
    if (c != '{' && c != '[') return SkipScalar();
    if constexpr (!kCheck) return SkipNested();
    int depth = 0;
    while (_p < _end) {
      switch (kByteKind[static_cast<unsigned char>(*_p)]) {
        case kSeparator:
          ++_p;
          break;
        case kQuote:
          if (!SkipString()) return false;
          break;
        case kOpen:
          ++depth;
          ++_p;
          break;
        case kClose:
          ++_p;
          if (--depth == 0) return true;
          break;
        case kScalar:
          if (!SkipScalar()) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // Past the object or array at _p, in a text known to be valid JSON: only quotes,
  // backslashes and brackets need a look.
  bool SkipNested() {
    const char* past = PastNested(_p, _end);
    if (past == nullptr) return false;
    _p = past;
    return true;
  }

  // The name of the member whose key starts at _p, unescaped into `decoded` when it
  // holds escapes.
  bool Name(std::string_view& name, std::string& decoded) {
    if (_p == _end || *_p != '"') return false;
    const char* start = _p + 1;
    if (!SkipString()) return false;
    const char* stop = _p - 1;
    if (std::find(start, stop, '\\') == stop) {
      name = std::string_view(start, static_cast<std::size_t>(stop - start));
      return true;
    }
    decoded.clear();
    for (const char* c = start; c < stop; ++c) {
      if (*c != '\\') {
        decoded += *c;
        continue;
      }
      if (++c == stop) return false;
      switch (*c) {
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!Hex(c, stop, code)) return false;
          if (code >= 0xd800 && code < 0xdc00 && stop - c > 6 && c[1] == '\\' && c[2] == 'u') {
            const char* low_at = c + 2;
            unsigned low = 0;
            if (Hex(low_at, stop, low) && low >= 0xdc00 && low < 0xe000) {
              code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
              c = low_at;
            }
          }
          JsonWrapper::AppendUtf8(code, decoded);
          break;
        }
        default: decoded += *c;
      }
    }
    name = decoded;
    return true;
  }

  // Four hex digits after the 'u' at `c`; moves `c` to the last of them.
  static bool Hex(const char*& c, const char* stop, unsigned& code) {
    if (stop - c <= 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = *++c;
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The object at _p: records where the members named `wanted` are in `members`, and
  // lets `value(name)` scan (or skip) the value of every other member.
  template <class Value>
  bool Object(NamedMembers& members, std::string_view wanted, Value value) {
    if (_p == _end || *_p != '{') return false;
    members.open = Offset();
    ++_p;
    Space();
    if (_p < _end && *_p == '}') {
      ++_p;
      return true;
    }
    std::string decoded;
    for (;;) {
      Space();
      MemberSpan span;
      span.key = Offset();
      if (!members.found.empty() && members.found.back().next == 0) {
        members.found.back().next = span.key;
      }
      std::string_view name;
      if (!Name(name, decoded)) return false;
      Space();
      if (_p == _end || *_p != ':') return false;
      ++_p;
      Space();
      span.value = Offset();
      if (name == wanted) {
        if (!SkipValue()) return false;
        span.end = Offset();
        members.found.push_back(span);
      } else {
        if (!members.has_before && name > wanted) {
          members.before = span.key;
          members.has_before = true;
        }
        if (!value(name)) return false;
      }
      members.last_end = Offset();
      members.empty = false;
      const AfterItem after = NextItem('}');
      if (after != kMoreItems) return after == kClosed;
    }
  }

  // The value of a recon_events member: an array of events (objects or null), or
  // anything else, which the spill's reader has judged.
  bool Events(SpillLayout& layout) {
    if (_p == _end || *_p != '[') {
      layout.has_events = false;
      layout.events.clear();
      return SkipValue();
    }
    layout.has_events = true;
    layout.events.clear();
    ++_p;
    Space();
    if (_p < _end && *_p == ']') {
      ++_p;
      return true;
    }
    for (;;) {
      Space();
      EventLayout& event = layout.events.emplace_back();
      if (_p < _end && *_p == '{') {
        event.object = true;
        if (!Object(event.cuts, kCuts, [&](std::string_view) { return SkipValue(); })) {
          return false;
        }
      } else if (!SkipValue()) {
        return false;
      }
      const AfterItem after = NextItem(']');
      if (after != kMoreItems) return after == kClosed;
    }
  }

  const char* _begin;
  const char* _p;
  const char* _end;
};

// One change to the text: the bytes [begin, end) replaced by `size` bytes of the
// replacement buffer from `from`.
struct Edit {
  std::size_t begin;
  std::size_t end;
  std::size_t from;
  std::size_t size;
};

// Edits that give the object of `members` the member `name` with the value the
// replacement buffer holds from `value` on.
void SetMember(const NamedMembers& members, std::string_view name, std::size_t value,
               std::string& buffer, std::vector<Edit>& edits) {
  const std::size_t value_size = buffer.size() - value;
  if (!members.found.empty()) {
    // Earlier members of the name go, each up to the next member's name.
    for (std::size_t i = 0; i + 1 < members.found.size(); ++i) {
      edits.push_back({members.found[i].key, members.found[i].next, 0, 0});
    }
    const MemberSpan& last = members.found.back();
    edits.push_back({last.value, last.end, value, value_size});
    return;
  }
  // A new member, before the first that sorts after it, else after the last: its name,
  // the value, and a separator, each an insertion at the same place.
  const std::size_t at = members.has_before ? members.before
                         : members.empty    ? members.open + 1
                                            : members.last_end;
  const std::size_t prefix = buffer.size();
  buffer += members.has_before || members.empty ? "\"" : ",\"";
  buffer += name;
  buffer += "\":";
  edits.push_back({at, at, prefix, buffer.size() - prefix});
  edits.push_back({at, at, value, value_size});
  if (members.has_before) {
    edits.push_back({at, at, buffer.size(), 1});
    buffer += ',';
  }
}

}  // namespace

SpillResultsText ResultsTextOf(const Spill& spill) {
  SpillResultsText results;
  results.run_number = spill.GetRunNumber();
  results.spill_number = spill.GetSpillNumber();
  results.daq_event_type = spill.GetDaqEventType();
  results.has_daq_data = spill.GetDAQData() != nullptr;
  if (!spill.GetErrors().empty()) AppendErrorsJsonText(spill.GetErrors(), results.errors);
  const ReconEventPArray* events = spill.GetReconEvents();
  if (events == nullptr) return results;
  results.has_events = true;
  results.events.resize(events->size());
  for (std::size_t i = 0; i < events->size(); ++i) {
    const ReconEvent* event = (*events)[i];
    SpillResultsText::Event& result = results.events[i];
    result.present = event != nullptr;
    if (event == nullptr || event->GetCutsList() == nullptr) continue;
    result.has_cuts = true;
    AppendCutsJsonText(*event->GetCutsList(), result.cuts);
  }
  return results;
}

bool AppendEditedSpillText(std::string_view text, const SpillResultsText& before,
                           const Data& after, std::string& out) {
  const Spill* spill = after.GetSpill();
  if (spill == nullptr) return false;
  if (spill->GetRunNumber() != before.run_number ||
      spill->GetSpillNumber() != before.spill_number ||
      spill->GetDaqEventType() != before.daq_event_type ||
      (spill->GetDAQData() != nullptr) != before.has_daq_data) {
    return false;
  }
  const ReconEventPArray* events = spill->GetReconEvents();
  if ((events != nullptr) != before.has_events) return false;
  if (events != nullptr && events->size() != before.events.size()) return false;
  if (spill->GetErrors().empty() && !before.errors.empty()) return false;
  CheckSpillStrings(*spill, "VORN::DataToJsonText");

  // Only valid JSON text is passed on: a text that a lenient reader took is checked.
  SpillLayout layout;
  if (before.valid_json ? !Scanner<false>(text).Spill(layout)
                        : !simdjson::validate_utf8(text.data(), text.size()) ||
                              !Scanner<true>(text).Spill(layout)) {
    return false;
  }
  if (layout.has_events != before.has_events) return false;
  if (events != nullptr && layout.events.size() != events->size()) return false;

  std::string buffer;  // the texts that go in
  std::vector<Edit> edits;
  if (!spill->GetErrors().empty()) {
    const std::size_t value = buffer.size();
    AppendErrorsJsonText(spill->GetErrors(), buffer);
    if (std::string_view(buffer).substr(value) == before.errors) {
      buffer.resize(value);
    } else {
      SetMember(layout.errors, kErrors, value, buffer, edits);
    }
  }
  for (std::size_t i = 0; events != nullptr && i < events->size(); ++i) {
    const ReconEvent* event = (*events)[i];
    const SpillResultsText::Event& was = before.events[i];
    if ((event != nullptr) != was.present || was.present != layout.events[i].object) {
      return false;
    }
    if (event == nullptr) continue;
    const ReconCutArray* cuts = event->GetCutsList();
    if (cuts == nullptr) {
      if (was.has_cuts) return false;
      continue;
    }
    const std::size_t value = buffer.size();
    AppendCutsJsonText(*cuts, buffer);
    if (was.has_cuts && std::string_view(buffer).substr(value) == was.cuts) {
      buffer.resize(value);
      continue;
    }
    SetMember(layout.events[i].cuts, kCuts, value, buffer, edits);
  }

  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  out.reserve(out.size() + text.size() + buffer.size());
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    out.append(text.data() + at, edit.begin - at);
    out.append(buffer, edit.from, edit.size);
    at = edit.end;
  }
  out.append(text.data() + at, text.size() - at);
  return true;
}

std::string SpillTextWithResults(const std::string& text, const Data& after) {
  std::unique_ptr<Data> before;
  TextReading reading;
  try {
    before.reset(DataFromJsonText(text, reading));
  } catch (const std::exception&) {
    return DataToJsonText(after);
  }
  std::string edited;
  if (before->GetSpill() != nullptr) {
    SpillResultsText results = ResultsTextOf(*before->GetSpill());
    results.valid_json = reading.valid_json;
    if (AppendEditedSpillText(text, results, after, edited)) return edited;
  }
  return DataToJsonText(after);
}

}  // namespace VORN
