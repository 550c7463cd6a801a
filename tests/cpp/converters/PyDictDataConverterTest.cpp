// PyDictDataConverter, and PyDictStringConverter inside it, driven with the embedded
// interpreter: dict and text give the same Data, only dicts are taken, failures of
// json leave no Python error and no reference behind; dicts of plain objects are read
// straight, to the Data that the road through json.dumps gives.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConverterTestSupport.hh"
#include "EmbeddedPython.hh"
#include "converters/PlainDictSpillReader.hh"
#include "converters/PyDictDataConverter.hh"
#include "converters/PyDictStringConverter.hh"
#include "converters/PythonInterrupt.hh"
#include "converters/StringDataConverter.hh"
#include "core/IO/SpillText.hh"

namespace VORN {
namespace {

using convertertest::Capture;
using convertertest::DataFromText;
using convertertest::DocumentOf;
using convertertest::DocumentOfText;
using convertertest::FrameworkError;
using convertertest::kMinimalSpillText;
using convertertest::kSampleSpillText;
using convertertest::Outcome;
using convertertest::Thrown;
namespace py = embedded_python;

// The fixture holds the interpreter lock while the tests build Python objects from source text,
// convert them and compare the results as spill documents or as recorded outcomes. Reference
// counts are taken just before a conversion and compared after it, and the pending Python error is
// checked too, so a conversion that gives the right Data can still fail a test by what it leaves
// in the interpreter. Tests that need json to misbehave swap parts of the real module for one
// scope, while the last test compares the direct reading of a dict with the road through
// json.dumps.
constexpr const char* kDictLocation = "PyDictStringConverter::_convert";

// kSampleSpillText written as a Python literal.
const char* const kSampleSpillSource = R"(
value = {
    'format_version': 1,
    'run_number': 7,
    'spill_number': 42,
    'daq_event_type': 'physics_event',
    'daq_data': {'trigger_count': 4},
    'recon_events': [
        {
            'event_number': 0,
            'tof_event': {
                'tof0': [{'time': 10.0, 'station': 0, 'slab_x': 4, 'slab_y': 5}],
                'tof1': [{'time': 41.375, 'station': 1, 'slab_x': 3, 'slab_y': 2}],
                'tof2': [],
            },
            'scifi_event': {
                'tracks': [{
                    'tracker': 0, 'p_value': 0.35, 'charge': -1,
                    'points': [{'tracker': 0, 'station': 5, 'plane': 2,
                                'position': {'x': 12.125, 'y': -7.0, 'z': 0.0},
                                'momentum': {'x': 0.5, 'y': 0.1, 'z': 140.0}}],
                }],
                'pr_tracks': [{'tracker': 1,
                               'space_points': [{'x': 0.5, 'y': -1.0, 'z': 350.0}]}],
            },
            'cuts': [
                {'name': 'TOF0', 'description': 'TOF0==1', 'passed': True, 'value': 1.0},
                {'name': 'TOFDT', 'description': 'TOFDT>=27 && TOFDT <=32.5',
                 'passed': False, 'value': float('inf')},
            ],
        },
        None,
        {'event_number': 2, 'cuts': []},
    ],
    'errors': {'MapCppReconCuts': ['MapCppReconCuts::_process: sample error']},
}
)";

// Stands for the same spill as kMinimalSpillText, so the document of that text is the expected
// result wherever this source is converted. The two must be changed together.
const char* const kMinimalSpillSource =
    "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'physics_event'}";

// Reference counts of some objects, taken now, to compare with later ones.
class RefCountSnapshot {
 public:
  // The pointers are borrowed and no count is raised, so the snapshot does not disturb what it
  // measures. The caller must keep the objects alive until ExpectUnchanged has run. The loop reads
  // the member _objects because the parameter has already been moved from.
  explicit RefCountSnapshot(std::vector<std::pair<const char*, PyObject*>> objects)
      : _objects(std::move(objects)) {
    for (const auto& named : _objects) _counts.push_back(Py_REFCNT(named.second));
  }

  // Counts are matched to objects by index. A count above the recorded one means a reference was
  // never released; one below it means a reference was released that was not owned.
  void ExpectUnchanged() const {
    for (std::size_t i = 0; i < _objects.size(); ++i) {
      EXPECT_EQ(Py_REFCNT(_objects[i].second), _counts[i])
          << "reference count of " << _objects[i].first;
    }
  }

 private:
  std::vector<std::pair<const char*, PyObject*>> _objects;
  std::vector<Py_ssize_t> _counts;
};

class PyDictDataConverterTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can use _json and _dumps
  // without checking them for null.
  void SetUp() override {
    _json.reset(PyImport_ImportModule("json"));
    ASSERT_TRUE(_json) << py::TakeError();
    _dumps.reset(PyObject_GetAttrString(_json.get(), "dumps"));
    ASSERT_TRUE(_dumps) << py::TakeError();
  }

  // The dict, the json module and its dumps must all keep their counts.
  RefCountSnapshot Snapshot(PyObject* dict) const {
    // The module and its function are watched along with the dict because a conversion that
    // imports json and looks up dumps gets a new reference to both and must release them on each
    // way out, including a throw.
    return RefCountSnapshot(
        {{"the dict", dict}, {"json", _json.get()}, {"json.dumps", _dumps.get()}});
  }

  // Converts `dict` expecting an Exceptions::Exception, checks that nothing of it is
  // left in the interpreter, and gives what was thrown.
  Outcome FailingConversion(PyObject* dict) const {
    // The counts must be taken before the call. If the conversion returns instead of throwing,
    // delete frees its result and the outcome stays at Thrown::nothing, which the caller's
    // comparison then reports. The outcome holds copies of the exception's strings, so nothing of
    // the exception is needed afterwards. TakeError runs only when the check fails, and then also
    // clears the error for the steps that follow.
    const RefCountSnapshot counts = Snapshot(dict);
    const Outcome outcome = Capture([&] { delete PyDictDataConverter().convert(dict); });
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "pending: " << py::TakeError();
    counts.ExpectUnchanged();
    return outcome;
  }

  // Must stay the first member. Members are destroyed in reverse order, so _dumps and _json drop
  // their references while the lock is still held, as Python requires.
  py::ScopedLock _lock;
  py::Ref _json;
  py::Ref _dumps;
};

struct DictCase {
  const char* label;
  const char* source;         // binds `value`
  std::string expected_text;  // the spill document that `value` stands for
};

// Each dict is compared both with the text json.dumps gives for it and with a document written out
// by hand, so a mistake common to the two converters cannot hide behind their agreement.
TEST_F(PyDictDataConverterTest, DictAndItsDumpsTextGiveEqualData) {
  const DictCase cases[] = {
      {"minimal spill", kMinimalSpillSource, kMinimalSpillText},
      {"sample spill", kSampleSpillSource, kSampleSpillText},
      // Tuples, ordered dicts, integers for reals, a sum that needs all 17 digits,
      // and text outside ASCII, which dumps escapes as \uXXXX and surrogate pairs.
      {"Python-only forms",
       R"(
import collections
value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'physics_event'}
value['recon_events'] = (collections.OrderedDict(
    [('tof_event', {'tof1': ({'time': 0.1 + 0.2, 'station': 1},)}), ('event_number', 3)]),)
value['errors'] = {'Überwachung': ('Zeit außerhalb ±5 ns', 'τ 𝜏')}
)",
       R"({"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event",
           "recon_events": [{"event_number": 3,
                             "tof_event": {"tof1": [{"time": 0.30000000000000004, "station": 1}]}}],
           "errors": {"Überwachung": ["Zeit außerhalb ±5 ns", "τ 𝜏"]}})"},
  };
  for (const DictCase& c : cases) {
    SCOPED_TRACE(c.label);
    const py::Ref dict = py::Evaluate(c.source);
    ASSERT_TRUE(dict);
    // Taken before the conversion so that the last check of the loop can serialise the dict again
    // and find any change made to it.
    const std::string dumps_text = py::JsonDumps(dict.get());
    const RefCountSnapshot counts = Snapshot(dict.get());

    const std::unique_ptr<Data> from_dict(PyDictDataConverter().convert(dict.get()));
    // Checked while from_dict is still alive, so a Data that kept hold of the dict would show as a
    // raised count.
    counts.ExpectUnchanged();
    const std::unique_ptr<Data> from_text(StringDataConverter().convert(&dumps_text));

    ASSERT_NE(from_dict, nullptr);
    ASSERT_NE(from_text, nullptr);
    EXPECT_EQ(DocumentOf(*from_dict), DocumentOf(*from_text));
    EXPECT_EQ(DocumentOf(*from_dict), DocumentOfText(c.expected_text));
    EXPECT_EQ(py::JsonDumps(dict.get()), dumps_text) << "the dict was changed";
  }
}

TEST_F(PyDictDataConverterTest, DictSubclassesAreTakenAsDicts) {
  // The OrderedDict lists its members in another order than the minimal text, and the defaultdict
  // carries a factory for missing keys; neither may show in the resulting document.
  const char* const sources[] = {
      "class SpillDict(dict):\n    pass\n"
      "value = SpillDict(run_number=7, spill_number=42, daq_event_type='physics_event')",
      "import collections\n"
      "value = collections.OrderedDict([('daq_event_type', 'physics_event'),\n"
      "                                 ('spill_number', 42), ('run_number', 7)])",
      "import collections\n"
      "value = collections.defaultdict(list, run_number=7, spill_number=42,\n"
      "                                daq_event_type='physics_event')",
  };
  const Json::Value expected = DocumentOfText(kMinimalSpillText);
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const py::Ref dict = py::Evaluate(source);
    ASSERT_TRUE(dict);
    const RefCountSnapshot counts = Snapshot(dict.get());
    const std::unique_ptr<Data> data(PyDictDataConverter().convert(dict.get()));
    counts.ExpectUnchanged();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DocumentOf(*data), expected);
  }
}

TEST_F(PyDictDataConverterTest, ObjectsThatAreNotDictsAreRefused) {
  // MappingProxyType and UserDict act like dicts but do not derive from dict, so they are refused.
  // None is a real object rather than a null pointer, yet it gets the same "PyDict was NULL"
  // message as the others.
  const char* const sources[] = {
      "value = [('run_number', 7), ('spill_number', 42)]",
      // JSON text as a Python str is still not a dict.
      R"(value = '{"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event"}')",
      "value = 7",
      "value = None",
      "value = b'{}'",
      "import types\nvalue = types.MappingProxyType({'run_number': 7})",
      "import collections\nvalue = collections.UserDict(run_number=7)",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const py::Ref object = py::Evaluate(source);
    ASSERT_TRUE(object);
    EXPECT_EQ(FailingConversion(object.get()), FrameworkError("PyDict was NULL", kDictLocation));
    // The inner step on its own fails the same way.
    EXPECT_EQ(Capture([&] { delete PyDictStringConverter().convert(object.get()); }),
              FrameworkError("PyDict was NULL", kDictLocation));
  }
}

TEST_F(PyDictDataConverterTest, UnserialisableDictFailsAndTheInterpreterCarriesOn) {
  // In turn: an object without a JSON form, a set, bytes, a tuple as a key, and a dict that
  // contains itself, which dumps rejects as a circular reference. All of them raise inside dumps
  // and are reported with one and the same message.
  const char* const sources[] = {
      "value = {'run_number': 7, 'daq_event_type': object()}",
      "value = {'run_number': 7, 'errors': {'MapCppReconCuts': {'a set'}}}",
      "value = {'run_number': 7, 'daq_event_type': b'physics_event'}",
      "value = {('run', 'number'): 7}",
      "value = {'run_number': 7}\nvalue['recon_events'] = [value]",
  };
  const Outcome expected =
      FrameworkError("Failed to extract string from dumps output", kDictLocation);
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const py::Ref dict = py::Evaluate(source);
    ASSERT_TRUE(dict);
    EXPECT_EQ(FailingConversion(dict.get()), expected);
    EXPECT_EQ(Capture([&] { delete PyDictStringConverter().convert(dict.get()); }), expected);
    EXPECT_EQ(PyErr_Occurred(), nullptr);

    // A good dict is converted after each failure, because a Python error left pending or a
    // damaged json module would upset the next conversion rather than the one that failed.
    const py::Ref good = py::Evaluate(kMinimalSpillSource);
    const std::unique_ptr<Data> data(PyDictDataConverter().convert(good.get()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DocumentOf(*data), DocumentOfText(kMinimalSpillText));
  }
}

TEST_F(PyDictDataConverterTest, InterruptInDumpsLeavesWithItsPythonErrorSet) {
  // The type is a borrowed pointer to a built-in exception class. The raise text is pasted in as
  // the body of items(), so it must be a single statement.
  struct InterruptCase {
    const char* label;
    PyObject* type;
    const char* raise;
  };
  // Neither exception derives from Python's Exception class; they ask the program to stop, so they
  // must not be turned into an ordinary conversion failure. The dict that raises them is given a
  // member because dumps writes an empty dict as {} without asking for its items.
  const InterruptCase cases[] = {
      {"KeyboardInterrupt", PyExc_KeyboardInterrupt, "raise KeyboardInterrupt"},
      {"SystemExit", PyExc_SystemExit, "raise SystemExit(2)"},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.label);
    // json.dumps takes a dict subclass's items through items(), running Python code.
    const py::Ref dict = py::Evaluate(std::string("class Items(dict):\n"
                                                  "    def items(self):\n"
                                                  "        ") +
                                      c.raise + "\nvalue = {'run_number': Items(a=1)}");
    ASSERT_TRUE(dict);
    const RefCountSnapshot counts = Snapshot(dict.get());
    EXPECT_THROW(delete PyDictDataConverter().convert(dict.get()), PythonInterrupt);
    // Unlike the failures in the other tests, this one must leave the Python error set, so that a
    // caller can hand it back to the interpreter.
    EXPECT_TRUE(PyErr_ExceptionMatches(c.type)) << py::TakeError();
    // Clearing has to come before the counts are compared. The error's traceback keeps the frames
    // of json.dumps alive, and those frames hold the dict as an argument, which would show as
    // extra references.
    PyErr_Clear();
    counts.ExpectUnchanged();
  }
}

TEST_F(PyDictDataConverterTest, ParserAndSpillReaderErrorsPassThroughUnchanged) {
  // The first four are valid input for dumps but not valid spills: no members at all, a bool or
  // NaN as the run number, and a cut that has only a name. The last wraps a dict 300 times, giving
  // 301 levels.
  const char* const sources[] = {
      "value = {}",
      "value = {'run_number': True, 'spill_number': 42, 'daq_event_type': 'physics_event'}",
      "value = {'run_number': float('nan'), 'spill_number': 42, 'daq_event_type': 'x'}",
      "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'x',\n"
      "         'recon_events': [{'event_number': 0, 'cuts': [{'name': 'TOF0'}]}]}",
      // dumps writes it, the parser refuses the depth.
      "value = {'run_number': 7}\n"
      "for _ in range(300):\n"
      "    value = {'nested': value}",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const py::Ref dict = py::Evaluate(source);
    ASSERT_TRUE(dict);
    const std::string dumps_text = py::JsonDumps(dict.get());
    // The expected outcome is not written out but taken from the core parser and spill reader,
    // given the same text. Rewording a message there therefore does not break this test, while a
    // converter that adds to the message or changes its location does.
    const Outcome from_core = Capture([&] { DataFromText(dumps_text); });
    ASSERT_EQ(from_core.kind, Thrown::framework_exception);
    // Makes sure the case fails where it is meant to, in the parser or the spill reader, and not
    // in some other step that happens to throw the same type.
    EXPECT_TRUE(from_core.location == "JsonWrapper::StringToJson" ||
                from_core.location == "JsonCppSpillConverter::_convert")
        << from_core;
    EXPECT_EQ(FailingConversion(dict.get()), from_core);
  }
}

// Replaces parts of the real json module for one scope and puts them back after: the
// only way to reach the converter's handling of an import or a dumps that misbehaves.
class JsonModulePatch {
 public:
  /// Runs `source` with `json` and `sys` bound to the real modules.
  explicit JsonModulePatch(const std::string& source)
      : _module(PyImport_ImportModule("json")),
        _dumps(PyObject_GetAttrString(_module.get(), "dumps")),
        _namespace("import json, sys\n" + source) {}

  // The module goes back into sys.modules first, since a patch may have replaced that entry, and
  // dumps is then set on the saved module object itself, which works even if the patch had deleted
  // the attribute. Being a destructor, it also runs when a fatal assertion leaves the scope early.
  ~JsonModulePatch() {
    PyDict_SetItemString(PyImport_GetModuleDict(), "json", _module.get());
    PyObject_SetAttrString(_module.get(), "dumps", _dumps.get());
  }

  /// A global of the patch's namespace.
  py::Ref Get(const char* name) const { return _namespace.Get(name); }

 private:
  // The order of these members matters. They are initialised as declared, so the real module and
  // its dumps are saved before _namespace runs the source that patches them.
  py::Ref _module;
  py::Ref _dumps;
  py::Namespace _namespace;
};

struct PatchCase {
  const char* label;
  std::string patch;
  const char* watched;        // a global of the patch whose count must not change, or null
  Outcome expected;           // Thrown::nothing for a conversion that succeeds
  std::string expected_text;  // the document it must then give
};

// The dict here is built from the source that the last test expects to be read straight when json
// is intact. The outcomes below therefore need PyDictDataConverter to go through the json module
// once it has been altered.
TEST_F(PyDictDataConverterTest, MisbehavingJsonModuleIsReportedAndReleased) {
  const auto failure = [](const char* message) { return FrameworkError(message, kDictLocation); };
  const std::string minimal = kMinimalSpillText;
  // Contains a line break, so the patch that uses it needs Python's triple quotes, whereas the
  // minimal text is one line without single quotes and fits between plain ones.
  const std::string non_ascii =
      R"({"run_number": 7, "spill_number": 42, "daq_event_type": "physics_event",
          "errors": {"Überwachung": ["Zeit außerhalb ±5 ns", "τ 𝜏"]}})";
  // A None entry in sys.modules makes an import of that name fail. The zero bytes are written as
  // \\0 so that Python creates them when it runs the patch; a real zero byte in the source would
  // end the C string there. In the case with text after the zero byte, run number 7 must come out
  // and the 8 behind it must be ignored.
  const PatchCase cases[] = {
      {"json cannot be imported", "sys.modules['json'] = None", nullptr,
       failure("Failed to import json"), ""},
      {"dumps is missing", "del json.dumps", nullptr, failure("Failed to get dumps function"), ""},
      {"dumps cannot be called", "DUMPS = ['not callable']\njson.dumps = DUMPS", "DUMPS",
       failure("Failed to get dumps function"), ""},
      {"dumps raises", "def dumps(obj):\n    raise RuntimeError('no')\njson.dumps = dumps",
       "dumps", failure("Failed to extract string from dumps output"), ""},
      {"dumps gives bytes", "RESULT = b'" + minimal + "'\njson.dumps = lambda obj: RESULT",
       "RESULT", failure("Failed to extract string from dumps output"), ""},
      {"dumps gives None", "json.dumps = lambda obj: None", nullptr,
       failure("Failed to extract string from dumps output"), ""},
      {"dumps gives empty text", "json.dumps = lambda obj: ''", nullptr,
       failure("Failed to extract string from dumps output"), ""},
      {"dumps gives text starting with a zero byte",
       "RESULT = '\\0\\0{}'\njson.dumps = lambda obj: RESULT", "RESULT",
       failure("Failed to extract string from dumps output"), ""},
      {"text is taken up to its first zero byte",
       "RESULT = '" + minimal + "\\0{\"run_number\": 8}'\njson.dumps = lambda obj: RESULT",
       "RESULT", Outcome(), minimal},
      {"text outside ASCII is taken as UTF-8",
       "RESULT = '''" + non_ascii + "'''\njson.dumps = lambda obj: RESULT", "RESULT", Outcome(),
       non_ascii},
  };
  const py::Ref dict = py::Evaluate(kMinimalSpillSource);
  ASSERT_TRUE(dict);
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    const JsonModulePatch patch(c.patch);
    // Shows that the patch itself left no error behind, so one found after the conversion belongs
    // to the conversion.
    ASSERT_EQ(PyErr_Occurred(), nullptr);
    std::vector<std::pair<const char*, PyObject*>> watched = {{"the dict", dict.get()}};
    // This reference is taken before the snapshot and held past the comparison, so it is part of
    // both counts and cancels out.
    const py::Ref watched_object = c.watched ? patch.Get(c.watched) : nullptr;
    if (watched_object) watched.emplace_back(c.watched, watched_object.get());
    const RefCountSnapshot counts(watched);

    std::unique_ptr<Data> data;
    const Outcome outcome = Capture([&] { data.reset(PyDictDataConverter().convert(dict.get())); });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "pending: " << py::TakeError();
    counts.ExpectUnchanged();
    if (c.expected.kind == Thrown::nothing && data) {
      EXPECT_EQ(DocumentOf(*data), DocumentOfText(c.expected_text));
    }
  }
  // The patches are gone again.
  const std::unique_ptr<Data> data(PyDictDataConverter().convert(dict.get()));
  EXPECT_EQ(DocumentOf(*data), DocumentOfText(kMinimalSpillText));
}

// For a dict that is not read straight, null from TryDataFromPlainDict is a way of declining, not
// an error: the dumps road then decides whether the dict converts or what is thrown.
struct RoadCase {
  const char* label;
  const char* source;  // binds `value`
  bool straight;       // whether the dict is read without json.dumps
};

TEST_F(PyDictDataConverterTest, PlainDictsAreReadStraightAndOthersThroughDumps) {
  const RoadCase cases[] = {
      {"the minimal spill", kMinimalSpillSource, true},
      {"members no record has, text outside ASCII",
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'physics_event',\n"
       "         'note': {'deep': [[1, 2.5, None, True]]},\n"
       "         'errors': {'\\u00dcberwachung': ['\\u03c4 \\U0001d70f', 'a\\0b']}}",
       true},
      {"an infinite cut value", kSampleSpillSource, false},
      {"a tuple for a list",
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'x',\n"
       "         'recon_events': ({'event_number': 0},)}",
       false},
      {"a dict subclass inside",
       "import collections\n"
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'x',\n"
       "         'daq_data': collections.OrderedDict(trigger_count=3)}",
       false},
      {"a key that is no str",
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'x', 5: 'five'}",
       false},
      {"an int beyond 64 bits no record has",
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': 'x', 'n': 2**64}",
       false},
      {"a lone surrogate",
       "value = {'run_number': 7, 'spill_number': 42, 'daq_event_type': '\\udc00'}", false},
      {"a member missing", "value = {'run_number': 7, 'daq_event_type': 'x'}", false},
      {"True for an int",
       "value = {'run_number': True, 'spill_number': 42, 'daq_event_type': 'x'}", false},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const py::Ref dict = py::Evaluate(c.source);
    ASSERT_TRUE(dict);
    const RefCountSnapshot counts = Snapshot(dict.get());
    const std::unique_ptr<Data> straight(TryDataFromPlainDict(dict.get()));
    EXPECT_EQ(straight != nullptr, c.straight);
    // Declining must be silent too. A lone surrogate, for one, has no UTF-8 form, and Python sets
    // an error when asked for it.
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "pending: " << py::TakeError();

    std::unique_ptr<Data> through_dumps;
    // Runs the two steps of the dumps road by hand. If either throws, through_dumps stays null and
    // the exception is kept in dumps_outcome.
    const Outcome dumps_outcome = Capture([&] {
      const std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict.get()));
      through_dumps.reset(StringDataConverter().convert(text.get()));
    });
    std::unique_ptr<Data> converted;
    // Whichever road the converter picks, it must succeed or throw exactly as the dumps road does,
    // down to message, location and level.
    EXPECT_EQ(Capture([&] { converted.reset(PyDictDataConverter().convert(dict.get())); }),
              dumps_outcome);
    counts.ExpectUnchanged();
    if (straight) {
      EXPECT_EQ(DataToJsonText(*straight), DataToJsonText(*through_dumps));
    }
    // Both are null for a spill that is refused, such as the one with a missing member; there the
    // comparison of outcomes above is the whole check.
    if (converted && through_dumps) {
      EXPECT_EQ(DataToJsonText(*converted), DataToJsonText(*through_dumps));
    }
  }
}

}  // namespace
}  // namespace VORN
