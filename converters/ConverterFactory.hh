#ifndef VORN_CONVERTERS_CONVERTERFACTORY_HH
#define VORN_CONVERTERS_CONVERTERFACTORY_HH

#include <memory>
#include <string>

#include "converters/DataDataConverter.hh"
#include "converters/DisallowedConverter.hh"
#include "converters/PyDictDataConverter.hh"
#include "converters/StringDataConverter.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/DataStructure/Records.hh"

namespace VORN {

/// The converter class for each supported pair of representations. A pair without an
/// entry here does not compile.
template <typename In, typename Out>
struct ConverterFor;

template <> struct ConverterFor<PyObject, Data> { using type = PyDictDataConverter; };
template <> struct ConverterFor<std::string, Data> { using type = StringDataConverter; };
template <> struct ConverterFor<Json::Value, Data> { using type = JsonCppSpillConverter; };
template <> struct ConverterFor<Data, Data> { using type = DataDataConverter; };
template <> struct ConverterFor<Data, Json::Value> { using type = CppJsonSpillConverter; };
template <> struct ConverterFor<JobHeaderData, Data> {
  using type = DisallowedConverter<JobHeaderData, Data>;
};
template <> struct ConverterFor<JobFooterData, Data> {
  using type = DisallowedConverter<JobFooterData, Data>;
};
template <> struct ConverterFor<RunHeaderData, Data> {
  using type = DisallowedConverter<RunHeaderData, Data>;
};
template <> struct ConverterFor<RunFooterData, Data> {
  using type = DisallowedConverter<RunFooterData, Data>;
};
template <> struct ConverterFor<ImageData, Data> {
  using type = DisallowedConverter<ImageData, Data>;
};

/// Runs one conversion with a converter made for it and deleted right after.
class ConverterFactory {
 public:
  /// A new Out made from `input`, which stays the caller's; the caller owns the
  /// result. Throws what the converter throws, after deleting the converter.
  template <typename In, typename Out>
  Out* convert(const In* input) const {
    const std::unique_ptr<const IConverter<In, Out>> converter =
        std::make_unique<typename ConverterFor<In, Out>::type>();
    return converter->convert(input);
  }
};

}  // namespace VORN

#endif
