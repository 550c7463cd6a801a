#ifndef VORN_ENGINE_JSONLINESOUTPUT_HH
#define VORN_ENGINE_JSONLINESOUTPUT_HH

#include <cstdint>
#include <cstdio>
#include <string>

#include <zlib.h>

#include "engine/RunErrors.hh"

namespace VORN {
namespace engine {

/// `text` as one complete gzip member, made as JsonLinesOutput makes its file.
std::string GzipMember(const std::string& text);

/// Writes spill lines to a file, plain or as one gzip member made the way Python's
/// gzip module makes it (no name, no time stamp, level 9), so that the same lines
/// give the same bytes.
class JsonLinesOutput {
 public:
  /// Creates `path`, or empties it; `display` is the name errors give. With
  /// `write_back_early`, for a file that its owner flushes to the disk once it is
  /// complete, the bytes written are handed to the disk as the file grows, so that the
  /// disk writes while the run computes and the final flush has little left to do.
  JsonLinesOutput(const std::string& path, const std::string& display, bool compress,
                  bool write_back_early);
  ~JsonLinesOutput();
  JsonLinesOutput(const JsonLinesOutput&) = delete;
  JsonLinesOutput& operator=(const JsonLinesOutput&) = delete;

  /// Appends `text` (one or more whole lines, or for a file opened without
  /// compression, gzip members). WriteError when the disk refuses it.
  void Write(const std::string& text);
  /// Completes the file and closes it. WriteError when that fails.
  void Close();

 private:
  void Put(const void* bytes, std::size_t size);
  void WriteBack();
  void Deflate(int flush);
  [[noreturn]] void Fail(int error);

  std::string _display;
  std::FILE* _file = nullptr;
  bool _compress = false;
  z_stream _zs{};
  bool _zs_ready = false;
  std::uint32_t _crc = 0;
  std::uint32_t _length = 0;
  std::string _out;
  bool _write_back_early = false;
  std::uint64_t _put = 0;          // bytes handed to the file
  std::uint64_t _written_back = 0;  // of which the disk was asked to write this many
};

}  // namespace engine
}  // namespace VORN

#endif
