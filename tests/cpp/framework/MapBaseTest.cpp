// The map base: process(Data*) hands over unchanged; process_pyobj records the
// exceptions of _process inside the returned spill, keeping the changes made before
// the throw; HandleException replaces the spill it is given; maps are reachable
// through IMap<Data>* and IModule*.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CPyCppyy/API.h"
#include "converters/EmbeddedPython.hh"
#include "core/DataStructure/Data.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/Squeak.hh"
#include "framework/MapBase.hh"

namespace VORN {
namespace {

namespace py = embedded_python;

// The ways _process can end: normally, with the framework's Exception, with a std::exception, or
// with a type that is neither.
enum class Failure { none, framework, standard, foreign };

// A map whose _process renumbers the first event, gives it a cut list with one
// record, and then fails as told.
class ScriptedMap : public MapBase<Data> {
 public:
  explicit ScriptedMap(Failure failure) : MapBase<Data>("ScriptedMap"), _failure(failure) {}

  // Counters that let a test see calls arriving through any of the interfaces; `processed` is
  // mutable because _process is const.
  int births = 0;
  int deaths = 0;
  mutable int processed = 0;

  using MapBase<Data>::HandleException;

 protected:
  void _birth(const std::string&) override { ++births; }
  void _death() override { ++deaths; }
  void _process(Data* data) const override {
    // Counted ahead of the null check, so a call that throws still shows up.
    ++processed;
    if (data == nullptr) {
      throw Exceptions::Exception(Exceptions::recoverable, "data was NULL",
                                  "ScriptedMap::_process");
    }
    // These changes come before any throw, so a test can tell whether they survived it. The spill
    // must have at least one event: at(0) throws on an empty list.
    ReconEvent* event = data->GetSpill()->GetReconEvents()->at(0);
    event->SetEventNumber(99);
    event->SetCutsList(new ReconCutArray{new ReconCutDataBase("Early", "early==1", true, 1.f)});
    switch (_failure) {
      case Failure::none: return;
      case Failure::framework:
        throw Exceptions::Exception(Exceptions::recoverable, "cut set failed",
                                    "ScriptedMap::_process");
      case Failure::standard: throw std::runtime_error("out of range");
      case Failure::foreign: throw 42;
    }
  }

 private:
  Failure _failure;
};

// The event number starts at 1, so reading 99 later proves that _process changed this very event.
const char kSpill[] =
    R"({"run_number": 5, "spill_number": 7, "daq_event_type": "physics_event",
        "daq_data": {}, "recon_events": [{"event_number": 1}]})";

// Python with ROOT importable from the environment this project was built against.
void EnsureRootImportable() {
  // A static initialised by a lambda runs once per process, so the path is inserted into sys.path
  // a single time however many tests call this.
  static const bool ready = [] {
    py::ScopedLock lock;
    py::Ref sys(PyImport_ImportModule("sys"));
    PyObject* path = PyObject_GetAttrString(sys.get(), "path");
    py::Ref site(PyUnicode_FromString(VORN_PYTHON_SITE));
    // PyList_Insert takes its own reference, so the one in `site` can be released as usual.
    PyList_Insert(path, 0, site.get());
    // PyObject_GetAttrString returned a new reference that no Ref holds, so it is given back by
    // hand.
    Py_DECREF(path);
    return true;
  }();
  static_cast<void>(ready);
}

// Plain copies of what the tests look at, usable after the Python object is gone; -1 means that no
// event was found.
struct Outcome {
  int event_number = -1;
  size_t cuts = 0;
  ErrorsMap errors;
};

Outcome ProcessText(const ScriptedMap& map, std::string* log = nullptr) {
  EnsureRootImportable();
  // Declared before the Refs and so destroyed after them: they release their objects while the
  // lock is still held.
  py::ScopedLock lock;
  std::ostringstream captured;
  // Setting an output also opens a level that the default threshold silences, so debug text such
  // as the stack trace is caught.
  Squeak::setOutput(Squeak::debug, &captured);
  py::Ref text(PyUnicode_FromString(kSpill));
  py::Ref proxy(map.process_pyobj(text.get()));
  // Has to happen before `captured` goes out of scope, as the logger holds a pointer to it.
  Squeak::reset();
  if (log) *log = captured.str();
  EXPECT_TRUE(proxy) << py::TakeError();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  Outcome outcome;
  // An EXPECT does not stop the function, and GoogleTest's ASSERT macros cannot be used where a
  // value is returned, so a null result is handled here.
  if (!proxy) return outcome;
  // The pointer is borrowed from the proxy and is used only while the proxy lives.
  const auto* data = static_cast<const Data*>(CPyCppyy::Instance_AsVoidPtr(proxy.get()));
  const Spill* spill = data->GetSpill();
  outcome.errors = spill->GetErrors();
  if (spill->GetReconEvents() && !spill->GetReconEvents()->empty()) {
    const ReconEvent* event = spill->GetReconEvents()->at(0);
    outcome.event_number = event->GetEventNumber();
    outcome.cuts = event->GetCutsList() ? event->GetCutsList()->size() : 0;
  }
  return outcome;
}

// With process() a null pointer reaches _process itself, and its exception comes out unhandled;
// the count of 1 shows that the call was passed on.
TEST(MapBaseTest, ProcessHandsOverWithoutConversionOrHandling) {
  ScriptedMap map(Failure::framework);
  EXPECT_THROW(map.process(nullptr), Exceptions::Exception);
  EXPECT_EQ(map.processed, 1);
}

// One birth through each interface adds up to 2 on the same object.
TEST(MapBaseTest, InterfacesReachTheSameMap) {
  ScriptedMap map(Failure::none);
  IMap<Data>& as_map = map;
  IModule& as_module = map;
  as_module.birth("{}");
  as_map.birth("{}");
  as_module.death();
  EXPECT_EQ(map.births, 2);
  EXPECT_EQ(map.deaths, 1);
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(new Spill());
  data->GetSpill()->SetReconEvents(new ReconEventPArray{new ReconEvent()});
  as_map.process(data.get());
  EXPECT_EQ(data->GetSpill()->GetReconEvents()->at(0)->GetEventNumber(), 99);
}

// `recorded` is the exact error text. The framework's exception gives location and message,
// "ScriptedMap::_process: cut set failed", while a standard one gives just its what().
struct FailureCase {
  const char* name;
  Failure failure;
  const char* recorded;
  bool logs_stack_trace;
};

class MapBaseFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MapBaseFailureTest, ProcessPyobjKeepsTheChangesAndRecordsTheError) {
  const FailureCase& c = GetParam();
  ScriptedMap map(c.failure);
  std::string log;
  const Outcome outcome = ProcessText(map, &log);
  EXPECT_EQ(outcome.event_number, 99);
  EXPECT_EQ(outcome.cuts, 1u);
  ASSERT_EQ(outcome.errors.count("ScriptedMap"), 1u);
  EXPECT_EQ(outcome.errors.at("ScriptedMap"), std::vector<std::string>{c.recorded});
  // rfind with position 0 tests whether the log starts with the words; a trace is expected for the
  // framework's exception only.
  EXPECT_EQ(log.rfind("Stack trace:", 0) == 0, c.logs_stack_trace) << log;
}

// Failure::foreign is left out because it escapes process_pyobj and so has no returned spill to
// inspect; it has its own test below.
INSTANTIATE_TEST_SUITE_P(
    Failures, MapBaseFailureTest,
    ::testing::Values(
        FailureCase{"framework", Failure::framework, "ScriptedMap::_process: cut set failed", true},
        FailureCase{"standard", Failure::standard, "out of range", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapBaseTest, ProcessPyobjWithoutFailureRecordsNothing) {
  ScriptedMap map(Failure::none);
  const Outcome outcome = ProcessText(map);
  EXPECT_EQ(outcome.event_number, 99);
  EXPECT_TRUE(outcome.errors.empty());
}

TEST(MapBaseTest, ForeignExceptionLeavesProcessPyobj) {
  EnsureRootImportable();
  ScriptedMap map(Failure::foreign);
  py::ScopedLock lock;
  py::Ref text(PyUnicode_FromString(kSpill));
  try {
    // Held in a Ref so that a result returned against expectation is still released.
    py::Ref result(map.process_pyobj(text.get()));
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    // The thrown int cannot be described, so the caller gets a framework exception naming the map
    // instead.
    EXPECT_EQ(exc.GetMessage(), "ScriptedMap threw an unhandled exception");
    EXPECT_EQ(exc.GetLocation(), "MapBase::process_pyobj");
  }
  // The failure travels as a C++ exception alone, with no Python error left pending beside it.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// Without an address there is nowhere to put a spill holding the error, so throwing is the only
// way to report it.
TEST(MapBaseTest, HandleExceptionWithNullAddressThrowsAndPrintsNothing) {
  ScriptedMap map(Failure::none);
  std::runtime_error error("lost");
  testing::internal::CaptureStderr();
  EXPECT_THROW(map.HandleException(nullptr, &error, "ScriptedMap"), std::exception);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MapBaseTest, HandleExceptionWithoutDataGivesAnEmptySpillWithTheError) {
  ScriptedMap map(Failure::none);
  std::runtime_error error("lost");
  Data* data = nullptr;
  map.HandleException(&data, &error, "ScriptedMap");
  ASSERT_NE(data, nullptr);
  // Ownership is taken after the call, since the handler sets the pointer through its address.
  std::unique_ptr<Data> owned(data);
  ASSERT_NE(data->GetSpill(), nullptr);
  // The new spill carries just the error: its event list is absent, not empty.
  EXPECT_EQ(data->GetSpill()->GetReconEvents(), nullptr);
  EXPECT_EQ(data->GetSpill()->GetErrors().at("ScriptedMap"), std::vector<std::string>{"lost"});
}

TEST(MapBaseTest, HandleExceptionOnASpilllessDataStartsFromAnEmptySpill) {
  ScriptedMap map(Failure::none);
  std::runtime_error error("lost");
  // Not put into a unique_ptr yet, because HandleException may exchange the object; an owner set
  // up earlier could be left with an outdated pointer.
  Data* data = new Data();
  map.HandleException(&data, &error, "ScriptedMap");
  std::unique_ptr<Data> owned(data);
  ASSERT_NE(data->GetSpill(), nullptr);
  EXPECT_EQ(data->GetSpill()->GetErrors().at("ScriptedMap"), std::vector<std::string>{"lost"});
}

}  // namespace
}  // namespace VORN
