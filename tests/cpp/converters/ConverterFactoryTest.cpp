// ConverterFactory: the converter it picks for each pair of representations, and
// failures passed through unchanged. The factory deletes its converter also when the
// conversion throws; the leak checker run over these tests is what sees that.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConverterTestSupport.hh"
#include "EmbeddedPython.hh"
#include "converters/ConverterFactory.hh"
#include "core/DataStructure/Records.hh"

namespace VORN {
namespace {

using convertertest::Capture;
using convertertest::DataFromText;
using convertertest::Disallowed;
using convertertest::DocumentOf;
using convertertest::DocumentOfText;
using convertertest::FrameworkError;
using convertertest::kMinimalSpillText;
using convertertest::kSampleSpillText;
using convertertest::NullInput;
using convertertest::Outcome;
namespace py = embedded_python;

// The pair is always named explicitly by the callers: Out appears in no parameter, and In cannot
// be deduced from a plain nullptr. Each call uses a new factory, so no outcome can depend on an
// earlier conversion.
template <typename In, typename Out>
Outcome FactoryOutcome(In* input) {
  return Capture([&] { delete ConverterFactory().convert<In, Out>(input); });
}

// With a null input the name in the exception is the only trace of which converter was picked, so
// this table doubles as a check of the factory's choice for each pair. The five record types share
// one name, so they are not told apart here.
TEST(ConverterFactoryTest, NullInputNamesThePairsConverter) {
  const std::pair<Outcome, const char*> cases[] = {
      {FactoryOutcome<PyObject, Data>(nullptr), "PyDictDataConverter"},
      {FactoryOutcome<std::string, Data>(nullptr), "StringDataConverter"},
      {FactoryOutcome<Json::Value, Data>(nullptr), "JsonCppConverter"},
      {FactoryOutcome<Data, Data>(nullptr), "DataDataConverter"},
      {FactoryOutcome<JobHeaderData, Data>(nullptr), "DisallowedConverter"},
      {FactoryOutcome<JobFooterData, Data>(nullptr), "DisallowedConverter"},
      {FactoryOutcome<RunHeaderData, Data>(nullptr), "DisallowedConverter"},
      {FactoryOutcome<RunFooterData, Data>(nullptr), "DisallowedConverter"},
      {FactoryOutcome<ImageData, Data>(nullptr), "DisallowedConverter"},
      {FactoryOutcome<Data, Json::Value>(nullptr), "CppJsonSpillConverter"},
  };
  for (const auto& [outcome, name] : cases) EXPECT_EQ(outcome, NullInput(name));
}

TEST(ConverterFactoryTest, RecordsAreRefused) {
  JobHeaderData job_header;
  JobFooterData job_footer;
  RunHeaderData run_header;
  run_header.SetRunNumber(10508);
  RunFooterData run_footer;
  ImageData image;
  image.SetPixels({0.5});
  // The additional parentheses are needed because the preprocessor would otherwise take the comma
  // between the template arguments as a separator of macro arguments.
  EXPECT_EQ((FactoryOutcome<JobHeaderData, Data>(&job_header)), Disallowed());
  EXPECT_EQ((FactoryOutcome<JobFooterData, Data>(&job_footer)), Disallowed());
  EXPECT_EQ((FactoryOutcome<RunHeaderData, Data>(&run_header)), Disallowed());
  EXPECT_EQ((FactoryOutcome<RunFooterData, Data>(&run_footer)), Disallowed());
  EXPECT_EQ((FactoryOutcome<ImageData, Data>(&image)), Disallowed());
  // Only the run header and the image were given values above, so these two are read back to show
  // that the refusal left them as they were.
  EXPECT_EQ(run_header.GetRunNumber(), 10508);
  EXPECT_EQ(image.GetPixels(), std::vector<double>{0.5});
}

// One factory serves all the conversions. The results are reduced to JSON documents and compared
// with one made from the same text, so different input forms can be held to a single expectation.
TEST(ConverterFactoryTest, EachPairConvertsAsItsConverterDoes) {
  const ConverterFactory factory;
  const Json::Value sample_doc = DocumentOfText(kSampleSpillText);

  std::string text = kSampleSpillText;
  const std::unique_ptr<Data> from_text(factory.convert<std::string, Data>(&text));
  ASSERT_NE(from_text, nullptr);
  EXPECT_EQ(DocumentOf(*from_text), sample_doc);

  Json::Value tree = JsonWrapper::StringToJson(kSampleSpillText);
  const std::unique_ptr<Data> from_tree(factory.convert<Json::Value, Data>(&tree));
  ASSERT_NE(from_tree, nullptr);
  EXPECT_EQ(DocumentOf(*from_tree), sample_doc);

  std::unique_ptr<Data> source = DataFromText(kSampleSpillText);
  const std::unique_ptr<Data> copy(factory.convert<Data, Data>(source.get()));
  ASSERT_NE(copy, nullptr);
  const std::unique_ptr<Json::Value> document(factory.convert<Data, Json::Value>(source.get()));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(*document, sample_doc);
  // The source is destroyed before the copy is read, so a copy that still pointed into the
  // source's spill would be reading freed memory instead of passing unnoticed.
  source.reset();
  EXPECT_EQ(DocumentOf(*copy), sample_doc);

  const py::ScopedLock lock;
  const py::Ref dict = py::Evaluate(
      "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'physics_event'}");
  ASSERT_TRUE(dict);
  // Taken just before the conversion and compared while from_dict is still alive: a reference
  // leaked, dropped or kept by the result would change the count.
  const Py_ssize_t count = Py_REFCNT(dict.get());
  const std::unique_ptr<Data> from_dict(factory.convert<PyObject, Data>(dict.get()));
  EXPECT_EQ(Py_REFCNT(dict.get()), count);
  ASSERT_NE(from_dict, nullptr);
  EXPECT_EQ(DocumentOf(*from_dict), DocumentOfText(kMinimalSpillText));
}

TEST(ConverterFactoryTest, ConverterFailuresPassThroughUnchanged) {
  std::string bad_text = "{\"run_number\": 7,";
  // The expected failure is recorded by parsing the same text without the factory, so the test
  // does not depend on the parser's wording.
  const Outcome parser_error = Capture([&] { DataFromText(bad_text); });
  EXPECT_EQ((FactoryOutcome<std::string, Data>(&bad_text)), parser_error);

  Json::Value not_a_spill(Json::arrayValue);
  EXPECT_EQ((FactoryOutcome<Json::Value, Data>(&not_a_spill)),
            Capture([&] { delete JsonCppSpillConverter().convert(&not_a_spill); }));

  Data no_spill;
  // The location names the converter's own method, so the factory may neither wrap the exception
  // nor add its own name.
  EXPECT_EQ((FactoryOutcome<Data, Json::Value>(&no_spill)),
            FrameworkError("Data holds no spill", "CppJsonSpillConverter::_convert"));

  const py::ScopedLock lock;
  const py::Ref list = py::Evaluate("value = [7]");
  const py::Ref unserialisable = py::Evaluate("value = {'run_number': object()}");
  ASSERT_TRUE(list && unserialisable);
  // The error comes from PyDictStringConverter although the pair's converter is
  // PyDictDataConverter: the failure of the inner step has to pass through both the outer
  // converter and the factory.
  EXPECT_EQ((FactoryOutcome<PyObject, Data>(list.get())),
            FrameworkError("PyDict was NULL", "PyDictStringConverter::_convert"));
  // A bare object() has no JSON form, so this input is a real dictionary that fails only when it
  // is serialised, a later point than the list above.
  EXPECT_EQ((FactoryOutcome<PyObject, Data>(unserialisable.get())),
            FrameworkError("Failed to extract string from dumps output",
                           "PyDictStringConverter::_convert"));
  // A Python error left pending would surface in some later, unrelated Python call, so both
  // failures must have cleared it. The lock is still held here, as this query requires.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace VORN
