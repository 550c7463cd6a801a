#ifndef VORN_ENGINE_ROOTSPILLSOURCE_HH
#define VORN_ENGINE_ROOTSPILLSOURCE_HH

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/DataStructure/Data.hh"

class TFile;
class TTree;

namespace VORN {
namespace engine {

/// Held by every opening of a ROOT file in the engine: a truncated input is opened
/// with ROOT's process-wide reading of the files' class descriptions turned off,
/// which no other opening may meet.
std::unique_lock<std::mutex> LockRootFileOpening();

/// The spills of a ROOT file's tree "spills" (branch "data" of VORN::Data), entry by
/// entry, each handed out as a Data of its own.
///
/// A file cut short (its header names more bytes than it has) has lost its end, where
/// ROOT keeps the list of its keys and the description of its classes; ROOT then
/// recovers the keys by walking the records that are left, and the tree is read from
/// those when ROOT recovered it and this build's VORN::Data is the class it was
/// written with, which the lost description would otherwise have told. Damage() then
/// says what was read and that the rest is lost. A file that its writer never closed
/// is recovered by ROOT in the same way.
class RootSpillSource {
 public:
  /// Opens `path` and finds the tree; OpenError with the reason, worded as the
  /// package's Python reader words it; for a damaged file from which no tree can be
  /// read, saying that it is truncated. Entries `first_entry` up to, not including,
  /// `stop_entry` (at most the tree's end) are read.
  RootSpillSource(const std::string& path, std::uint64_t first_entry, std::uint64_t stop_entry);
  ~RootSpillSource();
  RootSpillSource(const RootSpillSource&) = delete;
  RootSpillSource& operator=(const RootSpillSource&) = delete;

  enum Result { kSpill, kUnreadable, kEnd };
  /// Reads the next entry: kSpill with `data` set and `bytes` the bytes ROOT read,
  /// kUnreadable when ROOT could not read it, kEnd after the last.
  Result Next(std::unique_ptr<Data>& data, std::size_t& bytes);
  /// The entry that Next read last.
  std::uint64_t Entry() const { return _next - 1; }
  /// The share of the entries to read that has been read so far.
  double Fraction() const;
  /// The entries of the spills tree.
  std::uint64_t Entries() const { return _entries; }
  /// Empty for a sound file; for a damaged one that ROOT recovered, what is read of
  /// it and what is lost.
  const std::string& Damage() const { return _damage; }

 private:
  std::unique_ptr<TFile> _file;
  std::string _damage;
  TTree* _tree = nullptr;  // owned by _file
  Data* _buffer = nullptr;  // the branch's object, owned here
  std::uint64_t _first = 0;
  std::uint64_t _stop = 0;
  std::uint64_t _next = 0;
  std::uint64_t _entries = 0;
};

}  // namespace engine
}  // namespace VORN

#endif
