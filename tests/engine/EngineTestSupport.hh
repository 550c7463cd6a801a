// Files and datacards for the engine's tests: a scratch directory per test, the
// bundled sample read line by line, and the shipped default datacards.
#ifndef VORN_TESTS_ENGINE_ENGINETESTSUPPORT_HH
#define VORN_TESTS_ENGINE_ENGINETESTSUPPORT_HH

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/LineSource.hh"
#include "engine/RunErrors.hh"

namespace engine_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

/// The bundled sample of spills, .jsonl.gz.
inline const std::string kSample = std::string(VORN_SOURCE_DIR) + "/src/reconcuts/data/sample.jsonl.gz";

/// Every line of a JSON-lines file, plain or gzip.
inline std::vector<std::string> Lines(const std::string& path) {
  VORN::engine::LineSource source(path);
  std::vector<std::string> lines;
  std::string line;
  while (source.Next(line)) lines.push_back(line);
  return lines;
}

/// `text` as one gzip member, its deflate stream ended with `flush` (Z_FINISH: a whole
/// member; Z_FULL_FLUSH: cut at a byte boundary, with no end).
inline std::string Gzip(const std::string& text, int flush = Z_FINISH) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

/// `count` copies of one gzip member of `text`: a file that unpacks to `count` times
/// the text, made at the cost of compressing it once.
inline std::string GzipRepeated(const std::string& text, int count) {
  const std::string member = Gzip(text);
  std::string out;
  out.reserve(member.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += member;
  return out;
}

/// The message of the WriteError that `run` throws while the kernel refuses writes that
/// take a file past `limit` bytes, as it refuses one on a full disk; empty when it
/// throws none.
inline std::string WriteErrorPastFileSize(rlim_t limit, const std::function<void()>& run) {
  rlimit saved;
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) {
    ADD_FAILURE() << "getrlimit failed";
    return std::string();
  }
  const rlimit lowered = {limit, saved.rlim_max};
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) ADD_FAILURE() << "setrlimit failed";
  std::string message;
  try {
    run();
  } catch (const VORN::engine::WriteError& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return message;
}

inline std::string DefaultDatacards() {
  return ReadFile(std::string(VORN_SOURCE_DIR) + "/src/reconcuts/data/default_datacards.json");
}

/// A directory of its own for each test, removed at its end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/engine_test.XXXXXX";
    _path = mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

}  // namespace engine_test

#endif
