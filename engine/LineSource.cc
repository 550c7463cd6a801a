#include "engine/LineSource.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace VORN {
namespace engine {

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kInput = 1 << 17;
constexpr std::size_t kPadding = 64;
bool EndsWith(const std::string& text, const char* tail) {
  const std::size_t size = std::strlen(tail);
  return text.size() >= size && text.compare(text.size() - size, size, tail) == 0;
}

// "0x78 0x79": bytes as a problem shows them.
std::string ByteList(const unsigned char* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%s0x%02x", i ? " " : "", bytes[i]);
    out += hex;
  }
  return out;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

const char kTruncated[] = "the compressed data ends inside a gzip member (the file is cut short)";

}  // namespace

LineSource::LineSource(const std::string& path, std::uint64_t first_byte,
                       std::uint64_t stop_byte, std::uint64_t max_line)
    : _path(path), _max_line(max_line) {
  _file = std::fopen(path.c_str(), "rb");
  if (_file == nullptr) {
    const int error = errno;
    throw OpenError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                    path + "'");
  }
  struct stat info {};
  if (fstat(fileno(_file), &info) == 0) _size = static_cast<std::uint64_t>(info.st_size);
  _compressed = EndsWith(path, ".gz");
  const bool whole = first_byte == 0 && stop_byte == kToTheEnd;
  if (!whole) {
    if (_compressed) {
      std::fclose(_file);
      _file = nullptr;
      throw OpenError(path + ": a compressed file is read whole, not a range of its bytes");
    }
    stop_byte = std::min(stop_byte, _size);
    first_byte = std::min(first_byte, stop_byte);
    if (std::fseek(_file, static_cast<long>(first_byte), SEEK_SET) != 0) {
      const int error = errno;
      std::fclose(_file);
      _file = nullptr;
      throw OpenError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                      path + "'");
    }
    _size = stop_byte - first_byte;
    _ranged = true;
  }
  if (_compressed) {
    unsigned char head[2];
    const std::size_t got = std::fread(head, 1, 2, _file);
    if (got > 0 && (got < 2 || head[0] != 0x1f || head[1] != 0x8b)) {
      std::fclose(_file);
      _file = nullptr;
      throw OpenError(path + ": the name ends in .gz but the file is not gzip data");
    }
    std::rewind(_file);
    _in.resize(kInput);
  }
}

LineSource::~LineSource() {
  if (_zs_ready) inflateEnd(&_zs);
  if (_file != nullptr) std::fclose(_file);
}

double LineSource::Fraction() const {
  if (_size == 0) return 1.0;
  const double share = static_cast<double>(_consumed) / static_cast<double>(_size);
  return share > 1.0 ? 1.0 : share;
}

LineSource::Step LineSource::Read(std::string& line) {
  bool filled = false;
  for (;;) {
    const std::size_t end = _text.find('\n', _scanned);
    if (end != std::string::npos) {
      const std::size_t size = end - _start;
      if (_passing_over || size > _max_line) {
        _long_size = (_passing_over ? _long_size : 0) + size;
        _passing_over = false;
        _start = _scanned = end + 1;
        return kLongLine;
      }
      TakeLine(end, line);
      return kLine;
    }
    _scanned = _text.size();
    if (_passing_over) {
      _long_size += _text.size() - _start;
      _text.clear();
      _start = _scanned = 0;
    } else if (_text.size() - _start > _max_line) {
      _passing_over = true;
      _long_size = _text.size() - _start;
      std::string().swap(_text);
      _start = _scanned = 0;
    }
    if (_ended) {
      if (_passing_over) {
        // A line that damage cuts short is lost with the damage, long or not.
        _passing_over = false;
        return _error.empty() ? kLongLine : kEnd;
      }
      if (_start < _text.size() && _error.empty()) {
        line.assign(_text, _start, std::string::npos);
        _start = _scanned = _text.size();
        return kLine;
      }
      return kEnd;
    }
    if (filled) return kBusy;
    Compact();
    if (!Fill()) _ended = true;
    filled = true;
  }
}

std::uint64_t LineSource::SkipEmptyLines() {
  if (_passing_over || _start >= _text.size()) return 0;
  const std::size_t stop = std::min(_text.find_first_not_of('\n', _start), _text.size());
  const std::size_t count = stop - _start;
  // Only when there were empty lines: otherwise how far a long line has been searched
  // for its end stays known.
  if (count != 0) _start = _scanned = stop;
  return count;
}

bool LineSource::Next(std::string& line) {
  for (;;) {
    switch (Read(line)) {
      case kLine: return true;
      case kEnd: return false;
      case kLongLine:
      case kBusy: break;
    }
  }
}

void LineSource::TakeLine(std::size_t end, std::string& line) {
  const std::size_t size = end - _start;
  if (size < kBlock) {
    // With room for the parser's padding, as below.
    line.reserve(size + kPadding);
    line.assign(_text, _start, size);
    _start = _scanned = end + 1;
    return;
  }
  // A long line takes the buffer that holds it rather than a copy, so that the
  // reader does not keep a second spill's worth of memory while the line is worked on.
  std::string rest(_text, end + 1);
  _text.resize(end);
  _text.erase(0, _start);
  // Room for the padding that a JSON parser reads past the end, so that it need not copy.
  _text.reserve(_text.size() + kPadding);
  line.swap(_text);
  _text.swap(rest);
  _start = _scanned = 0;
}

void LineSource::Compact() {
  _text.erase(0, _start);
  _scanned -= _start;
  _start = 0;
}

void LineSource::Fail(const std::string& error) {
  _error = error;
  _ended = true;
}

bool LineSource::Fill() {
  const std::size_t before = _text.size();
  const bool more = _compressed ? FillCompressed() : FillPlain();
  _text_read += _text.size() - before;
  return more;
}

bool LineSource::FillPlain() {
  const std::size_t want =
      _ranged ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, _size - _consumed))
              : kBlock;
  if (want == 0) return false;
  const std::size_t old = _text.size();
  _text.resize(old + want);
  const std::size_t got = std::fread(&_text[old], 1, want, _file);
  _text.resize(old + got);
  _consumed += got;
  if (got == 0 && std::ferror(_file)) {
    Fail(std::strerror(errno));
    return false;
  }
  return got > 0;
}

std::size_t LineSource::ReadRaw(unsigned char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (_in_start == _in_end) {
      _in_start = 0;
      _in_end = std::fread(_in.data(), 1, _in.size(), _file);
      _consumed += _in_end;
      if (_in_end == 0) break;
    }
    const std::size_t take = std::min(size - done, _in_end - _in_start);
    std::memcpy(into + done, _in.data() + _in_start, take);
    _in_start += take;
    done += take;
  }
  return done;
}

bool LineSource::RawByte(unsigned char& byte) { return ReadRaw(&byte, 1) == 1; }

bool LineSource::RawExact(std::size_t size, std::string* into) {
  std::string bytes(size, '\0');
  if (ReadRaw(reinterpret_cast<unsigned char*>(&bytes[0]), size) != size) {
    Fail(kTruncated);
    return false;
  }
  if (into != nullptr) *into = bytes;
  return true;
}

// A member's header, checked as RFC 1952 lays it out. False at the clean end of
// the file (no byte left) or on damage (then the error is set).
bool LineSource::StartMember() {
  unsigned char magic[2];
  const std::size_t got = ReadRaw(magic, 2);
  if (got == 0) return false;
  if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    Fail("bytes after a gzip member that start no other member (" + ByteList(magic, got) + ")");
    return false;
  }
  std::string fixed;
  if (!RawExact(8, &fixed)) return false;
  const unsigned char method = static_cast<unsigned char>(fixed[0]);
  const unsigned char flags = static_cast<unsigned char>(fixed[1]);
  if (method != 8) {
    Fail("a gzip member compressed by a method other than deflate (method " +
         std::to_string(method) + ")");
    return false;
  }
  if (flags & 4) {  // FEXTRA
    std::string length;
    if (!RawExact(2, &length)) return false;
    const std::size_t extra = static_cast<unsigned char>(length[0]) |
                              (static_cast<std::size_t>(static_cast<unsigned char>(length[1])) << 8);
    if (!RawExact(extra, nullptr)) return false;
  }
  for (const int flag : {8, 16}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & flag)) continue;
    unsigned char byte = 0;
    while (RawByte(byte) && byte != 0) {
    }
  }
  if ((flags & 2) && !RawExact(2, nullptr)) return false;  // FHCRC
  if (!_zs_ready) {
    if (inflateInit2(&_zs, -MAX_WBITS) != Z_OK) {
      Fail("zlib could not be started");
      return false;
    }
    _zs_ready = true;
  } else {
    inflateReset(&_zs);
  }
  _crc = crc32(0L, Z_NULL, 0);
  _length = 0;
  _inflating = true;
  return true;
}

// A member's trailer: its CRC and length.
bool LineSource::EndMember() {
  std::string trailer;
  if (!RawExact(8, &trailer)) return false;
  auto word = [&trailer](int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(trailer[at + i]);
    return value;
  };
  if (word(0) != _crc) {
    Fail("a gzip member whose data does not match its CRC (" + Hex(word(0)) +
         " in the file, " + Hex(_crc) + " of the data)");
    return false;
  }
  if (word(4) != _length) {
    Fail("a gzip member whose data does not match its length (" + std::to_string(word(4)) +
         " bytes in the file, " + std::to_string(_length) + " unpacked, modulo 2^32)");
    return false;
  }
  _inflating = false;
  _after_member = true;
  return true;
}

// Zero bytes after a member, up to the next member or the end; false when the file
// ends. Reads at most one block of the file, so that padding of any length is passed
// over a block at a time (`_after_member` stays set until it is all passed).
bool LineSource::SkipPadding() {
  while (_in_start < _in_end && _in[_in_start] == 0) ++_in_start;
  if (_in_start < _in_end) {
    _after_member = false;
    return true;
  }
  _in_start = 0;
  _in_end = std::fread(_in.data(), 1, _in.size(), _file);
  _consumed += _in_end;
  return _in_end != 0;
}

bool LineSource::FillCompressed() {
  const std::size_t old = _text.size();
  const std::uint64_t raw_start = _consumed;
  while (_text.size() == old) {
    // Members that unpack to nothing, and padding, are read a block at a time too.
    if (_consumed - raw_start > kInput) return true;
    if (!_inflating) {
      if (!_error.empty()) return false;
      if (_after_member) {
        if (!SkipPadding()) return false;
        if (_after_member) continue;
      }
      if (!StartMember()) return false;
    }
    if (_in_start == _in_end) {
      _in_start = 0;
      _in_end = std::fread(_in.data(), 1, _in.size(), _file);
      _consumed += _in_end;
      if (_in_end == 0) {
        Fail(kTruncated);
        return false;
      }
    }
    _text.resize(old + kBlock);
    _zs.next_in = _in.data() + _in_start;
    _zs.avail_in = static_cast<uInt>(_in_end - _in_start);
    _zs.next_out = reinterpret_cast<Bytef*>(&_text[old]);
    _zs.avail_out = static_cast<uInt>(kBlock);
    const int status = inflate(&_zs, Z_NO_FLUSH);
    const std::size_t produced = kBlock - _zs.avail_out;
    _in_start = _in_end - _zs.avail_in;
    _text.resize(old + produced);
    _crc = crc32(_crc, reinterpret_cast<const Bytef*>(_text.data() + old), static_cast<uInt>(produced));
    _length += static_cast<std::uint32_t>(produced);
    if (status == Z_STREAM_END) {
      // A bad trailer is found once the member's text is unpacked: the complete lines
      // before it are read.
      if (!EndMember()) return _text.size() > old;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      const char* message = _zs.msg;
      if (message == nullptr) {
        message = status == Z_DATA_ERROR ? "invalid input data" : "inconsistent stream state";
      }
      // What was unpacked before the damage is good: its complete lines are read.
      Fail(std::string("damaged compressed data (zlib: ") + message + ")");
      return _text.size() > old;
    }
  }
  return true;
}

}  // namespace engine
}  // namespace VORN
