#ifndef VORN_DATASTRUCTURE_DETAIL_SPARECUTRECORDS_HH
#define VORN_DATASTRUCTURE_DETAIL_SPARECUTRECORDS_HH

#include <cstddef>
#include <vector>

#include "core/DataStructure/ReconCutDataBase.hh"

namespace VORN {
namespace detail {

/// Records of deleted cut lists, kept for the selection to fill again.
///
/// The selection appends a dozen records per event, each with a description longer
/// than a string holds in place, and a spill deletes thousands of them at once: two
/// allocations made and freed per record, which cost about as much as copying the
/// event itself. A record whose list is deleted is kept here instead, with the storage
/// of its texts, and the next selection assigns new texts into that storage.
///
/// One store serves the whole process behind one lock, taken once per list given and
/// once per batch taken: a record may be kept on one thread and filled again on
/// another (the thread that writes a run's ROOT output deletes the spills; the native
/// run's workers bypass the store). Only records of
/// exactly this class whose texts are short are kept, at most kMostKept; the others
/// are deleted as before. The store is never destroyed, so that lists deleted while
/// the process ends find it; what it keeps then stays reachable.
///
/// Under AddressSanitizer a kept record and the storage of its description are
/// poisoned until taken, so that a use of a deleted record is still reported.
class SpareCutRecords {
 public:
  /// The most records kept: a thousand-event spill's, with room to spare.
  static constexpr std::size_t kMostKept = 16384;
  /// The longest description whose record is kept, in characters of capacity.
  static constexpr std::size_t kLongestKeptText = 127;

  /// Deletes every record of `cuts` (null entries are skipped), keeping those it can
  /// as said above, and leaves `cuts` empty. Any thread.
  static void Recycle(std::vector<ReconCutDataBase*>& cuts) noexcept;

  /// Moves up to `count` kept records to `out`, whose last is the first to fill:
  /// records come back in the order their list held them, so that each is likely to
  /// get a text as long as the one it held. The caller owns them. Any thread.
  static void Take(std::size_t count, std::vector<ReconCutDataBase*>& out);

  /// Gives back records taken and not filled, `records` as Take leaves it; leaves it
  /// empty. Any thread.
  static void GiveBack(std::vector<ReconCutDataBase*>& records) noexcept;

  /// How many records are kept now.
  static std::size_t Kept() noexcept;

  /// From now on the calling thread leaves the store alone: the records of lists it
  /// deletes are deleted, and Take gives it none. For threads that work beside others
  /// on spills: a record kept by one and filled by another moves between the cores'
  /// caches, which costs more than the allocation it saves.
  static void BypassOnThisThread() noexcept;
};

}  // namespace detail
}  // namespace VORN

#endif
