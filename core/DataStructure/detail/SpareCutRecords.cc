#include "core/DataStructure/detail/SpareCutRecords.hh"

#include <algorithm>
#include <mutex>
#include <string>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

#include <cstring>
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

// Whether the thread leaves the store alone; plain, so that it is usable whenever the
// thread runs.
thread_local bool bypassed = false;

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

#if defined(__SANITIZE_ADDRESS__)
// Out of bounds while kept: the record, and the storage of its description. Only the
// word through which the record's description holds its storage stays addressable:
// LeakSanitizer follows no pointer kept in poisoned memory, and would take the
// storage of every kept description for a leak.
void Poison(ReconCutDataBase* record) {
  char* const begin = reinterpret_cast<char*>(record);
  char* const end = begin + sizeof(ReconCutDataBase);
  const std::string& description = record->GetCutDescription();
  if (!HasOwnStorage(description)) {
    ASAN_POISON_MEMORY_REGION(begin, sizeof(ReconCutDataBase));
    return;
  }
  // The word of the string object that holds the address of its characters (the
  // first, in libstdc++); when it is not found, the record stays addressable.
  const char* const characters = description.data();
  char* const string_begin =
      const_cast<char*>(reinterpret_cast<const char*>(&description));
  for (char* word = string_begin; word + sizeof(char*) <= string_begin + sizeof(std::string);
       word += sizeof(char*)) {
    const char* held = nullptr;
    std::memcpy(&held, word, sizeof(held));
    if (held != characters) continue;
    ASAN_POISON_MEMORY_REGION(characters, description.capacity() + 1);
    ASAN_POISON_MEMORY_REGION(begin, static_cast<std::size_t>(word - begin));
    char* const after = word + sizeof(char*);
    ASAN_POISON_MEMORY_REGION(after, static_cast<std::size_t>(end - after));
    return;
  }
}

void Unpoison(ReconCutDataBase* record) {
  ASAN_UNPOISON_MEMORY_REGION(record, sizeof(ReconCutDataBase));
  const std::string& description = record->GetCutDescription();
  if (HasOwnStorage(description)) {
    ASAN_UNPOISON_MEMORY_REGION(description.data(), description.capacity() + 1);
  }
}
#else
void Poison(ReconCutDataBase*) {}
void Unpoison(ReconCutDataBase*) {}
#endif

// Moves `record` into the store, which must be locked, when it may be kept and there
// is room; leaves it where it is otherwise.
void Keep(Store& store, ReconCutDataBase*& record) {
  if (record == nullptr || store.kept.size() == SpareCutRecords::kMostKept ||
      !Keepable(*record)) {
    return;
  }
  Poison(record);
  store.kept.push_back(record);
  record = nullptr;
}

}  // namespace

void SpareCutRecords::Recycle(std::vector<ReconCutDataBase*>& cuts) noexcept {
  Store& store = TheStore();
  if (!bypassed) {
    const std::lock_guard<std::mutex> lock(store.mutex);
    // From the last to the first, so that the list's first comes out first.
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) Keep(store, *cut);
  }
  for (ReconCutDataBase* cut : cuts) delete cut;
  cuts.clear();
}

void SpareCutRecords::Take(std::size_t count, std::vector<ReconCutDataBase*>& out) {
  if (bypassed) return;
  Store& store = TheStore();
  // Room for as many as there are now, reserved outside the lock; none when there are
  // none, so that a selection that finds the store empty allocates nothing for it.
  std::size_t kept = 0;
  {
    const std::lock_guard<std::mutex> lock(store.mutex);
    kept = store.kept.size();
  }
  if (std::min(count, kept) == 0) return;
  out.reserve(out.size() + std::min(count, kept));
  const std::size_t first = out.size();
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
  if (!bypassed) {
    const std::lock_guard<std::mutex> lock(store.mutex);
    // In order: the last of `records` becomes the first to fill.
    for (ReconCutDataBase*& record : records) Keep(store, record);
  }
  for (ReconCutDataBase* record : records) delete record;
  records.clear();
}

void SpareCutRecords::BypassOnThisThread() noexcept { bypassed = true; }

std::size_t SpareCutRecords::Kept() noexcept {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  return store.kept.size();
}

}  // namespace detail
}  // namespace VORN
