#include "core/DataStructure/detail/SpareCutRecords.hh"

#include <algorithm>
#include <mutex>
#include <string>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORN_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define VORN_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define VORN_POISON(address, bytes) static_cast<void>(0)
#define VORN_UNPOISON(address, bytes) static_cast<void>(0)
#endif

namespace VORN {
namespace detail {

namespace {

struct Store {
  std::mutex mutex;
  // The kept records; the last is the first to fill. Reserved in full, so that keeping
  // a record never allocates.
  std::vector<ReconCutDataBase*> kept;

  Store() { kept.reserve(SpareCutRecords::kMostKept); }
};

// Never destroyed: lists deleted by static destructors, after any destructor of the
// store would have run, still find it.
Store& TheStore() {
  static Store* const store = new Store();
  return *store;
}

// The capacity of a string whose characters are held in place, without storage of
// their own.
std::size_t InPlaceCapacity() {
  static const std::size_t capacity = std::string().capacity();
  return capacity;
}

bool HasOwnStorage(const std::string& text) { return text.capacity() > InPlaceCapacity(); }

// Whether `record` may be kept: of exactly this class (a derived object must be
// deleted as what it is), with a name held in place and a short description.
bool Keepable(const ReconCutDataBase& record) {
  return typeid(record) == typeid(ReconCutDataBase) &&
         !HasOwnStorage(record.GetCutName()) &&
         record.GetCutDescription().capacity() <= SpareCutRecords::kLongestKeptText;
}

// Out of bounds while kept: the record, and the storage of its description.
void Poison(ReconCutDataBase* record) {
  const std::string& description = record->GetCutDescription();
  if (HasOwnStorage(description)) {
    VORN_POISON(description.data(), description.capacity() + 1);
  }
  VORN_POISON(record, sizeof(ReconCutDataBase));
}

void Unpoison(ReconCutDataBase* record) {
  VORN_UNPOISON(record, sizeof(ReconCutDataBase));
  const std::string& description = record->GetCutDescription();
  if (HasOwnStorage(description)) {
    VORN_UNPOISON(description.data(), description.capacity() + 1);
  }
}

}  // namespace

void SpareCutRecords::Recycle(std::vector<ReconCutDataBase*>& cuts) noexcept {
  Store& store = TheStore();
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    // From the last to the first, so that the list's first comes out first.
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
      if (store.kept.size() == kMostKept) break;
      if (*cut == nullptr || !Keepable(**cut)) continue;
      Poison(*cut);
      store.kept.push_back(*cut);
      *cut = nullptr;
    }
  }
  for (ReconCutDataBase* cut : cuts) delete cut;
  cuts.clear();
}

void SpareCutRecords::Take(std::size_t count, std::vector<ReconCutDataBase*>& out) {
  out.reserve(out.size() + std::min(count, kMostKept));
  const std::size_t first = out.size();
  Store& store = TheStore();
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    const std::size_t taken = std::min({count, store.kept.size(), out.capacity() - first});
    out.insert(out.end(), store.kept.end() - static_cast<std::ptrdiff_t>(taken),
               store.kept.end());
    store.kept.resize(store.kept.size() - taken);
  }
  for (std::size_t i = first; i < out.size(); ++i) Unpoison(out[i]);
}

void SpareCutRecords::GiveBack(std::vector<ReconCutDataBase*>& records) noexcept {
  Store& store = TheStore();
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    // In order: the last of `records` becomes the first to fill.
    for (ReconCutDataBase*& record : records) {
      if (store.kept.size() == kMostKept) break;
      if (record == nullptr || !Keepable(*record)) continue;
      Poison(record);
      store.kept.push_back(record);
      record = nullptr;
    }
  }
  for (ReconCutDataBase* record : records) delete record;
  records.clear();
}

std::size_t SpareCutRecords::Kept() noexcept {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.kept.size();
}

}  // namespace detail
}  // namespace VORN
