// Reading the lines of plain and gzip-compressed JSON-lines files, and what stops it.
#include "engine/LineSource.hh"

#include <zlib.h>

#include <string>
#include <vector>

#include "EngineTestSupport.hh"

using VORN::engine::LineSource;
using VORN::engine::OpenError;

namespace {

using engine_test::Gzip;

struct Read {
  std::vector<std::string> lines;
  std::string error;
};

Read ReadAll(const std::string& path) {
  Read read;
  LineSource source(path);
  std::string line;
  while (source.Next(line)) read.lines.push_back(line);
  read.error = source.Error();
  EXPECT_DOUBLE_EQ(source.Fraction(), 1.0);
  return read;
}

// A gzip member of `text` flushed to a byte boundary and then a deflate block of the
// reserved type, which no inflater takes.
std::string GzipThenDamage(const std::string& text) {
  return Gzip(text, Z_FULL_FLUSH) + "\x07\xff\xff\xff";
}

}  // namespace

TEST(LineSourceTest, PlainAndCompressedFilesGiveTheSameLines) {
  engine_test::ScratchDir dir;
  // Long lines cross the reader's blocks; the last line has no line end.
  const std::string long_line(3 << 20, 'x');
  const std::string text = "a\n\n" + long_line + "\r\nlast";
  const std::vector<std::string> expected = {"a", "", long_line + "\r", "last"};
  engine_test::WriteFile(dir / "plain.jsonl", text);
  engine_test::WriteFile(dir / "packed.jsonl.gz", Gzip(text));
  // Members one after another, with zero padding between and after, are one stream.
  engine_test::WriteFile(dir / "members.jsonl.gz",
                         Gzip("a\n\n") + std::string(5, '\0') + Gzip(long_line + "\r\nlast") +
                             std::string(3, '\0'));
  for (const char* name : {"plain.jsonl", "packed.jsonl.gz", "members.jsonl.gz"}) {
    SCOPED_TRACE(name);
    const Read read = ReadAll(dir / name);
    EXPECT_EQ(read.lines, expected);
    EXPECT_EQ(read.error, "");
  }
}

TEST(LineSourceTest, DamageEndsTheLinesAfterEveryCompleteLineBeforeIt) {
  engine_test::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string packed = Gzip(text);
  std::string bad_crc = packed;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    bool every_line;  // whether every complete line is read before the damage
  };
  std::string bad_length = packed;
  bad_length[bad_length.size() - 4] = static_cast<char>(bad_length[bad_length.size() - 4] ^ 0x01);
  std::string bad_method = packed + packed;
  bad_method[packed.size() + 2] = 7;
  const char kCutShort[] = "the compressed data ends inside a gzip member (the file is cut short)";
  const std::vector<Case> cases = {
      {"truncated", packed.substr(0, packed.size() / 2), kCutShort, false},
      {"trailer cut", packed.substr(0, packed.size() - 3), kCutShort, true},
      {"bad crc", bad_crc, "", true},
      {"bad length", bad_length,
       "a gzip member whose data does not match its length (" +
           std::to_string(text.size() ^ 0x01) + " bytes in the file, " +
           std::to_string(text.size()) + " unpacked, modulo 2^32)",
       true},
      {"garbage after", packed + "xy",
       "bytes after a gzip member that start no other member (0x78 0x79)", true},
      {"one byte after", packed + "\x1f",
       "bytes after a gzip member that start no other member (0x1f)", true},
      {"second member of another method", bad_method,
       "a gzip member compressed by a method other than deflate (method 7)", true},
      // Every line unpacked before the damage is read, however close to it.
      {"damaged data", GzipThenDamage(text) + packed,
       "damaged compressed data (zlib: invalid block type)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "damaged.jsonl.gz";
    engine_test::WriteFile(path, c.bytes);
    const Read read = ReadAll(path);
    if (c.error.empty()) {
      EXPECT_EQ(read.error.rfind("a gzip member whose data does not match its CRC (0x", 0), 0u)
          << read.error;
    } else {
      EXPECT_EQ(read.error, c.error);
    }
    if (c.every_line) {
      EXPECT_EQ(read.lines.size(), 2000u);
    } else {
      EXPECT_LT(read.lines.size(), 2000u);
      EXPECT_GT(read.lines.size(), 0u);
    }
    for (std::size_t i = 0; i < read.lines.size(); ++i) {
      ASSERT_EQ(read.lines[i], "line " + std::to_string(i));
    }
  }
}

TEST(LineSourceTest, FilesThatCannotBeOpenedAreRefusedWithTheReason) {
  engine_test::ScratchDir dir;
  try {
    LineSource source(dir / "missing.jsonl");
    FAIL() << "opened a missing file";
  } catch (const OpenError& error) {
    EXPECT_EQ(std::string(error.what()),
              "[Errno 2] No such file or directory: '" + (dir / "missing.jsonl") + "'");
  }
  engine_test::WriteFile(dir / "text.jsonl.gz", "{}\n");
  EXPECT_THROW(LineSource(dir / "text.jsonl.gz"), OpenError);
  // An empty file is an empty stream of lines, compressed or not.
  engine_test::WriteFile(dir / "empty.jsonl.gz", "");
  EXPECT_TRUE(ReadAll(dir / "empty.jsonl.gz").lines.empty());
}

TEST(LineSourceTest, ByteRangesBetweenLinesTileThePlainFile) {
  engine_test::ScratchDir dir;
  // Lines longer than the reader's block, so that a range ends inside a block.
  std::vector<std::string> lines;
  std::vector<std::uint64_t> starts;
  std::string text;
  for (int i = 0; i < 12; ++i) {
    starts.push_back(text.size());
    lines.push_back(std::to_string(i) + std::string((i % 3 + 1) * 400000, 'a' + i));
    text += lines.back() + "\n";
  }
  text += "unterminated";
  lines.push_back("unterminated");
  starts.push_back(text.size() - lines.back().size());
  engine_test::WriteFile(dir / "spills.jsonl", text);
  // Cut at line starts 0, 5, 6 and 11: the ranges give each line once, in order.
  const std::vector<std::uint64_t> cuts = {0, starts[5], starts[6], starts[11], ~std::uint64_t{0}};
  std::vector<std::string> read;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    LineSource source(dir / "spills.jsonl", cuts[i], cuts[i + 1]);
    std::string line;
    while (source.Next(line)) read.push_back(line);
    EXPECT_EQ(source.Error(), "");
    EXPECT_DOUBLE_EQ(source.Fraction(), 1.0);
  }
  EXPECT_EQ(read, lines);
  // An empty range, and one at the end, hold no lines.
  for (std::uint64_t at : {starts[3], static_cast<std::uint64_t>(text.size())}) {
    LineSource source(dir / "spills.jsonl", at, at);
    std::string line;
    EXPECT_FALSE(source.Next(line));
  }
  engine_test::WriteFile(dir / "packed.jsonl.gz", Gzip(text));
  EXPECT_THROW(LineSource(dir / "packed.jsonl.gz", 0, 100), OpenError);
}

TEST(LineSourceTest, LinesBeyondTheLimitArePassedOverWithTheirLengthNeverHeldWhole) {
  engine_test::ScratchDir dir;
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string at_limit(kLimit, 'b');
  const std::string long_line(16 << 20, 'x');
  // A line at the limit is read; longer ones, within a block, across many blocks and
  // at the end without a line end, are passed over.
  const std::string text =
      "a\n" + at_limit + "\n" + long_line + "\n" + std::string(kLimit + 1, 'y') + "\nb\n" + long_line;
  engine_test::WriteFile(dir / "long.jsonl", text);
  engine_test::WriteFile(dir / "long.jsonl.gz", Gzip(text));
  for (const char* name : {"long.jsonl", "long.jsonl.gz"}) {
    SCOPED_TRACE(name);
    LineSource source(dir / name, 0, LineSource::kToTheEnd, kLimit);
    std::vector<std::string> lines;
    std::vector<std::uint64_t> long_sizes;
    std::size_t most_held = 0;
    std::string line;
    for (;;) {
      const LineSource::Step step = source.Read(line);
      most_held = std::max(most_held, source.Held());
      if (step == LineSource::kEnd) break;
      if (step == LineSource::kLine) lines.push_back(line);
      if (step == LineSource::kLongLine) long_sizes.push_back(source.LongLineSize());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", at_limit, "b"}));
    EXPECT_EQ(long_sizes, (std::vector<std::uint64_t>{16 << 20, kLimit + 1, 16 << 20}));
    EXPECT_EQ(source.Error(), "");
    EXPECT_EQ(source.TextRead(), text.size());
    // The reader holds a few blocks beyond the limit, never a long line.
    EXPECT_LT(most_held, 6 * kLimit);
  }
}

TEST(LineSourceTest, EveryReadStopsAfterABlockWhateverTheFileHolds) {
  engine_test::ScratchDir dir;
  // Gzip members that unpack to nothing, zero padding, a line spread over many
  // blocks: each takes many reads, each of a block or so, and none hands out a line.
  const std::string empty_members = engine_test::GzipRepeated("", 200000);
  const std::string padding = Gzip("x") + std::string(8 << 20, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty.jsonl.gz", empty_members + Gzip("last\n")},
      {"padded.jsonl.gz", padding + Gzip("last\n")},
      {"spread.jsonl", std::string(16 << 20, 'z') + "last\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_test::WriteFile(dir / c.name, c.bytes);
    LineSource source(dir / c.name);
    std::string line;
    ASSERT_EQ(source.Read(line), LineSource::kBusy);
    EXPECT_LT(source.Fraction(), 0.1);
    int busy = 1;
    LineSource::Step step;
    while ((step = source.Read(line)) == LineSource::kBusy) ++busy;
    EXPECT_GT(busy, 8);
    ASSERT_EQ(step, LineSource::kLine);
    EXPECT_EQ(line.substr(line.size() - 4), "last");
    EXPECT_EQ(source.Read(line), LineSource::kEnd);
    EXPECT_EQ(source.Error(), "");
  }
}
