/*
 * Checks JsonWrapper against fixed tables and independent references: what the parser rejects and
 * where, how numbers and strings are written, which text counts as UTF-8, and how a typed member
 * lookup fails. The table tests run one loop over their cases under SCOPED_TRACE, so a failure
 * names its case, and error cases catch Exceptions::Exception and compare its text and mostly its
 * location too. Where a table cannot cover enough, the expected text comes from a second, slower
 * implementation inside the test (ShortestText, escaped_one_by_one). The random values come from a
 * fixed seed, so a failing run can be repeated.
 */
#include "core/Utils/JsonWrapper.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonFormat.hh"

namespace VORN {
namespace {

using ::testing::HasSubstr;

// The property table further down writes 7 and 6 as bare numbers and casts them to JsonType. If
// the enum were renumbered those rows would ask for another type, so this stops the build instead.
static_assert(JsonWrapper::objectValue == 7 && JsonWrapper::arrayValue == 6 &&
                  static_cast<int>(JsonWrapper::objectValue) ==
                      static_cast<int>(Json::objectValue) &&
                  static_cast<int>(JsonWrapper::arrayValue) ==
                      static_cast<int>(Json::arrayValue),
              "GetProperty's type numbers must be JsonCpp's");

// `piece` written `times` times in a row; a count of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct MalformedText {
  const char* what;
  // A std::string and not a C string, because one case holds a NUL byte: its explicit length of 7
  // keeps the characters after the NUL.
  std::string text;
  // Matched as a substring of what(), like `problem`, so the rest of the message may change
  // freely.
  const char* position;
  const char* problem;
};

TEST(JsonWrapperTest, MalformedTextIsRejectedWithProblemAndPosition) {
  const MalformedText cases[] = {
      {"truncated array", R"({"run_number": 7, "recon_events": [1, 2)", "Line 1, Column 40",
       "Missing ',' or ']'"},
      {"truncated string", R"({"daq_event_type": "phys)", "Line 1, Column 20",
       "value, object or array expected"},
      {"trailing garbage", R"({"a": 1} x)", "Line 1, Column 10", "Extra non-whitespace"},
      {"trailing garbage on a later line", "{\"a\": 1}\n\n  ]", "Line 3, Column 3",
       "Extra non-whitespace"},
      {"second document", "{} {}", "Line 1, Column 4", "Extra non-whitespace"},
      {"garbage after a NUL byte", std::string("{}\0{\"a\"", 7), "Line 1, Column 3",
       "NUL byte"},
      {"nesting 300 deep", Repeat("[", 300) + Repeat("]", 300), "Line 1, Column 257",
       "nesting deeper than 256 levels"},
      {"nesting 300 deep, one level a line",
       Repeat("{\"a\":\r\n", 300) + "1" + Repeat("}", 300), "Line 257, Column 1",
       "nesting deeper than 256 levels"},
      {"empty text", "", "Line 1, Column 1", "value, object or array expected"},
      {"white space only", "  \n ", "Line 2, Column 2", "value, object or array expected"},
      {"bad literal", R"({"passed": tru})", "Line 1, Column 12",
       "value, object or array expected"},
      {"misspelt special number", "[Infinty]", "Line 1, Column 2",
       "value, object or array expected"},
      {"unquoted member name", "{run_number: 7}", "Line 1, Column 2",
       "Missing '}' or object member name"},
      {"single quotes", "{'a': 1}", "Line 1, Column 2", "Missing '}' or object member name"},
      {"trailing comma", "[1, 2,]", "Line 1, Column 7", "value, object or array expected"},
      {"missing colon", R"({"a" 1})", "Line 1, Column 6", "Missing ':'"},
  };
  for (const MalformedText& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The result is dropped because only the exception matters. An exception of another type
      // passes the handler below and fails the test as well.
      JsonWrapper::StringToJson(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), "JsonWrapper::StringToJson");
      EXPECT_THAT(exc.what(), HasSubstr(c.position));
      EXPECT_THAT(exc.what(), HasSubstr(c.problem));
    }
  }
}

// The accepting side of the nesting limit: 256 arrays pass here, while the table above has the
// 257th refused. The second text puts a number inside 255 objects. Both must come back character
// for character, so the texts are already in the writer's compact form.
TEST(JsonWrapperTest, NestingUpToTheLimitIsReadAndWrittenBack) {
  const std::string empty_arrays = Repeat("[", 256) + Repeat("]", 256);
  EXPECT_EQ(JsonWrapper::JsonToString(JsonWrapper::StringToJson(empty_arrays)), empty_arrays);
  const std::string objects = Repeat("{\"a\":", 255) + "1.5" + Repeat("}", 255);
  EXPECT_EQ(JsonWrapper::JsonToString(JsonWrapper::StringToJson(objects)), objects);
}

TEST(JsonWrapperTest, SpecialNumbersAndTrailingWhiteSpaceAreAccepted) {
  const Json::Value tree = JsonWrapper::StringToJson("[NaN, Infinity, -Infinity]\r\n\t ");
  ASSERT_EQ(tree.size(), 3u);
  // NaN compares unequal to itself, so it needs isnan where the infinities can use equality.
  EXPECT_TRUE(std::isnan(tree[0].asDouble()));
  EXPECT_EQ(tree[1].asDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tree[2].asDouble(), -std::numeric_limits<double>::infinity());
}

struct NumberText {
  double number;
  const char* text;
};

TEST(JsonWrapperTest, RealNumbersAreWrittenShortestAndReadBackIdentical) {
  const double inf = std::numeric_limits<double>::infinity();
  // The float 0.02f is widened before it is written, so its text has the digits of that double,
  // 0.019999999552965164, and not "0.02". Whole numbers such as 3. carry ".0".
  const NumberText cases[] = {
      {0.02, "0.02"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1. / 3., "0.3333333333333333"},
      {static_cast<double>(0.02f), "0.019999999552965164"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {3., "3.0"},
      {-0., "-0.0"},
      {123456789012., "123456789012.0"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const NumberText& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = JsonWrapper::JsonToString(Json::Value(c.number));
    EXPECT_EQ(text, c.text);
    const Json::Value back = JsonWrapper::StringToJson(text);
    // Without the ".0", the text "3" would be read back as an integer and the member would change
    // type on a round trip.
    EXPECT_EQ(back.type(), Json::realValue);
    const double read = back.asDouble();
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(read));
    } else {
      // Compares bits, since == would accept 0.0 where -0.0 was written.
      EXPECT_EQ(std::memcmp(&read, &c.number, sizeof read), 0) << "read back " << read;
    }
  }
}

// What the writer must give for a finite number: std::to_chars's shortest text, with
// ".0" where that would read back as an integer.
std::string ShortestText(double number) {
  char buffer[32];
  // to_chars writes no terminating NUL, so the string is built up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
  std::string text(buffer, result.ptr);
  // 120000 comes out as "120000" and becomes "120000.0", while 100000 comes out as "1e+05", which
  // is shorter than its plain form and already reads as a real. Infinity and NaN must not be
  // passed in: "inf" holds neither character and would become "inf.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

TEST(JsonWrapperTest, NumbersAreWrittenAsToCharsWritesThemEveryWhere) {
  // Short decimals (the writer's quick path, and its edges: six decimals, 2^50,
  // notation that turns scientific), their neighbours one bit away, and doubles of
  // every magnitude from random bits.
  std::mt19937_64 random(20261221);
  // 1125899906.842624 times a million is exactly 2^50, and the value after it lies just below.
  // 100000.0 and 120000.0 fall on either side of the switch to scientific notation.
  std::vector<double> numbers = {1e-6, 9.99999e-7, 1e-5, 1e-4, 0.001, 1e5, 1e6, 1e8, 1e9,
                                 999999999.999999, 1125899906.842624, 1125899906.8426239,
                                 123456.5, 0.5, 12750.0, 100000.0, 120000.0, 1234567.0};
  for (int digits = 1; digits <= 15; ++digits) {
    for (int decimals = 0; decimals <= 7; ++decimals) {
      // With 3 digits and 2 decimals the mantissa runs from 0 to 999, giving 0.00 to 9.99. Powers
      // of ten up to 10^15 are exact in a double, so the bounds are too.
      std::uniform_int_distribution<std::int64_t> mantissa(
          0, static_cast<std::int64_t>(std::pow(10.0, digits)) - 1);
      for (int i = 0; i < 400; ++i) {
        const double value = static_cast<double>(mantissa(random)) / std::pow(10.0, decimals);
        numbers.push_back(value);
        // A mantissa of 0 yields -0.0 here, so the sign of zero is covered.
        numbers.push_back(-value);
        // The next double up or down usually needs many more digits than the short decimal beside
        // it; a writer that rounds to the short form would fail on these.
        numbers.push_back(std::nextafter(value, 1e300));
        numbers.push_back(std::nextafter(value, -1e300));
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits can form infinities and NaNs, which ShortestText does not handle.
    if (std::isfinite(value)) numbers.push_back(value);
  }
  int wrong = 0;
  for (const double number : numbers) {
    std::string text;
    JsonWrapper::AppendNumber(number, text);
    // The count rises only on a mismatch, and just the first ten are printed; the check after the
    // loop still sees the full number.
    if (text != ShortestText(number) && ++wrong <= 10) {
      ADD_FAILURE() << "wrote " << text << " for " << ShortestText(number);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsonWrapperTest, AFloatIsWrittenAsTheDoubleItIsStoredAs) {
  // Floats written straight must give the text of their document double, which a
  // reader of the file sees; every float agreed when all 2^32 were compared. Here: one
  // bit pattern in 65,521 (all signs, exponents and non-finite forms), and the edges.
  std::vector<float> floats = {0.f, -0.f, 0.02f, 3.f, 1e-7f, 16777216.f, 1e9f, 123456.7f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // The counter has 64 bits because 2^32 does not fit in 32 and a narrower one would wrap and
  // never end. The step is 2^16 - 15, so the low half of the pattern changes along with the high
  // half.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
    const auto pattern = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    floats.push_back(value);
  }
  int wrong = 0;
  for (const float number : floats) {
    std::string straight, through_double;
    JsonWrapper::AppendFloat(number, straight);
    JsonWrapper::AppendNumber(JsonWrapper::FloatAsDocumentNumber(number), through_double);
    // Comparing texts and not values lets NaN and negative zero be checked like any other float.
    if (straight != through_double && ++wrong <= 10) {
      ADD_FAILURE() << "wrote " << straight << " for " << through_double;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The first two are the smallest signed and the largest unsigned 64-bit integers. The largest
// unsigned one has no exact double, so a detour through double would change its digits.
TEST(JsonWrapperTest, IntegersKeepTheirTypeAndFullRange) {
  const Json::Value tree = JsonWrapper::StringToJson(
      "[-9223372036854775808, 18446744073709551615, 0, -5]");
  EXPECT_EQ(JsonWrapper::JsonToString(tree), "[-9223372036854775808,18446744073709551615,0,-5]");
  EXPECT_EQ(tree[0].asLargestInt(), std::numeric_limits<Json::LargestInt>::min());
  EXPECT_EQ(tree[1].asLargestUInt(), std::numeric_limits<Json::LargestUInt>::max());
  EXPECT_EQ(tree[3].type(), Json::intValue);
}

TEST(JsonWrapperTest, StringsAreEscapedAndReadBackIdentical) {
  const char kRaw[] = "quote\" backslash\\ line\n tab\t bell\x07 nul\0 e-acute \xc3\xa9";
  // The explicit size keeps the NUL inside the text and drops only the terminator.
  const std::string raw(kRaw, sizeof kRaw - 1);
  const std::string text = JsonWrapper::JsonToString(Json::Value(raw));
  EXPECT_EQ(text,
            "\"quote\\\" backslash\\\\ line\\n tab\\t bell\\u0007 nul\\u0000 "
            "e-acute \xc3\xa9\"");
  EXPECT_EQ(JsonWrapper::StringToJson(text).asString(), raw);
}

// Every byte that must be escaped, and neighbours that must not, at every place in
// strings long enough to be looked at many bytes at a time.
TEST(JsonWrapperTest, EachByteIsEscapedWhereverItSits) {
  const auto escaped_one_by_one = [](const std::string& raw) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : raw) {
      // Plain char may be signed; without the cast, bytes from 0x80 up could be negative, pass the
      // test for control characters and index kHex out of range.
      const unsigned char byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
          } else {
            out += c;
          }
      }
    }
    return out + "\"";
  };
  // '!' and '#' are the neighbours of the quote, '[' and ']' those of the backslash, and the space
  // is the first byte past the control characters. The bytes from 0x80 up are not valid UTF-8
  // alone, yet AppendString is expected to copy them unchanged.
  std::vector<char> bytes = {'"', '\\', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xc3', '\xff'};
  for (int c = 0; c < 0x20; ++c) bytes.push_back(static_cast<char>(c));
  for (const char byte : bytes) {
    for (std::size_t size = 1; size <= 40; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string raw(size, 'a');
        raw[at] = byte;
        std::string out;
        JsonWrapper::AppendString(raw.data(), raw.data() + raw.size(), out);
        // Stops at the first mismatch, as one wrong byte would otherwise fail at up to 820
        // combinations of size and place.
        ASSERT_EQ(out, escaped_one_by_one(raw)) << "byte " << int(byte) << " at " << at;
      }
    }
  }
}

struct Utf8Case {
  const char* what;
  std::string text;
  bool valid;
};

TEST(JsonWrapperTest, IsValidUtf8FollowsTheStandard) {
  // 70 bytes of pure ASCII, put in front of other bytes so that a check that skips ahead over
  // ASCII must still notice what follows.
  const std::string ascii = Repeat("physics_event ", 5);
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ASCII, longer than one block", ascii, true},
      {"NUL bytes are ASCII", std::string("a\0b", 3), true},
      {"two-byte e-acute", "caf\xc3\xa9", true},
      {"three-byte euro sign after a block of ASCII", ascii + "\xe2\x82\xac", true},
      {"four-byte U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"Latin-1 e-acute", "caf\xe9", false},
      {"Latin-1 after a block of ASCII", ascii + "\xe9" + ascii, false},
      {"lone continuation byte", "\x80", false},
      {"overlong NUL", "\xc0\x80", false},
      {"overlong slash in three bytes", "\xe0\x80\xaf", false},
      {"UTF-16 surrogate U+D800", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated at the end", ascii + "\xe2\x82", false},
      {"byte 0xff", "\xff", false},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JsonWrapper::IsValidUtf8(c.text), c.valid);
  }
}

TEST(JsonWrapperTest, TextThatIsNotUtf8IsReadButNeverWritten) {
  // The parser takes strings as they come, a lone surrogate escape included; the
  // readers of documents decide what to do with them.
  const Json::Value escaped = JsonWrapper::StringToJson(R"({"a": ["\udc00"]})");
  // U+DC00 in the three-byte pattern is ed b0 80, a form that UTF-8 forbids for surrogates, so the
  // tree holds a string that cannot be written.
  EXPECT_EQ(escaped["a"][0].asString(), "\xed\xb0\x80");
  const Json::Value latin1 = JsonWrapper::StringToJson("{\"caf\xe9\": {\"b\": 1}}");

  struct Unwritable {
    const char* what;
    Json::Value tree;
    const char* message;
  };
  Json::Value nested(Json::objectValue);
  // JsonCpp turns the null values into arrays and objects as they are indexed, and indexing [1]
  // makes "events" two elements long. The bad string thus lies behind a null element, and the path
  // in the message must still count it: events[1].
  nested["events"][1]["cuts"][0]["name"] = "caf\xe9";
  nested["events"][0] = Json::Value();
  const Unwritable cases[] = {
      {"escaped lone surrogate", escaped, "Cannot write JSON text: a[0]: not valid UTF-8"},
      {"Latin-1 member name", latin1,
       "Cannot write JSON text: the document: a member name is not valid UTF-8"},
      {"string deep inside", nested,
       "Cannot write JSON text: events[1].cuts[0].name: not valid UTF-8"},
      {"the document itself", Json::Value("\xff"),
       "Cannot write JSON text: the document: not valid UTF-8"},
  };
  for (const Unwritable& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const std::string text = JsonWrapper::JsonToString(c.tree);
      ADD_FAILURE() << "wrote " << text;
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(exc.GetMessage(), c.message);
      EXPECT_EQ(exc.GetLocation(), "JsonWrapper::JsonToString");
    }
  }
}

// Members come out sorted by name, "a" before "b", whatever their order in the text that was read.
TEST(JsonWrapperTest, ObjectsAreWrittenCompactly) {
  const std::string text = R"({"b":[1,true,null,"x"],"a":{"c":{}}})";
  EXPECT_EQ(JsonWrapper::JsonToString(JsonWrapper::StringToJson(text)),
            R"({"a":{"c":{}},"b":[1,true,null,"x"]})");
}

struct PropertyCase {
  const char* key;
  // A plain int, so that rows can give either a bare number or an enum constant.
  int type;
  const char* problem;  // null when the member is returned
};

TEST(JsonWrapperTest, GetPropertyChecksPresenceAndType) {
  const Json::Value tree = JsonWrapper::StringToJson(
      R"({"cuts": {"TOF_cuts": {}}, "events": [1, 2], "real": 1.5, "int": 3,
          "text": "s", "flag": true, "nothing": null})");
  // An integer is accepted where a number is asked for, but 1.5 is refused as an integer. A member
  // that holds null counts as present: it fails on its type and not as "not found".
  const PropertyCase cases[] = {
      {"cuts", 7, nullptr},
      {"events", 6, nullptr},
      {"real", JsonWrapper::realValue, nullptr},
      {"int", JsonWrapper::realValue, nullptr},
      {"int", JsonWrapper::intValue, nullptr},
      {"text", JsonWrapper::stringValue, nullptr},
      {"flag", JsonWrapper::booleanValue, nullptr},
      {"nothing", JsonWrapper::nullValue, nullptr},
      {"text", JsonWrapper::anyValue, nullptr},
      {"missing", 7, "Property 'missing' not found"},
      {"events", 7, "Property 'events' should be of type object but is of type array"},
      {"cuts", 6, "Property 'cuts' should be of type array but is of type object"},
      {"real", JsonWrapper::intValue, "should be of type integer but is of type number"},
      {"flag", JsonWrapper::realValue, "should be of type number but is of type boolean"},
      {"nothing", 7, "should be of type object but is of type null"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " as type " + std::to_string(c.type));
    const auto type = static_cast<JsonWrapper::JsonType>(c.type);
    if (c.problem == nullptr) {
      EXPECT_EQ(JsonWrapper::GetProperty(tree, c.key, type), tree[c.key]);
      continue;
    }
    try {
      JsonWrapper::GetProperty(tree, c.key, type);
      ADD_FAILURE() << "no exception";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_THAT(exc.what(), HasSubstr(c.problem));
      EXPECT_EQ(exc.GetLocation(), "JsonWrapper::GetProperty");
    }
  }
}

// The member sits one level down, inside the array's only element, and must not be found there.
// The error must arrive as the framework's exception; one thrown by JsonCpp itself would pass the
// handler and fail the test.
TEST(JsonWrapperTest, GetPropertyRefusesATreeThatIsNoObject) {
  const Json::Value tree = JsonWrapper::StringToJson(R"([{"cuts": {}}])");
  try {
    JsonWrapper::GetProperty(tree, "cuts", JsonWrapper::objectValue);
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_THAT(exc.what(), HasSubstr("'cuts' in a JSON array"));
  }
}

}  // namespace
}  // namespace VORN
