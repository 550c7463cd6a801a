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
// Python's gzip reader decompresses into windows of this size and loses the window in
// which it meets damage; windows of the same size end the lines at the same place.
constexpr std::size_t kWindow = 8192;

bool EndsWith(const std::string& text, const char* tail) {
  const std::size_t size = std::strlen(tail);
  return text.size() >= size && text.compare(text.size() - size, size, tail) == 0;
}

// Python's repr of a short bytes value, as its gzip module quotes a bad magic number.
std::string BytesRepr(const std::string& bytes) {
  const bool quote = bytes.find('\'') != std::string::npos && bytes.find('"') == std::string::npos;
  const char delimiter = quote ? '"' : '\'';
  std::string out = "b";
  out += delimiter;
  for (unsigned char c : bytes) {
    if (c == '\\' || c == static_cast<unsigned char>(delimiter)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += delimiter;
  return out;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

// Python gzip's own wording, which callers match on: part of the interface.
const char kTruncated[] = "Compressed file ended before the end-of-stream marker was reached";

}  // namespace

LineSource::LineSource(const std::string& path, std::uint64_t first_byte,
                       std::uint64_t stop_byte)
    : _path(path) {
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

bool LineSource::Next(std::string& line) {
  std::size_t scanned = _start;  // no line end before here
  for (;;) {
    const std::size_t end = _text.find('\n', scanned);
    if (end != std::string::npos) {
      line.assign(_text, _start, end - _start);
      _start = end + 1;
      return true;
    }
    scanned = _text.size();
    if (_ended) {
      if (_start < _text.size() && _error.empty()) {
        line.assign(_text, _start, std::string::npos);
        _start = _text.size();
        return true;
      }
      return false;
    }
    scanned -= _start;
    _text.erase(0, _start);
    _start = 0;
    if (!Fill()) _ended = true;
  }
}

void LineSource::Fail(const std::string& error) {
  _error = error;
  _ended = true;
}

bool LineSource::Fill() { return _compressed ? FillCompressed() : FillPlain(); }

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

// A member's header, as Python's gzip reader checks it. False at the clean end of
// the file (no byte left) or on damage (then the error is set).
bool LineSource::StartMember() {
  unsigned char magic[2];
  const std::size_t got = ReadRaw(magic, 2);
  if (got == 0) return false;
  if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    // Python gzip's own wording, which callers match on: part of the interface.
    Fail("Not a gzipped file (" +
         BytesRepr(std::string(reinterpret_cast<const char*>(magic), got)) + ")");
    return false;
  }
  std::string fixed;
  if (!RawExact(8, &fixed)) return false;
  const unsigned char method = static_cast<unsigned char>(fixed[0]);
  const unsigned char flags = static_cast<unsigned char>(fixed[1]);
  if (method != 8) {
    Fail("Unknown compression method");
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
      Fail("cannot start zlib");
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

// A member's trailer: its CRC and length, then any zero padding.
bool LineSource::EndMember() {
  std::string trailer;
  if (!RawExact(8, &trailer)) return false;
  auto word = [&trailer](int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(trailer[at + i]);
    return value;
  };
  if (word(0) != _crc) {
    // Python gzip's own wording, which callers match on: part of the interface.
    Fail("CRC check failed " + Hex(word(0)) + " != " + Hex(_crc));
    return false;
  }
  if (word(4) != _length) {
    Fail("Incorrect length of data produced");
    return false;
  }
  unsigned char byte = 0;
  while (RawByte(byte)) {
    if (byte != 0) {
      --_in_start;  // the byte starts the next member; it is still in the buffer
      break;
    }
  }
  _inflating = false;
  return true;
}

bool LineSource::FillCompressed() {
  const std::size_t old = _text.size();
  while (_text.size() == old) {
    if (!_inflating) {
      if (!_error.empty() || !StartMember()) return false;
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
    _text.resize(old + kWindow);
    _zs.next_in = _in.data() + _in_start;
    _zs.avail_in = static_cast<uInt>(_in_end - _in_start);
    _zs.next_out = reinterpret_cast<Bytef*>(&_text[old]);
    _zs.avail_out = static_cast<uInt>(kWindow);
    const int status = inflate(&_zs, Z_NO_FLUSH);
    const std::size_t produced = kWindow - _zs.avail_out;
    _in_start = _in_end - _zs.avail_in;
    _text.resize(old + produced);
    _crc = crc32(_crc, reinterpret_cast<const Bytef*>(_text.data() + old), static_cast<uInt>(produced));
    _length += static_cast<std::uint32_t>(produced);
    if (status == Z_STREAM_END) {
      // A bad trailer is found after the member's text was handed on, as Python
      // finds it: the complete lines before it are read.
      if (!EndMember()) return _text.size() > old;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      const char* message = _zs.msg;
      if (message == nullptr) {
        message = status == Z_DATA_ERROR ? "invalid input data" : "inconsistent stream state";
      }
      _text.resize(old);
      Fail("Error " + std::to_string(status) + " while decompressing data: " + message);
      return false;
    }
  }
  return true;
}

}  // namespace engine
}  // namespace VORN
