// Reading the lines of plain and gzip-compressed JSON-lines files, and what stops it.
#include "engine/LineSource.hh"

#include <zlib.h>

#include <string>
#include <vector>

#include "EngineTestSupport.hh"

using VORN::engine::LineSource;
using VORN::engine::OpenError;

namespace {

std::string Gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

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

TEST(LineSourceTest, DamageEndsTheLinesWithPythonsWords) {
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
  const std::vector<Case> cases = {
      {"truncated", packed.substr(0, packed.size() / 2),
       "Compressed file ended before the end-of-stream marker was reached", false},
      {"trailer cut", packed.substr(0, packed.size() - 3),
       "Compressed file ended before the end-of-stream marker was reached", true},
      {"bad crc", bad_crc, "", true},
      {"garbage after", packed + "xy", "Not a gzipped file (b'xy')", true},
      {"one byte after", packed + "\x1f", "Not a gzipped file (b'\\x1f')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "damaged.jsonl.gz";
    engine_test::WriteFile(path, c.bytes);
    const Read read = ReadAll(path);
    if (c.error.empty()) {
      EXPECT_EQ(read.error.rfind("CRC check failed 0x", 0), 0u) << read.error;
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
