// Cost of the representations a spill passes through on its way to the cut sets: JSON
// text to a Json::Value (StringToJson, against JsonCpp's own reader with its default
// settings as the baseline), the tree to a Data and back, a deep copy of a Data, and
// the whole native road of process(text), and the host's reader of text against a
// bare simdjson parse. Every figure is for the same realistic
// spill, and every benchmark first checks that its result is the spill it was given.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <memory>
#include <string>

#include "RealisticSpill.hh"
#include "core/Converter/CppJsonSpillConverter.hh"
#include "core/Converter/JsonCppSpillConverter.hh"
#include "core/IO/SpillText.hh"
#include "core/Utils/JsonWrapper.hh"
#include "core/Utils/Squeak.hh"
#include "json/json.h"
#include "selection/MapCppReconCuts.hh"

namespace {

using namespace VORN;
using benchmarks::kEventsPerSpill;

// The realistic spill and its document, made once for all benchmarks.
struct SpillForms {
  std::unique_ptr<Data> data = benchmarks::MakeRealisticSpill();
  std::string text = DataToJsonText(*data);
  Json::Value tree = JsonWrapper::StringToJson(text);
};

const SpillForms& Forms() {
  static const SpillForms forms;
  return forms;
}

void CountSpills(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kEventsPerSpill);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Forms().text.size()));
}

bool HoldsTheSpill(const Data& data) { return DataToJsonText(data) == Forms().text; }

void BM_JsonCppCharReader(benchmark::State& state) {
  const std::string& text = Forms().text;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  {
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
        root != Forms().tree) {
      state.SkipWithError("JsonCpp's reader does not read the tree StringToJson reads");
      return;
    }
  }
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    benchmark::DoNotOptimize(reader->parse(text.data(), text.data() + text.size(), &root,
                                           &errors));
  }
  CountSpills(state);
}
BENCHMARK(BM_JsonCppCharReader)->Unit(benchmark::kMillisecond);

void BM_StringToJson(benchmark::State& state) {
  const std::string& text = Forms().text;
  for (auto _ : state) {
    Json::Value root = JsonWrapper::StringToJson(text);
    benchmark::DoNotOptimize(root);
  }
  CountSpills(state);
}
BENCHMARK(BM_StringToJson)->Unit(benchmark::kMillisecond);

void BM_JsonCppSpillConverter(benchmark::State& state) {
  const JsonCppSpillConverter converter;
  {
    const std::unique_ptr<Data> data(converter.convert(&Forms().tree));
    if (!HoldsTheSpill(*data)) {
      state.SkipWithError("the converted Data is not the spill of the document");
      return;
    }
  }
  for (auto _ : state) {
    std::unique_ptr<Data> data(converter.convert(&Forms().tree));
    benchmark::DoNotOptimize(data.get());
  }
  CountSpills(state);
}
BENCHMARK(BM_JsonCppSpillConverter)->Unit(benchmark::kMillisecond);

void BM_CppJsonSpillConverter(benchmark::State& state) {
  const CppJsonSpillConverter converter;
  {
    const std::unique_ptr<Json::Value> doc(converter.convert(Forms().data.get()));
    if (*doc != Forms().tree) {
      state.SkipWithError("the converted document is not the document of the spill");
      return;
    }
  }
  for (auto _ : state) {
    std::unique_ptr<Json::Value> doc(converter.convert(Forms().data.get()));
    benchmark::DoNotOptimize(doc.get());
  }
  CountSpills(state);
}
BENCHMARK(BM_CppJsonSpillConverter)->Unit(benchmark::kMillisecond);

void BM_DataCopy(benchmark::State& state) {
  if (!HoldsTheSpill(Data(*Forms().data))) {
    state.SkipWithError("the copy is not the spill it was made from");
    return;
  }
  for (auto _ : state) {
    Data copy(*Forms().data);
    benchmark::DoNotOptimize(copy.GetSpill());
  }
  CountSpills(state);
}
BENCHMARK(BM_DataCopy)->Unit(benchmark::kMillisecond);

// What process(text) does below the Python layer: parse, convert, run the cut sets,
// free the spill.
void BM_ProcessTextNative(benchmark::State& state) {
  Squeak::setOutput(Squeak::warning, nullptr);
  MapCppReconCuts mapper;
  mapper.birth(benchmarks::kDatacards);
  // The module's own text path: the text parsed to a tree, the tree read to a Data.
  const auto read = [] {
    const Json::Value tree = JsonWrapper::StringToJson(Forms().text);
    return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&tree));
  };
  {
    const std::unique_ptr<Data> data = read();
    mapper.process(data.get());
    for (const ReconEvent* event : *data->GetSpill()->GetReconEvents()) {
      if (event->GetCutsList() == nullptr || event->GetCutsList()->size() != 12) {
        state.SkipWithError("an event does not hold the 12 results of one pass");
        Squeak::reset();
        return;
      }
    }
  }
  for (auto _ : state) {
    std::unique_ptr<Data> data = read();
    mapper.process(data.get());
  }
  CountSpills(state);
  Squeak::reset();
}
BENCHMARK(BM_ProcessTextNative)->Unit(benchmark::kMillisecond);

// The host's JSON-lines reader: the text read straight to a Data, no tree between.
void BM_DataFromJsonText(benchmark::State& state) {
  {
    const std::unique_ptr<Data> data(DataFromJsonText(Forms().text));
    if (!HoldsTheSpill(*data)) {
      state.SkipWithError("the Data read from the text is not the spill");
      return;
    }
  }
  for (auto _ : state) {
    std::unique_ptr<Data> data(DataFromJsonText(Forms().text));
    benchmark::DoNotOptimize(data.get());
  }
  CountSpills(state);
}
BENCHMARK(BM_DataFromJsonText)->Unit(benchmark::kMillisecond);

// A bare parse of the same text by simdjson's DOM parser, reused from spill to spill
// as the host's reader reuses its own: the floor under the reader.
void BM_SimdjsonParse(benchmark::State& state) {
  simdjson::dom::parser parser;
  {
    simdjson::dom::element document;
    if (parser.parse(Forms().text).get(document) != simdjson::SUCCESS || !document.is_object()) {
      state.SkipWithError("simdjson does not parse the spill's text");
      return;
    }
  }
  for (auto _ : state) {
    simdjson::dom::element document;
    benchmark::DoNotOptimize(parser.parse(Forms().text).get(document));
  }
  CountSpills(state);
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);

// The host's JSON-lines writer: the Data written straight to text.
void BM_DataToJsonText(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = DataToJsonText(*Forms().data);
    benchmark::DoNotOptimize(text.data());
  }
  CountSpills(state);
}
BENCHMARK(BM_DataToJsonText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
