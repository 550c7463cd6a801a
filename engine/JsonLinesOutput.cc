#include "engine/JsonLinesOutput.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VORN {
namespace engine {

namespace {
constexpr std::size_t kOut = 1 << 18;
// Bytes handed to the disk at a time by an output that writes back early.
constexpr std::uint64_t kWriteBackChunk = 8 << 20;
// Magic, deflate, no flags, time stamp 0, "maximum compression", unknown system: the
// header of Python's GzipFile without a name.
const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff};

void AppendWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}
// Opens `path` for writing, created or emptied. A file that is already empty (a
// temporary file made for this output) is not truncated again: ext4 takes a truncation
// to empty for the rewrite of an existing file and writes the whole file to the disk
// when it is closed, which a short-lived part file does not need.
std::FILE* OpenEmptied(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat status;
  std::FILE* file = nullptr;
  if (::fstat(fd, &status) == 0 && (status.st_size == 0 || ::ftruncate(fd, 0) == 0)) {
    file = ::fdopen(fd, "wb");
  }
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}
}  // namespace

std::string GzipMember(const std::string& text) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw WriteError("zlib could not start");
  }
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof(kHeader));
  const std::size_t header = out.size();
  out.resize(header + deflateBound(&zs, text.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[header]);
  zs.avail_out = static_cast<uInt>(out.size() - header);
  const int status = deflate(&zs, Z_FINISH);
  out.resize(header + zs.total_out);
  deflateEnd(&zs);
  if (status != Z_STREAM_END) throw WriteError("zlib failed");
  AppendWord(out, crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uInt>(text.size())));
  AppendWord(out, static_cast<std::uint32_t>(text.size()));
  return out;
}

JsonLinesOutput::JsonLinesOutput(const std::string& path, const std::string& display,
                                 bool compress, bool write_back_early)
    : _display(display), _compress(compress), _write_back_early(write_back_early) {
  _file = OpenEmptied(path);
  if (_file == nullptr) Fail(errno);
  if (!_compress) return;
  // Level 9, raw deflate, default memory level and strategy: Python's GzipFile.
  if (deflateInit2(&_zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fclose(_file);
    _file = nullptr;
    // Error text that callers match on: part of the interface.
    throw WriteError("cannot write " + _display + ": zlib could not start");
  }
  _zs_ready = true;
  _crc = crc32(0L, Z_NULL, 0);
  Put(kHeader, sizeof(kHeader));
  _out.resize(kOut);
}

JsonLinesOutput::~JsonLinesOutput() {
  if (_zs_ready) deflateEnd(&_zs);
  if (_file != nullptr) std::fclose(_file);
}

void JsonLinesOutput::Fail(int error) {
  // Error text that callers match on: part of the interface.
  throw WriteError("cannot write " + _display + ": " + std::strerror(error));
}

void JsonLinesOutput::Put(const void* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, _file) != size) Fail(errno);
  _put += size;
  if (_write_back_early && _put - _written_back >= kWriteBackChunk) WriteBack();
}

void JsonLinesOutput::WriteBack() {
  if (std::fflush(_file) != 0) Fail(errno);
#ifdef __linux__
  // Only starts the writing: the owner's flush of the complete file still waits for
  // it and reports what the disk refused, so a failure here is left to that flush.
  sync_file_range(fileno(_file), static_cast<off64_t>(_written_back),
                  static_cast<off64_t>(_put - _written_back), SYNC_FILE_RANGE_WRITE);
#endif
  _written_back = _put;
}

void JsonLinesOutput::Deflate(int flush) {
  for (;;) {
    _zs.next_out = reinterpret_cast<Bytef*>(&_out[0]);
    _zs.avail_out = static_cast<uInt>(_out.size());
    const int status = deflate(&_zs, flush);
    Put(_out.data(), _out.size() - _zs.avail_out);
    if (status == Z_STREAM_END) return;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      // Error text that callers match on: part of the interface.
      throw WriteError("cannot write " + _display + ": zlib failed");
    }
    if (flush == Z_NO_FLUSH && _zs.avail_in == 0) return;
  }
}

void JsonLinesOutput::Write(const std::string& text) {
  if (!_compress) {
    Put(text.data(), text.size());
    return;
  }
  _crc = crc32(_crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  _length += static_cast<std::uint32_t>(text.size());
  _zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  _zs.avail_in = static_cast<uInt>(text.size());
  Deflate(Z_NO_FLUSH);
}

void JsonLinesOutput::Close() {
  if (_file == nullptr) return;
  if (_compress) {
    _zs.next_in = nullptr;
    _zs.avail_in = 0;
    Deflate(Z_FINISH);
    unsigned char trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<unsigned char>(_crc >> (8 * i));
      trailer[4 + i] = static_cast<unsigned char>(_length >> (8 * i));
    }
    Put(trailer, sizeof(trailer));
  }
  std::FILE* file = _file;
  _file = nullptr;
  if (std::fclose(file) != 0) Fail(errno);
}

}  // namespace engine
}  // namespace VORN
