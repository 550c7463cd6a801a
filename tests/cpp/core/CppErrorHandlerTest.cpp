/*
 * Checks how exceptions are recorded in a spill document under the name of their source.
 * HandleStdExc takes a document and returns one with the message added, so several errors are
 * recorded by passing each result into the next call. One test reads the final document back
 * through the spill converter, the other feeds in documents whose errors member is absent or of
 * the wrong type.
 */
#include "core/Utils/CppErrorHandler.hh"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SpillBuilders.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

TEST(CppErrorHandlerTest, IsOneInstance) {
  EXPECT_NE(CppErrorHandler::getInstance(), nullptr);
  EXPECT_EQ(CppErrorHandler::getInstance(), CppErrorHandler::getInstance());
}

TEST(CppErrorHandlerTest, ErrorsRecordedTwiceUnderOneNameReadBackIntoTheSpill) {
  const Json::Value original = coretest::DocumentOf(*coretest::MakeSampleData());
  // The recorded text is what() of the exception, which for this class is location, colon and
  // message. The plain standard exceptions below give their message alone.
  Exceptions::Exception first(Exceptions::recoverable, "No DAQ data",
                              "MapCppReconCuts::_process");
  std::runtime_error second("bad_alloc in cut set");
  std::logic_error other("from another module");

  Json::Value doc = CppErrorHandler::getInstance()->HandleStdExc(original, first,
                                                                 coretest::kSampleErrorSource);
  // Passing doc rather than original keeps the first error. The list for this source then holds
  // the sample's own message followed by the two new ones, in call order.
  doc = CppErrorHandler::getInstance()->HandleStdExc(doc, second, coretest::kSampleErrorSource);
  doc = CppErrorHandler::getInstance()->HandleStdExc(doc, other, "MapCppOther");

  const std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&doc));
  const ErrorsMap expected = {
      {coretest::kSampleErrorSource,
       {coretest::kSampleErrorMessage, "MapCppReconCuts::_process: No DAQ data",
        "bad_alloc in cut set"}},
      {"MapCppOther", {"from another module"}}};
  EXPECT_EQ(data->GetSpill()->GetErrors(), expected);

  // With errors taken out of both documents the rest must be equal, which shows that recording
  // touched nothing else.
  Json::Value without_errors = doc;
  without_errors.removeMember("errors");
  Json::Value original_without_errors = original;
  original_without_errors.removeMember("errors");
  EXPECT_EQ(without_errors, original_without_errors) << "only the errors may change";
}

TEST(CppErrorHandlerTest, DocumentWithoutUsableErrorsGetsThem) {
  std::runtime_error exc("failed");
  const std::vector<std::string> expected = {"failed"};
  Json::Value no_errors(Json::objectValue);
  Json::Value errors_not_object(Json::objectValue);
  // Here errors itself is a string, and in the next document it is an object whose entry for the
  // source is a number. Both must give way to a list with the one new message.
  errors_not_object["errors"] = "junk";
  Json::Value list_not_array(Json::objectValue);
  list_not_array["errors"]["MapCppReconCuts"] = 3;
  const Json::Value documents[] = {Json::Value(), Json::Value(Json::arrayValue), no_errors,
                                   errors_not_object, list_not_array};
  for (const Json::Value& doc : documents) {
    SCOPED_TRACE(doc.toStyledString());
    const Json::Value handled =
        CppErrorHandler::getInstance()->HandleStdExc(doc, exc, "MapCppReconCuts");
    ASSERT_TRUE(handled["errors"]["MapCppReconCuts"].isArray());
    ASSERT_EQ(handled["errors"]["MapCppReconCuts"].size(), 1u);
    EXPECT_EQ(handled["errors"]["MapCppReconCuts"][0].asString(), "failed");
  }
}

}  // namespace
}  // namespace VORN
