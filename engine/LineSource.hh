#ifndef VORN_ENGINE_LINESOURCE_HH
#define VORN_ENGINE_LINESOURCE_HH

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/RunErrors.hh"

namespace VORN {
namespace engine {

/// The lines of a JSON-lines file, plain or gzip-compressed (by its name ending in
/// ".gz"), read in large blocks. A compressed file may hold several gzip members one
/// after another, padded with zero bytes. Damage ends the lines: every complete line
/// unpacked before it is read, the line it cuts is lost, and Error() says what stopped
/// them.
class LineSource {
 public:
  /// The stop byte of a file read to its end.
  static constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};
  /// The line length of a source that takes lines of any length.
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  /// Opens `path`; OpenError with the reason, worded as Python words it. Of a plain
  /// file only bytes `first_byte` up to `stop_byte` are read (line starts both);
  /// OpenError for a range of a compressed file. A line longer than `max_line` bytes
  /// (line end not counted) is passed over without ever being held whole.
  explicit LineSource(const std::string& path, std::uint64_t first_byte = 0,
                      std::uint64_t stop_byte = kToTheEnd, std::uint64_t max_line = kNoLimit);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  enum Step {
    kLine,      ///< the next line, without its line end, is in `line`
    kLongLine,  ///< the next line is longer than the limit: passed over, LongLineSize() long
    kBusy,      ///< a block of the file was read and the line goes on: call again
    kEnd,       ///< no line is left
  };
  /// Reads on towards the next line, at most one block of the file per call, so that
  /// a caller can do other things (notice a stop request) between calls whatever the
  /// file holds: blank lines, a line longer than the limit, compressed data that
  /// unpacks to nothing.
  Step Read(std::string& line);
  /// Passes over the empty lines at hand (line ends one after another) without reading
  /// further; how many.
  std::uint64_t SkipEmptyLines();
  /// The length of the line that Read passed over as too long.
  std::uint64_t LongLineSize() const { return _long_size; }
  /// Bytes of the file's text (unpacked, for a compressed file) read so far.
  std::uint64_t TextRead() const { return _text_read; }
  /// Bytes of memory held for text read but not yet handed out.
  std::size_t Held() const { return _text.capacity(); }

  /// The next line that is within the limit, without its line end, into `line`;
  /// false when there is none.
  bool Next(std::string& line);
  /// Empty after a clean end; otherwise why reading stopped early.
  const std::string& Error() const { return _error; }
  /// The share of the file (or of its range) on disk read so far.
  double Fraction() const;

 private:
  // Appends the next block of the file's text to _text; false at the end or on damage.
  bool Fill();
  bool FillPlain();
  bool FillCompressed();
  // Reading of the compressed file's gzip members, their headers and trailers checked.
  std::size_t ReadRaw(unsigned char* into, std::size_t size);
  bool RawByte(unsigned char& byte);
  bool RawExact(std::size_t size, std::string* into);
  bool StartMember();
  bool EndMember();
  bool SkipPadding();
  // Hands out the line that ends at `end` and moves past it.
  void TakeLine(std::size_t end, std::string& line);
  // Drops the text handed out already.
  void Compact();
  void Fail(const std::string& error);

  std::string _path;
  std::FILE* _file = nullptr;
  bool _compressed = false;
  bool _ranged = false;         // only _size bytes from where reading started
  std::uint64_t _size = 0;
  std::uint64_t _consumed = 0;  // bytes of the file (or range) taken from the stream
  std::uint64_t _max_line = kNoLimit;
  std::string _text;            // text read but not yet handed out
  std::size_t _start = 0;       // where the next line starts in _text
  std::size_t _scanned = 0;     // no line end in _text from _start up to here
  bool _passing_over = false;   // in a line longer than the limit, whose text is dropped
  std::uint64_t _long_size = 0;
  std::uint64_t _text_read = 0;
  bool _after_member = false;   // zero padding may follow the member just ended
  bool _ended = false;
  std::string _error;

  // Compressed input.
  std::vector<unsigned char> _in;
  std::size_t _in_start = 0, _in_end = 0;
  z_stream _zs{};
  bool _inflating = false;  // inside a member's deflate stream
  bool _zs_ready = false;
  std::uint32_t _crc = 0;
  std::uint32_t _length = 0;
};

}  // namespace engine
}  // namespace VORN

#endif
