// Fuzzes the path of a spill given as text: parse, read into a Data, run a born
// mapper over it, write it back, and check that writing and reading again gives the
// same document, that the direct text reader and writer agree with the document's, and
// that the text edited to hold the mapper's results reads back as the processed spill.
// Any exception other than the framework's own is a finding.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/IO/SpillTextEdit.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "selection/MapCppReconCuts.hh"

namespace {

const VORN::MapCppReconCuts& Mapper() {
  static VORN::MapCppReconCuts* mapper = [] {
    VORN::Squeak::setVerboseLevel(5);
    auto* born = new VORN::MapCppReconCuts();
    born->birth(R"({"recon_cuts": {}})");
    return born;
  }();
  return *mapper;
}

std::string Write(const VORN::Data& data) {
  std::unique_ptr<Json::Value> doc(VORN::CppJsonSpillConverter().convert(&data));
  return VORN::JsonWrapper::JsonToString(*doc);
}

// The spill read by `read`, as text, or the error it threw.
template <typename Read>
std::string Outcome(Read read) {
  try {
    std::unique_ptr<VORN::Data> data(read());
    return Write(*data);
  } catch (const VORN::Exceptions::Exception& exc) {
    return std::string("error: ") + exc.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  // The direct reader must read every text as the tree path does, errors included.
  const std::string through_tree = Outcome([&] {
    const Json::Value doc = VORN::JsonWrapper::StringToJson(text);
    return VORN::JsonCppSpillConverter().convert(&doc);
  });
  if (Outcome([&] { return VORN::DataFromJsonText(text); }) != through_tree) std::abort();
  try {
    const Json::Value doc = VORN::JsonWrapper::StringToJson(text);
    std::unique_ptr<VORN::Data> data(VORN::JsonCppSpillConverter().convert(&doc));
    Mapper().process(data.get());
    const std::string written = Write(*data);
    // The direct writer must give the text of the document, byte for byte.
    if (VORN::DataToJsonText(*data) != written) std::abort();
    const Json::Value reread = VORN::JsonWrapper::StringToJson(written);
    std::unique_ptr<VORN::Data> again(VORN::JsonCppSpillConverter().convert(&reread));
    if (Write(*again) != written) std::abort();
    const std::string edited = VORN::SpillTextWithResults(text, *data);
    if (Outcome([&] { return VORN::DataFromJsonText(edited); }) != written) std::abort();
  } catch (const VORN::Exceptions::Exception&) {
  }
  return 0;
}
