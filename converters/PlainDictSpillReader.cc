#include "converters/PlainDictSpillReader.hh"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Converter/detail/SpillReader.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonWrapper.hh"

namespace VORN {

namespace {

// Thrown where the walk meets what it cannot judge as json.dumps and the text reader
// would: the road through json.dumps then decides.
struct Undecided {};

// How many arrays and objects deep the deepest record of a spill document sits:
// spill, recon_events, event, scifi_event, tracks, track, points, point, momentum.
constexpr int kSchemaDepth = 9;
// The calls that json.dumps makes before it meets the dict (dumps, encode, iterencode,
// the encoder), counted generously.
constexpr int kDumpsCalls = 16;

// What JSON value a Python object stands for, as json.dumps writes it.
enum class Kind { null, boolean, integer, real, string, array, object };

// The spill reader's view of a tree of plain Python objects, judging types and numbers
// as the reader of the JSON text that json.dumps writes would (SimdJsonOps): ints as
// JSON integers, floats (whose text always has a point or an exponent) as reals.
struct PlainPythonOps {
  using Node = PyObject*;
  // Strings are taken only as UTF-8 encodes them, which is valid UTF-8.
  static constexpr bool kStringsAreValidUtf8 = true;

  // How deep below a record the deepest member that no record has reaches.
  static thread_local int unknown_depth;

  static Kind KindOf(Node value) {
    const PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None) return Kind::null;
    if (type == &PyFloat_Type) {
      // NaN and the infinities are written as words that only one parser takes.
      if (!std::isfinite(PyFloat_AS_DOUBLE(value))) throw Undecided();
      return Kind::real;
    }
    if (type == &PyLong_Type) {
      Integer(value);
      return Kind::integer;
    }
    if (type == &PyUnicode_Type) return Kind::string;
    if (type == &PyDict_Type) return Kind::object;
    if (type == &PyList_Type) return Kind::array;
    if (type == &PyBool_Type) return Kind::boolean;
    throw Undecided();
  }

  // An int of 64 bits; beyond, the text's number is one that parsers differ on.
  static long long Integer(Node value) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0) throw Undecided();
    return number;
  }

  // The UTF-8 bytes of a str, checked to have some. ASCII text is the str's own
  // memory, valid while the str lives; other text is encoded into `buffer`.
  static std::string_view Utf8(Node text, std::string& buffer) {
#if PY_VERSION_HEX < 0x030C0000
    // Only a str made through the old C API, never one of Python code, is not ready.
    if (PyUnicode_READY(text) != 0) {
      PyErr_Clear();
      throw Undecided();
    }
#endif
    if (PyUnicode_IS_ASCII(text)) {
      return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                              static_cast<size_t>(PyUnicode_GET_LENGTH(text)));
    }
    // A lone surrogate has no UTF-8: dumps escapes it, and parsers differ on it.
    PyObject* bytes = PyUnicode_AsUTF8String(text);
    if (bytes == nullptr) {
      PyErr_Clear();
      throw Undecided();
    }
    buffer.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return buffer;
  }

  // A key of an object: dumps writes other keys as text of its own making.
  static std::string_view Key(Node key, std::string& buffer) {
    if (Py_TYPE(key) != &PyUnicode_Type) throw Undecided();
    return Utf8(key, buffer);
  }

  // Checks a value that no record has: it must be one that dumps writes and the
  // reader of the text reads, for the spill to come from the text at all.
  static int UnknownDepth(Node value, int depth) {
    if (kSchemaDepth + depth > JsonWrapper::kMaxDepth - 2) throw Undecided();
    std::string buffer;
    switch (KindOf(value)) {
      case Kind::string: Utf8(value, buffer); return 0;
      case Kind::array: {
        int deepest = 0;
        const Py_ssize_t size = PyList_GET_SIZE(value);
        for (Py_ssize_t i = 0; i < size; ++i) {
          deepest = std::max(deepest, UnknownDepth(PyList_GET_ITEM(value, i), depth + 1));
        }
        return deepest + 1;
      }
      case Kind::object: {
        int deepest = 0;
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        while (PyDict_Next(value, &position, &key, &item)) {
          Key(key, buffer);
          deepest = std::max(deepest, UnknownDepth(item, depth + 1));
        }
        return deepest + 1;
      }
      default: return 0;
    }
  }

  template <size_t N, typename Slot>
  static void FindMembers(Node object, const std::array<std::string_view, N>& names,
                          Slot* slots) {
    std::string buffer;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      const std::string_view name = Key(key, buffer);
      size_t i = 0;
      while (i < N && name != names[i]) ++i;
      if (i < N) {
        slots[i].value = value;
        slots[i].present = true;
      } else {
        unknown_depth = std::max(unknown_depth, UnknownDepth(value, 1));
      }
    }
  }

  static bool IsIntegral(double value) {
    double integral = 0.;
    return std::modf(value, &integral) == 0.;
  }

  static bool IsType(Node value, JsonWrapper::JsonType type) {
    const Kind kind = KindOf(value);
    switch (type) {
      case JsonWrapper::anyValue: return true;
      case JsonWrapper::nullValue: return kind == Kind::null;
      case JsonWrapper::stringValue: return kind == Kind::string;
      case JsonWrapper::booleanValue: return kind == Kind::boolean;
      case JsonWrapper::arrayValue: return kind == Kind::array;
      case JsonWrapper::objectValue: return kind == Kind::object;
      case JsonWrapper::realValue: return kind == Kind::integer || kind == Kind::real;
      case JsonWrapper::intValue:
        if (kind == Kind::integer) {
          const long long number = Integer(value);
          return number >= INT_MIN && number <= INT_MAX;
        }
        if (kind == Kind::real) {
          const double number = PyFloat_AS_DOUBLE(value);
          return number >= INT_MIN && number <= INT_MAX && IsIntegral(number);
        }
        return false;
      case JsonWrapper::uintValue:
        if (kind == Kind::integer) {
          const long long number = Integer(value);
          return number >= 0 && static_cast<unsigned long long>(number) <= UINT_MAX;
        }
        if (kind == Kind::real) {
          const double number = PyFloat_AS_DOUBLE(value);
          return number >= 0 && number <= UINT_MAX && IsIntegral(number);
        }
        return false;
    }
    return false;
  }

  static JsonWrapper::JsonType TypeOf(Node value) {
    switch (KindOf(value)) {
      case Kind::null: return JsonWrapper::nullValue;
      case Kind::boolean: return JsonWrapper::booleanValue;
      case Kind::integer: return JsonWrapper::intValue;
      case Kind::real: return JsonWrapper::realValue;
      case Kind::string: return JsonWrapper::stringValue;
      case Kind::array: return JsonWrapper::arrayValue;
      case Kind::object: return JsonWrapper::objectValue;
    }
    return JsonWrapper::nullValue;
  }

  static std::string TypeName(Node value) { return JsonWrapper::TypeName(TypeOf(value)); }
  static bool IsNull(Node value) { return value == Py_None; }

  static double AsDouble(Node value) {
    if (Py_TYPE(value) == &PyFloat_Type) return PyFloat_AS_DOUBLE(value);
    return static_cast<double>(Integer(value));
  }
  // Called only on values that IsType(intValue) accepted.
  static int AsInt(Node value) {
    if (Py_TYPE(value) == &PyFloat_Type) return static_cast<int>(PyFloat_AS_DOUBLE(value));
    return static_cast<int>(Integer(value));
  }
  static std::string AsString(Node value) {
    std::string buffer;
    const std::string_view text = Utf8(value, buffer);
    if (text.data() == buffer.data()) return buffer;
    return std::string(text);
  }
  static bool AsBool(Node value) { return value == Py_True; }
  static bool WholeNumberText(Node value, std::string* text) {
    if (Py_TYPE(value) == &PyLong_Type) {
      *text = std::to_string(Integer(value));
      return true;
    }
    if (Py_TYPE(value) == &PyFloat_Type) {
      return detail::WholeDoubleText(PyFloat_AS_DOUBLE(value), text);
    }
    return false;
  }
  static size_t Size(Node array) { return static_cast<size_t>(PyList_GET_SIZE(array)); }

  template <typename F>
  static void ForEach(Node array, F f) {
    const Py_ssize_t size = PyList_GET_SIZE(array);
    for (Py_ssize_t i = 0; i < size; ++i) f(static_cast<size_t>(i), PyList_GET_ITEM(array, i));
  }

  // Member order does not matter to the one caller, which gathers them in a map.
  template <typename F>
  static void ForEachMember(Node object, F f) {
    std::string buffer;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) f(std::string(Key(key, buffer)), value);
  }
};

thread_local int PlainPythonOps::unknown_depth = 0;

// Whether the keyword defaults of json.dumps are its own.
bool HasDumpsDefaults(PyObject* defaults) {
  if (defaults == nullptr || !PyDict_CheckExact(defaults) || PyDict_GET_SIZE(defaults) != 9) {
    return false;
  }
  struct Default {
    const char* name;
    PyObject* value;
  };
  const Default expected[] = {
      {"skipkeys", Py_False}, {"ensure_ascii", Py_True}, {"check_circular", Py_True},
      {"allow_nan", Py_True}, {"cls", Py_None},          {"indent", Py_None},
      {"separators", Py_None}, {"default", Py_None},     {"sort_keys", Py_False},
  };
  for (const Default& entry : expected) {
    if (PyDict_GetItemString(defaults, entry.name) != entry.value) return false;
  }
  return true;
}

// Whether json.dumps is Python's own function with its own defaults and encoder, so
// that the text it writes for plain objects is known without calling it. Looks only
// in sys.modules: a json module that is not there, or not a module, is left to the
// road through json.dumps, which imports it and reports what fails.
bool DumpsIsPythons() {
  static PyObject* const json_name = PyUnicode_InternFromString("json");
  PyObject* json = json_name != nullptr ? PyImport_GetModule(json_name) : nullptr;
  if (json == nullptr) {
    PyErr_Clear();
    return false;
  }
  bool pythons = false;
  if (PyModule_Check(json)) {
    PyObject* names = PyModule_GetDict(json);
    PyObject* dumps = PyDict_GetItemString(names, "dumps");
    PyObject* encoder = PyDict_GetItemString(names, "_default_encoder");
    PyObject* encoder_type = PyDict_GetItemString(names, "JSONEncoder");
    pythons = dumps != nullptr && PyFunction_Check(dumps) &&
              PyFunction_GET_GLOBALS(dumps) == names &&
              PyUnicode_CompareWithASCIIString(
                  reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(dumps))->co_name,
                  "dumps") == 0 &&
              HasDumpsDefaults(PyFunction_GET_KW_DEFAULTS(dumps)) && encoder != nullptr &&
              encoder_type != nullptr &&
              reinterpret_cast<PyObject*>(Py_TYPE(encoder)) == encoder_type;
  }
  Py_DECREF(json);
  return pythons;
}

// Whether Python can recurse `depth` calls deeper than it is now.
bool RecursionLeft(int depth) {
#if PY_VERSION_HEX >= 0x030C0000
  // Calls of Python functions, such as dumps and those it calls, count apart.
  if (PyThreadState_Get()->py_recursion_remaining <= kDumpsCalls) return false;
#endif
  int entered = 0;
  while (entered < depth && Py_EnterRecursiveCall(" in a spill dict") == 0) ++entered;
  for (int i = 0; i < entered; ++i) Py_LeaveRecursiveCall();
  if (entered == depth) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

Data* TryDataFromPlainDict(const PyObject* input) {
  PyObject* dict = const_cast<PyObject*>(input);
  if (Py_TYPE(dict) != &PyDict_Type || !DumpsIsPythons()) return nullptr;
  PlainPythonOps::unknown_depth = 0;
  std::unique_ptr<Spill> spill;
  try {
    spill.reset(detail::SpillReader<PlainPythonOps>::ReadSpill(dict));
  } catch (const Undecided&) {
    return nullptr;
  } catch (const Exceptions::Exception&) {
    return nullptr;
  }
  if (!RecursionLeft(kSchemaDepth + PlainPythonOps::unknown_depth + kDumpsCalls)) {
    return nullptr;
  }
  auto data = std::make_unique<Data>();
  data->SetSpill(spill.release());
  return data.release();
}

}  // namespace VORN
