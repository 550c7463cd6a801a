/*
 * Sorts one input line into blank, problem or JSON object, and for an object collects the errors
 * the module had already recorded in it. The line passes a chain of checks, each relying on the
 * one before: valid UTF-8, trimming, then a grammar pass by Parser that words the first fault it
 * meets. Walker then reads the accepted text again to find members. It has almost no bounds or
 * syntax checks of its own, so it must not be given text that Parser has not accepted. Both
 * classes hold views of the caller's line, which has to outlive them.
 */
#include "engine/LineJudgement.hh"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/Utils/JsonFormat.hh"
#include "engine/WhiteSpace.hh"

namespace VORN {
namespace engine {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// The error source under which the module records its errors in a spill.
constexpr std::string_view kModuleSource = "MapCppReconCuts";
// Letters of a word quoted in a problem, at most.
constexpr std::size_t kQuotedWord = 10;

// "0x1f", as a byte is written in problems.
std::string ByteText(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02x", byte);
  return text;
}

// "U+00A0", as a character is written in problems.
std::string CodePointText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", code);
  return text;
}

// Where the first byte sequence that is no UTF-8 starts (overlong forms, surrogates and
// code points beyond U+10FFFF included); kNone when the text is UTF-8.
std::size_t FirstInvalidUtf8(std::string_view text) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers in the
  // range tests below.
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    // 0xc0 and 0xc1 are left out because they could start nothing but overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      // These two limits shut out overlong forms (e0 80 80) and the surrogates, which would begin
      // at ed a0 80 for U+D800.
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      // f0 90 80 80 is U+10000, the first code point that needs four bytes, and f4 8f bf bf is
      // U+10FFFF, the last one there is.
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the text is reported at its lead byte, like one with a
      // wrong byte in it.
      if (i + k >= text.size()) return i;
      const unsigned char next = byte(i + k);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xbf)) return i;
    }
    i += extra + 1;
  }
  return kNone;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsWordCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Validates one JSON document in bytes [begin, end) of a line that is UTF-8 text,
// and words the first thing wrong with it, with its place in the line.
class Parser {
 public:
  Parser(std::string_view line, std::size_t begin, std::size_t end)
      : _line(line), _begin(begin), _end(end) {}

  /// True when the text is one JSON document; otherwise `Problem()` says why.
  bool Parse() {
    // The nesting is kept in this string instead of in recursive calls, so a deeply nested line
    // costs one byte a level and no call stack.
    std::string open;  // '{' and '[' of the arrays and objects the parser is inside
    enum State { kValue, kMemberName, kAfterValue } state = kValue;
    std::size_t p = _begin;
    for (;;) {
      while (p < _end && IsJsonSpace(_line[p])) ++p;
      if (state == kMemberName) {
        if (p >= _end || _line[p] != '"') return Fail(p, "expected a member name in double quotes");
        if (!String(p)) return false;
        while (p < _end && IsJsonSpace(_line[p])) ++p;
        if (p >= _end || _line[p] != ':') return Fail(p, "expected ':' after the member name");
        ++p;
        state = kValue;
        continue;
      }
      if (state == kAfterValue) {
        // With nothing open, the value just read was the whole document, so anything but the end
        // is an error.
        if (open.empty()) {
          return p >= _end || Fail(p, "expected the end of the line after the document");
        }
        const bool object = open.back() == '{';
        if (p < _end && _line[p] == ',') {
          ++p;
          // A comma demands another member or item, so a trailing one is refused: in "[1,]" the
          // state becomes kValue and the ']' gives "expected a value".
          state = object ? kMemberName : kValue;
        } else if (p < _end && _line[p] == (object ? '}' : ']')) {
          ++p;
          open.pop_back();
        } else {
          return Fail(p, object ? "expected ',' or '}' after a member"
                                : "expected ',' or ']' after an item");
        }
        continue;
      }
      // A value.
      if (p >= _end) return Fail(p, "expected a value");
      const char c = _line[p];
      // Still 0 until the first value is met, so later values leave the root's character alone.
      if (_root == 0) _root = c;
      if (c == '{' || c == '[') {
        // Tested before the bracket is added: kMaxLineNesting levels may be open at once, and the
        // next opening bracket is the one reported.
        if (open.size() >= kMaxLineNesting) {
          _problem = "JSON nested too deeply at column " + std::to_string(Column(p)) +
                     ": more than " + std::to_string(kMaxLineNesting) +
                     " levels of arrays and objects";
          return false;
        }
        open += c;
        ++p;
        while (p < _end && IsJsonSpace(_line[p])) ++p;
        // An empty array or object is closed here, since kMemberName and kValue would both refuse
        // a closing bracket.
        if (p < _end && _line[p] == (c == '{' ? '}' : ']')) {
          ++p;
          open.pop_back();
          state = kAfterValue;
        } else {
          state = c == '{' ? kMemberName : kValue;
        }
        continue;
      }
      if (c == '"') {
        if (!String(p)) return false;
      } else if (!Literal(p, "true") && !Literal(p, "false") && !Literal(p, "null") &&
                 !Literal(p, "NaN") && !Literal(p, "Infinity") && !Literal(p, "-Infinity") &&
                 !Number(p)) {
        return Fail(p, "expected a value");
      }
      state = kAfterValue;
    }
  }

  const std::string& Problem() const { return _problem; }

  /// The first character of the document's value.
  char Root() const { return _root; }

 private:
  bool Literal(std::size_t& p, std::string_view word) const {
    // The comparison is cut at _end, so a word that runs past the document's end cannot match.
    if (_line.substr(p, std::min(word.size(), _end - p)) != word) return false;
    p += word.size();
    return true;
  }

  // JSON's number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, the longest that
  // matches; what follows is judged as the next token.
  bool Number(std::size_t& p) const {
    // For "01" this stops after the 0, and the 1 is then refused as something standing after a
    // complete value.
    std::size_t q = p;
    if (q < _end && _line[q] == '-') ++q;
    if (q < _end && _line[q] >= '1' && _line[q] <= '9') {
      while (q < _end && IsDigit(_line[q])) ++q;
    } else if (q < _end && _line[q] == '0') {
      ++q;
    } else {
      return false;
    }
    if (q + 1 < _end && _line[q] == '.' && IsDigit(_line[q + 1])) {
      q += 2;
      while (q < _end && IsDigit(_line[q])) ++q;
    }
    if (q < _end && (_line[q] == 'e' || _line[q] == 'E')) {
      // `r` looks ahead and `q` moves only if an exponent digit follows. In "1e+" the number ends
      // before the 'e', which is then reported as the unexpected character.
      std::size_t r = q + 1;
      if (r < _end && (_line[r] == '+' || _line[r] == '-')) ++r;
      const std::size_t digits = r;
      while (r < _end && IsDigit(_line[r])) ++r;
      if (r > digits) q = r;
    }
    p = q;
    return true;
  }

  // A string from its opening quote at `p`; `p` ends past its closing quote.
  bool String(std::size_t& p) {
    const std::size_t start = p;
    for (++p;;) {
      // Reported at the opening quote, because the end of the line would not show which string was
      // left open.
      if (p >= _end) return Fail(start, "the string that starts here is not closed");
      const auto c = static_cast<unsigned char>(_line[p]);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) {
        return Fail(p, (c == 0 ? std::string("a zero byte")
                               : "the control character " + ByteText(c)) +
                           " in a string (JSON writes it as an escape)");
      }
      if (c != '\\') {
        ++p;
        continue;
      }
      if (p + 1 >= _end) return Fail(start, "the string that starts here is not closed");
      const char escaped = _line[p + 1];
      if (escaped == 'u') {
        // Four hex digits are enough here. Surrogates are not checked for pairs; DecodeString
        // deals with lone ones.
        for (std::size_t k = 2; k < 6; ++k) {
          if (p + k >= _end || !IsHex(_line[p + k])) {
            return Fail(p, "\\u in a string without four hex digits after it");
          }
        }
        p += 6;
      } else if (std::string_view("\"\\/bfnrt").find(escaped) != kNone) {
        p += 2;
      } else {
        return Fail(p, "a backslash before " + Found(p + 1) +
                           " in a string: JSON escapes only \" \\ / b f n r t u");
      }
    }
  }

  std::size_t Column(std::size_t p) const {
    std::size_t column = 1;
    for (std::size_t i = 0; i < p && i < _line.size(); ++i) {
      // UTF-8 continuation bytes (10xxxxxx) do not count. With a two-byte character first, offset
      // 2 is column 2.
      column += (static_cast<unsigned char>(_line[i]) & 0xc0) != 0x80;
    }
    return column;
  }

  // What stands at `p`, for a problem.
  std::string Found(std::size_t p) const {
    if (p >= _end) return "the end of the line";
    const auto c = static_cast<unsigned char>(_line[p]);
    if (c == 0) return "a zero byte";
    if (c < 0x20 || c == 0x7f) return "the control character " + ByteText(c);
    if (IsWordCharacter(static_cast<char>(c))) {
      // Looks one character beyond the limit to learn whether the word goes on: "undefined" is
      // quoted whole, while "abcdefghijkl" becomes 'abcdefghij...'.
      std::size_t stop = p;
      while (stop < _end && stop - p <= kQuotedWord && IsWordCharacter(_line[stop])) ++stop;
      const bool longer = stop - p > kQuotedWord;
      return "'" + std::string(_line.substr(p, longer ? kQuotedWord : stop - p)) +
             (longer ? "...'" : "'");
    }
    if (c < 0x80) return c == '\'' ? "\"'\"" : "'" + std::string(1, static_cast<char>(c)) + "'";
    std::size_t length = 1;
    const std::uint32_t code = DecodeAt(_line, p, length);
    if (code == 0xfeff) return "a byte order mark (U+FEFF)";
    return "the character " + CodePointText(code);
  }

  // Returns false so that callers can report and leave in one statement. A message that starts
  // with "expected " gets what stands at `p` added, so other messages must name the culprit
  // themselves.
  bool Fail(std::size_t p, const std::string& what) {
    _problem = "malformed JSON at column " + std::to_string(Column(p)) + ": " + what;
    if (what.rfind("expected ", 0) == 0) _problem += ", found " + Found(p);
    return false;
  }

  std::string_view _line;
  std::size_t _begin;
  std::size_t _end;
  char _root = 0;
  std::string _problem;
};

// Walks the members and items of a document already found to be JSON.
class Walker {
 public:
  explicit Walker(std::string_view text) : _text(text) {}

  std::size_t SkipSpace(std::size_t p) const {
    while (p < _text.size() && IsJsonSpace(_text[p])) ++p;
    return p;
  }

  // Where the value at `p` ends.
  std::size_t SkipValue(std::size_t p) const {
    // Counts open brackets; the value ends when the count is back at 0. Strings are skipped whole
    // so that brackets inside them do not count: from the start of ["]"],2 the walk stops at the
    // last comma.
    int depth = 0;
    do {
      const char c = _text[p];
      if (c == '"') {
        p = SkipString(p);
      } else if (c == '{' || c == '[') {
        ++depth;
        ++p;
      } else if (c == '}' || c == ']') {
        --depth;
        ++p;
      } else if (depth == 0) {
        while (p < _text.size() && _text[p] != ',' && _text[p] != '}' && _text[p] != ']' &&
               !IsJsonSpace(_text[p])) {
          ++p;
        }
      } else {
        ++p;
      }
    } while (depth > 0);
    return p;
  }

  std::size_t SkipString(std::size_t p) const {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    for (++p; _text[p] != '"'; ++p) {
      if (_text[p] == '\\') ++p;
    }
    return p + 1;
  }

  // The text of the string at `p`, its escapes decoded; a lone surrogate becomes U+FFFD.
  std::string DecodeString(std::size_t p) const {
    std::string out;
    const std::size_t end = SkipString(p) - 1;
    for (++p; p < end;) {
      if (_text[p] != '\\') {
        out += _text[p++];
        continue;
      }
      const char escaped = _text[p + 1];
      p += 2;
      switch (escaped) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code = HexValue(p);
          p += 4;
          if (code >= 0xd800 && code <= 0xdbff && p + 6 <= end && _text[p] == '\\' &&
              _text[p + 1] == 'u') {
            const std::uint32_t low = HexValue(p + 2);
            if (low >= 0xdc00 && low <= 0xdfff) {
              code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
              p += 6;
            }
          }
          if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
          JsonWrapper::AppendUtf8(code, out);
          break;
        }
        default: out += escaped; break;
      }
    }
    return out;
  }

  // Where the value of the last member called `name` of the object at `p` starts;
  // kNone when it has none.
  std::size_t LastMember(std::size_t p, std::string_view name) const {
    // `p` must be at the object's '{'. Names are compared after decoding, so one written with
    // escapes still matches, and the search runs on after a match so that the last duplicate wins.
    std::size_t found = kNone;
    p = SkipSpace(p + 1);
    while (_text[p] != '}') {
      const bool match = DecodeString(p) == name;
      p = SkipSpace(SkipString(p));
      p = SkipSpace(p + 1);  // past ':'
      if (match) found = p;
      p = SkipSpace(SkipValue(p));
      if (_text[p] == ',') p = SkipSpace(p + 1);
    }
    return found;
  }

  char At(std::size_t p) const { return _text[p]; }

  std::string_view Between(std::size_t begin, std::size_t end) const {
    return _text.substr(begin, end - begin);
  }

 private:
  std::uint32_t HexValue(std::size_t p) const {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = _text[p + k];
      // Setting bit 0x20 turns 'A' to 'F' into lower case, so one subtraction serves both cases.
      value = value * 16 + static_cast<std::uint32_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  }

  std::string_view _text;
};

// The items of errors.MapCppReconCuts of the object `document`, when it is an array.
std::vector<std::string> PriorErrors(std::string_view document) {
  const Walker walker(document);
  // Of duplicate "errors" members the last alone is looked into; lists in earlier ones are not
  // merged.
  const std::size_t errors = walker.LastMember(0, "errors");
  if (errors == kNone || walker.At(errors) != '{') return {};
  const std::size_t list = walker.LastMember(errors, kModuleSource);
  if (list == kNone || walker.At(list) != '[') return {};
  std::vector<std::string> prior;
  std::size_t p = walker.SkipSpace(list + 1);
  while (walker.At(p) != ']') {
    const std::size_t end = walker.SkipValue(p);
    prior.push_back(walker.At(p) == '"' ? walker.DecodeString(p)
                                        : std::string(walker.Between(p, end)));
    p = walker.SkipSpace(end);
    if (walker.At(p) == ',') p = walker.SkipSpace(p + 1);
  }
  return prior;
}

const char* RootName(char first) {
  switch (first) {
    case '[': return "an array";
    case '"': return "a string";
    case 't': return "true";
    case 'f': return "false";
    case 'n': return "null";
    // Besides digits and '-', this covers the 'N' of NaN and the 'I' of Infinity. An object does
    // not come here, as JudgeLine handles '{' first.
    default: return "a number";
  }
}

}  // namespace

LineJudgement JudgeLine(std::string_view line) {
  LineJudgement judged;
  // Comes first because Column and Found take the bytes for well-formed UTF-8. A bad byte
  // therefore makes a problem even of a line that is otherwise blank.
  const std::size_t invalid = FirstInvalidUtf8(line);
  if (invalid != kNone) {
    judged.kind = LineJudgement::kProblem;
    judged.problem = "not UTF-8 text at byte " + std::to_string(invalid + 1) + " (" +
                     ByteText(static_cast<unsigned char>(line[invalid])) + ")";
    return judged;
  }
  const Trimmed part = TrimWhiteSpace(line);
  // `judged` still has its default kind, kBlank.
  if (part.begin == part.end) return judged;
  Parser parser(line, part.begin, part.end);
  if (!parser.Parse()) {
    judged.kind = LineJudgement::kProblem;
    judged.problem = parser.Problem();
    return judged;
  }
  if (parser.Root() != '{') {
    judged.kind = LineJudgement::kProblem;
    judged.problem = std::string("expected a spill object, found ") + RootName(parser.Root());
    return judged;
  }
  judged.kind = LineJudgement::kDocument;
  judged.begin = part.begin;
  judged.end = part.end;
  // Walker gets the trimmed part, since PriorErrors looks for the object's '{' at position 0. Its
  // positions count from there, unlike `begin` and `end`, which count from the start of the line.
  judged.prior_errors = PriorErrors(line.substr(part.begin, part.end - part.begin));
  return judged;
}

}  // namespace engine
}  // namespace VORN
