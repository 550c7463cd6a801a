// Differential fuzzing of the two JSON parsers behind StringToJson: whatever simdjson
// accepts, JsonCpp's reader must accept too and give an equal tree.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/detail/SimdJsonTree.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  Json::Value fast;
  if (!VORN::detail::ParseWithSimdJson(text, VORN::JsonWrapper::kMaxDepth, fast)) return 0;

  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["allowSpecialFloats"] = true;
  builder["stackLimit"] = VORN::JsonWrapper::kMaxDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value slow;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &slow, &errors);
  } catch (const Json::Exception&) {
  }
  if (!parsed || !(slow == fast)) std::abort();
  return 0;
}
