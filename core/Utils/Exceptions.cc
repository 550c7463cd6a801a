#include "core/Utils/Exceptions.hh"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace VORN {
namespace Exceptions {

namespace {

// backtrace_symbols gives "object(mangled+offset) [address]"; demangle the middle part
// where possible so that a physicist can read the trace.
std::string DemangleFrame(const char* frame) {
  std::string text(frame);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) {
    return text;
  }
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !demangled) return text;
  return text.substr(0, open + 1) + demangled.get() + text.substr(plus);
}

}  // namespace

Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _level(level),
      _message(std::move(message)),
      _location(std::move(location)),
      _what(_location + ": " + _message),
      _stack_trace(MakeStackTrace(2)) {}

// Kept out of line: the frames are counted from this function's return address.
__attribute__((noinline)) std::string Exception::MakeStackTrace(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  // The caller is normally frame 1, but a sanitizer's interceptor of backtrace adds
  // frames of its own before it; find the caller by the address it resumes at.
  int first = skip;
  void* const caller = __builtin_return_address(0);
  for (int i = 0; i < count; ++i) {
    if (frames[i] == caller) {
      first = i + skip - 1;
      break;
    }
  }
  if (first < 0) first = 0;
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count),
                                                   std::free);
  if (!symbols) return std::string();
  std::string trace;
  for (int i = first; i < count; ++i) {
    trace += DemangleFrame(symbols.get()[i]);
    trace += '\n';
  }
  return trace;
}

}  // namespace Exceptions
}  // namespace VORN
