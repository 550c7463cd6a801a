#ifndef VORN_DATASTRUCTURE_RECONCUTDATABASE_HH
#define VORN_DATASTRUCTURE_RECONCUTDATABASE_HH

#include <string>
#include <string_view>
#include <utility>

#include "Rtypes.h"

namespace VORN {

/// The result of one selection cut on one event: name, condition, verdict and tested value.
class ReconCutDataBase {
 public:
  ReconCutDataBase() = default;
  ReconCutDataBase(std::string name, std::string description, bool passed, float value)
      : _name(std::move(name)), _description(std::move(description)), _passed(passed),
        _value(value) {}
  virtual ~ReconCutDataBase() = default;

  const std::string& GetCutName() const { return _name; }
  // Texts are taken by value, so that a reader can hand over the string it made.
  void SetCutName(std::string name) { _name = std::move(name); }
  /// The condition the event had to meet, as text.
  const std::string& GetCutDescription() const { return _description; }
  void SetCutDescription(std::string description) { _description = std::move(description); }
  bool GetCutPassed() const { return _passed; }
  void SetCutPassed(bool passed) { _passed = passed; }
  /// The quantity that was tested.
  float GetCutValue() const { return _value; }
  void SetCutValue(float value) { _value = value; }
  /// Sets all four at once, writing the texts into the storage the record's texts
  /// already have where it is large enough.
  void Assign(std::string_view name, std::string_view description, bool passed, float value) {
    _name.assign(name.data(), name.size());
    _description.assign(description.data(), description.size());
    _passed = passed;
    _value = value;
  }

 private:
  std::string _name;
  std::string _description;
  bool _passed = false;
  float _value = 0.f;

  ClassDef(ReconCutDataBase, 1)
};

}  // namespace VORN

#endif
