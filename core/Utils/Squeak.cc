/*
 * Routes each message level through one shared table of stream pointers, where null means silent.
 * The first call that needs the table builds it from the environment. A threshold change rebuilds
 * every entry, so a redirection made with setOutput lasts only until the next setVerboseLevel or
 * reset.
 */
#include "core/Utils/Squeak.hh"

#include <cstdlib>
#include <iostream>

namespace VORN {

namespace {

constexpr int kLevels = 5;

// A stream without a buffer sets badbit on construction, so insertions into it
// return at once without formatting anything.
std::ostream& NullStream() {
  static std::ostream null_stream(nullptr);
  return null_stream;
}

int LevelFromEnvironment() {
  const char* text = std::getenv("VORN_VERBOSE_LEVEL");
  if (text == nullptr || *text == '\0') return Squeak::info;
  char* end = nullptr;
  const long level = std::strtol(text, &end, 10);
  // "3x" stops at the 'x' and falls back to info, as does 6.
  if (*end != '\0' || level < 0 || level > kLevels) return Squeak::info;
  return static_cast<int>(level);
}

struct SqueakState {
  int verbose_level = LevelFromEnvironment();
  std::ostream* outputs[kLevels] = {};

  SqueakState() { Apply(); }
  void Apply() {
    for (int i = 0; i < kLevels; ++i) {
      outputs[i] = i >= verbose_level ? &std::cerr : nullptr;
    }
  }
};

SqueakState& State() {
  static SqueakState state;
  return state;
}

}  // namespace

std::ostream& Squeak::mout(errorLevel level) {
  // A level past the table is clamped, 7 to 4, so mout still finds an entry; setOutput ignores
  // such a level.
  const int index = level < 0 ? 0 : (level >= kLevels ? kLevels - 1 : level);
  std::ostream* stream = State().outputs[index];
  return stream ? *stream : NullStream();
}

void Squeak::setVerboseLevel(int level) {
  State().verbose_level = level;
  State().Apply();
}

int Squeak::getVerboseLevel() { return State().verbose_level; }

void Squeak::setOutput(errorLevel level, std::ostream* stream) {
  if (level < 0 || level >= kLevels) return;
  State().outputs[level] = stream;
}

void Squeak::reset() {
  State().verbose_level = LevelFromEnvironment();
  State().Apply();
}

}  // namespace VORN
