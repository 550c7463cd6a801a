// The rules every converter shares through ConverterBase: a null input is refused
// with the converter's own name, operator() behaves exactly as convert, and the
// DisallowedConverter refuses every record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConverterTestSupport.hh"
#include "EmbeddedPython.hh"
#include "converters/DataDataConverter.hh"
#include "converters/DisallowedConverter.hh"
#include "converters/PyDictDataConverter.hh"
#include "converters/PyDictStringConverter.hh"
#include "converters/StringDataConverter.hh"
#include "converters/StringJsonConverter.hh"
#include "core/DataStructure/Records.hh"

namespace VORN {
namespace {

using convertertest::Capture;
using convertertest::DataFromText;
using convertertest::Disallowed;
using convertertest::DocumentOf;
using convertertest::kSampleSpillText;
using convertertest::NullInput;
using convertertest::Outcome;
namespace py = embedded_python;

// What a null input gives through convert and through operator(), called through the
// interface so that the calls are dispatched as the factory dispatches them.
template <typename In, typename Out>
std::vector<Outcome> NullInputOutcomes(const IConverter<In, Out>& converter) {
  // Braced lists are evaluated left to right, so index 0 holds the outcome of convert and index 1
  // that of operator(), the order every check relies on. A throw skips the delete; if a converter
  // wrongly returned a result, the delete frees it, so the case fails without leaking.
  return {Capture([&] { delete converter.convert(nullptr); }),
          Capture([&] { delete converter(nullptr); })};
}

// One row of the table: a label for failure messages, what the two calls gave, and the name the
// exception has to carry. Label and name are separate because they can differ: every
// DisallowedConverter instance reports the bare template name, and JsonCppSpillConverter reports
// "JsonCppConverter".
struct NullInputCase {
  const char* converter;
  std::vector<Outcome> outcomes;
  const char* expected_name;
};

// All converters run while the table is initialised; the loop afterwards only compares the stored
// outcomes. Each converter is a temporary that lives until its call to NullInputOutcomes has
// returned, so no row shares a converter with another.
TEST(ConverterBaseTest, NullInputNamesTheConverterCalled) {
  const NullInputCase cases[] = {
      {"PyDictStringConverter", NullInputOutcomes(PyDictStringConverter()),
       "PyDictStringConverter"},
      {"StringJsonConverter", NullInputOutcomes(StringJsonConverter()), "StringJsonConverter"},
      // The outer converters must refuse before their inner steps see anything.
      {"PyDictDataConverter", NullInputOutcomes(PyDictDataConverter()), "PyDictDataConverter"},
      {"StringDataConverter", NullInputOutcomes(StringDataConverter()), "StringDataConverter"},
      {"DataDataConverter", NullInputOutcomes(DataDataConverter()), "DataDataConverter"},
      {"JsonCppSpillConverter", NullInputOutcomes(JsonCppSpillConverter()), "JsonCppConverter"},
      {"CppJsonSpillConverter", NullInputOutcomes(CppJsonSpillConverter()),
       "CppJsonSpillConverter"},
      // The null check comes before the refusal.
      {"DisallowedConverter<JobHeaderData>",
       NullInputOutcomes(DisallowedConverter<JobHeaderData, Data>()), "DisallowedConverter"},
      {"DisallowedConverter<JobFooterData>",
       NullInputOutcomes(DisallowedConverter<JobFooterData, Data>()), "DisallowedConverter"},
      {"DisallowedConverter<RunHeaderData>",
       NullInputOutcomes(DisallowedConverter<RunHeaderData, Data>()), "DisallowedConverter"},
      {"DisallowedConverter<RunFooterData>",
       NullInputOutcomes(DisallowedConverter<RunFooterData, Data>()), "DisallowedConverter"},
      {"DisallowedConverter<ImageData>",
       NullInputOutcomes(DisallowedConverter<ImageData, Data>()), "DisallowedConverter"},
  };
  for (const NullInputCase& c : cases) {
    // The two expectations below are the same source lines for every row, so only this label tells
    // which converter failed.
    SCOPED_TRACE(c.converter);
    EXPECT_EQ(c.outcomes[0], NullInput(c.expected_name)) << "through convert";
    EXPECT_EQ(c.outcomes[1], NullInput(c.expected_name)) << "through operator()";
  }
}

// The records are filled with values first, then every call is made, and only at the end are the
// values read back. A converter that cleared or changed its input before throwing would therefore
// be caught even though the exception itself was right.
TEST(ConverterBaseTest, DisallowedConverterRefusesEveryRecordAndLeavesItAlone) {
  JobHeaderData job_header;
  job_header.SetStartTime("2024-05-01T10:00:00Z");
  job_header.SetCodeVersion("3.3.2");
  JobFooterData job_footer;
  job_footer.SetEndTime("2024-05-01T11:00:00Z");
  RunHeaderData run_header;
  // The run numbers of the three records that have one are all different, so a value that ended up
  // in the wrong record would show.
  run_header.SetRunNumber(10508);
  RunFooterData run_footer;
  run_footer.SetRunNumber(10509);
  ImageData image;
  image.SetRunNumber(10510);
  image.SetName("tof_hits");
  image.SetPixels({1., 2.5});

  // Ten calls, two per record type, are made here on the concrete class rather than through
  // IConverter, so operator() also has to be reachable there. The records are passed by address,
  // which lets the checks at the end look at the very objects the converters saw.
  const std::vector<std::pair<const char*, std::vector<Outcome>>> outcomes = {
      {"JobHeaderData",
       {Capture([&] { delete DisallowedConverter<JobHeaderData, Data>().convert(&job_header); }),
        Capture([&] { delete DisallowedConverter<JobHeaderData, Data>()(&job_header); })}},
      {"JobFooterData",
       {Capture([&] { delete DisallowedConverter<JobFooterData, Data>().convert(&job_footer); }),
        Capture([&] { delete DisallowedConverter<JobFooterData, Data>()(&job_footer); })}},
      {"RunHeaderData",
       {Capture([&] { delete DisallowedConverter<RunHeaderData, Data>().convert(&run_header); }),
        Capture([&] { delete DisallowedConverter<RunHeaderData, Data>()(&run_header); })}},
      {"RunFooterData",
       {Capture([&] { delete DisallowedConverter<RunFooterData, Data>().convert(&run_footer); }),
        Capture([&] { delete DisallowedConverter<RunFooterData, Data>()(&run_footer); })}},
      {"ImageData",
       {Capture([&] { delete DisallowedConverter<ImageData, Data>().convert(&image); }),
        Capture([&] { delete DisallowedConverter<ImageData, Data>()(&image); })}},
  };
  for (const auto& [record, results] : outcomes) {
    SCOPED_TRACE(record);
    EXPECT_EQ(results[0], Disallowed()) << "through convert";
    EXPECT_EQ(results[1], Disallowed()) << "through operator()";
  }

  // These checks come after both calls for each record, so they cover convert and operator()
  // together.
  EXPECT_EQ(job_header.GetStartTime(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(job_header.GetCodeVersion(), "3.3.2");
  EXPECT_EQ(job_footer.GetEndTime(), "2024-05-01T11:00:00Z");
  EXPECT_EQ(run_header.GetRunNumber(), 10508);
  EXPECT_EQ(run_footer.GetRunNumber(), 10509);
  EXPECT_EQ(image.GetRunNumber(), 10510);
  EXPECT_EQ(image.GetName(), "tof_hits");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // Both pixel values are exact in binary, so comparing doubles for equality is sound.
  EXPECT_EQ(image.GetPixels(), (std::vector<double>{1., 2.5}));
}

// Results in a form that compares by content.
Json::Value Comparable(const Data& data) {
  // A Data without a spill is represented by a JSON null. Two such results compare equal, while
  // one with a spill and one without compare different, and no document is requested where there
  // is no spill.
  return data.GetSpill() ? DocumentOf(data) : Json::Value();
}
// This overload and the next return a reference to their argument, so the result must not outlive
// it; the caller below keeps both results alive during the comparison.
const Json::Value& Comparable(const Json::Value& value) { return value; }
const std::string& Comparable(const std::string& text) { return text; }

// Calls convert, then operator(), on the same converter and input: same exception,
// or two distinct results with the same content.
template <typename In, typename Out>
void ExpectCallStylesAgree(const IConverter<In, Out>& converter, const In* input) {
  // These own the results. When a call throws, its reset is never reached and the pointer stays
  // null, which is how the code below tells failure from success.
  std::unique_ptr<Out> by_convert;
  std::unique_ptr<Out> by_operator;
  const Outcome convert_outcome = Capture([&] { by_convert.reset(converter.convert(input)); });
  const Outcome operator_outcome = Capture([&] { by_operator.reset(converter(input)); });
  EXPECT_EQ(convert_outcome, operator_outcome);
  // Fatal, because the block below dereferences both pointers after testing just one. It leaves
  // only this helper, so the calling test goes on with its remaining inputs.
  ASSERT_EQ(by_convert == nullptr, by_operator == nullptr);
  if (by_convert) {
    // Both results are still alive here, so equal addresses could only mean one shared object,
    // which the two owners would then delete twice. Had the first been freed before the second
    // call, its address might have been reused.
    EXPECT_NE(by_convert.get(), by_operator.get()) << "each call must make a new result";
    EXPECT_EQ(Comparable(*by_convert), Comparable(*by_operator));
  }
}

// Most converters get one ordinary input and one awkward one. Only agreement between the two call
// styles is tested, not what the outcome is: if both threw the same wrong exception, this test
// would still pass.
TEST(ConverterBaseTest, CallOperatorBehavesAsConvert) {
  const std::string sample_text = kSampleSpillText;
  // The object is never closed and ends after a comma, so it is not valid JSON.
  const std::string bad_text = "{\"run_number\": 7,";
  const std::unique_ptr<Data> sample = DataFromText(kSampleSpillText);
  const Data no_spill;
  const Json::Value sample_doc = DocumentOf(*sample);
  // An array where a spill document would be an object.
  const Json::Value not_a_spill(Json::arrayValue);
  const JobHeaderData job_header;

  {
    SCOPED_TRACE("StringJsonConverter");
    ExpectCallStylesAgree(StringJsonConverter(), &sample_text);
    ExpectCallStylesAgree(StringJsonConverter(), &bad_text);
  }
  {
    SCOPED_TRACE("StringDataConverter");
    ExpectCallStylesAgree(StringDataConverter(), &sample_text);
    ExpectCallStylesAgree(StringDataConverter(), &bad_text);
  }
  {
    SCOPED_TRACE("DataDataConverter");
    ExpectCallStylesAgree(DataDataConverter(), sample.get());
    ExpectCallStylesAgree(DataDataConverter(), &no_spill);
  }
  {
    SCOPED_TRACE("JsonCppSpillConverter");
    ExpectCallStylesAgree(JsonCppSpillConverter(), &sample_doc);
    ExpectCallStylesAgree(JsonCppSpillConverter(), &not_a_spill);
  }
  {
    SCOPED_TRACE("CppJsonSpillConverter");
    ExpectCallStylesAgree(CppJsonSpillConverter(), sample.get());
    ExpectCallStylesAgree(CppJsonSpillConverter(), &no_spill);
  }
  {
    SCOPED_TRACE("DisallowedConverter");
    ExpectCallStylesAgree(DisallowedConverter<JobHeaderData, Data>(), &job_header);
  }
  {
    SCOPED_TRACE("dict converters");
    // Declared before the references, so it is destroyed after them and is still held when they go
    // out of scope.
    const py::ScopedLock lock;
    const py::Ref dict = py::Evaluate(
        "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'physics_event'}");
    const py::Ref list = py::Evaluate("value = [1, 2]");
    // Without this stop, a failed evaluation would hand null to the converters. Both call styles
    // would then refuse it alike, and the comparison would pass without having tested a dictionary
    // or a list.
    ASSERT_TRUE(dict && list);
    ExpectCallStylesAgree(PyDictStringConverter(), dict.get());
    ExpectCallStylesAgree(PyDictStringConverter(), list.get());
    ExpectCallStylesAgree(PyDictDataConverter(), dict.get());
    ExpectCallStylesAgree(PyDictDataConverter(), list.get());
  }
}

}  // namespace
}  // namespace VORN
