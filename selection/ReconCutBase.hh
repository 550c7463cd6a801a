#ifndef VORN_SELECTION_RECONCUTBASE_HH
#define VORN_SELECTION_RECONCUTBASE_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataStructure/ReconEvent.hh"

namespace VORN {

/// The interface of one cut set: judges a reconstructed event and appends one result
/// record per cut to the event's cut list.
class ReconCutBase {
 public:
  /// Both window bounds 0.
  ReconCutBase() = default;
  /// Releases nothing; pure so that the class stays abstract.
  virtual ~ReconCutBase() = 0;

  /// Appends this set's results to `event->GetCutsList()`, which must exist. May read
  /// the records already in the list; removes none and changes nothing in the set.
  virtual void DoCuts(ReconEvent* event) = 0;

  /// Lower bound of the cut window; 0 unless the derived set sets it.
  float GetMinValue() const { return min_value; }
  /// Upper bound of the cut window; 0 unless the derived set sets it.
  float GetMaxValue() const { return max_value; }

  /// Appends `number` to `text` as a default-formatted std::ostream writes a double:
  /// printf's %g, six significant digits.
  static void AppendNumber(std::string& text, double number);
  /// The most characters AppendNumber writes ("-1.23457e+308").
  static constexpr std::size_t kLongestNumber = 13;
  /// AppendNumber into the kLongestNumber characters from `first`; returns the end of
  /// what it wrote.
  static char* WriteNumber(char* first, double number);

  /// While one lives, the results appended on its thread are written into records of
  /// deleted cut lists (detail::SpareCutRecords) as long as there are some, and into new
  /// records after. It takes up to `count` of them, a few at a time as they are needed,
  /// and gives back those left at destruction. Supplies may nest; the innermost serves.
  class RecordSupply {
   public:
    explicit RecordSupply(std::size_t count);
    ~RecordSupply();
    RecordSupply(const RecordSupply&) = delete;
    RecordSupply& operator=(const RecordSupply&) = delete;

    /// A record to fill, which the caller owns: a spare one, or a new one.
    static ReconCutDataBase* NewRecord();

   private:
    // Records taken from the store at a time: few enough that their list is a small
    // allocation, which does not make the allocator tidy its free chunks as a large
    // one does.
    static constexpr std::size_t kTakenAtOnce = 96;

    std::vector<ReconCutDataBase*> spares;  // owned; the last is the next to fill
    std::size_t wanted;                     // how many more may be taken from the store
    RecordSupply* outer;                    // the supply this one hides, or null
  };

 protected:
  /// Appends a record of these four to `cuts`, which then owns it.
  static void AppendResult(ReconCutArray& cuts, std::string_view name,
                           std::string_view description, bool passed, float value);

  float min_value = 0.f;
  float max_value = 0.f;
};

}  // namespace VORN

#endif
