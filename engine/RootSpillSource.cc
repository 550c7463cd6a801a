#include "engine/RootSpillSource.hh"

#include <sys/stat.h>

#include <fstream>

#include <TBranch.h>
#include <TBranchElement.h>
#include <TClass.h>
#include <TError.h>
#include <TFile.h>
#include <TTree.h>

#include "engine/RootNames.hh"
#include "engine/RunErrors.hh"

namespace VORN {
namespace engine {

namespace {

/// What the header at the start of a ROOT file says of it.
struct RootHeader {
  bool root = false;   // the file begins with ROOT's mark
  bool whole = false;  // the file holds the header's fields read here
  std::uint64_t end = 0;        // the file's length when it was written
  std::uint64_t info_end = 0;   // where the description of its classes ends
};

std::uint64_t BigEndian(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

RootHeader ReadHeader(const std::string& path) {
  // The fields up to the length of the class descriptions; their offsets grow when the
  // version says that positions in the file take 8 bytes.
  constexpr std::size_t kSmallHeader = 45, kLargeHeader = 57;
  unsigned char bytes[kLargeHeader] = {};
  std::ifstream stream(path, std::ios::binary);
  stream.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  const auto read = static_cast<std::size_t>(stream.gcount());
  RootHeader header;
  header.root = read >= 4 && bytes[0] == 'r' && bytes[1] == 'o' && bytes[2] == 'o' && bytes[3] == 't';
  if (!header.root || read < 16) return header;
  const bool large = BigEndian(bytes + 4, 4) >= 1000000;
  header.end = large ? BigEndian(bytes + 12, 8) : BigEndian(bytes + 12, 4);
  if (read < (large ? kLargeHeader : kSmallHeader)) return header;
  header.whole = true;
  const std::uint64_t info = large ? BigEndian(bytes + 45, 8) : BigEndian(bytes + 37, 4);
  header.info_end = info + (large ? BigEndian(bytes + 53, 4) : BigEndian(bytes + 41, 4));
  return header;
}

/// Whether the spills tree holds the VORN::Data of this build: the class version and
/// the checksum of its members that the branch was written with.
bool WrittenWithThisBuildsData(TBranch* branch) {
  auto* element = dynamic_cast<TBranchElement*>(branch);
  TClass* data = TClass::GetClass("VORN::Data");
  return element != nullptr && data != nullptr &&
         element->GetClassVersion() == data->GetClassVersion() &&
         element->GetCheckSum() == data->GetCheckSum();
}

}  // namespace

std::unique_lock<std::mutex> LockRootFileOpening() {
  static std::mutex opening;
  return std::unique_lock<std::mutex>(opening);
}

RootSpillSource::RootSpillSource(const std::string& path, std::uint64_t first_entry,
                                 std::uint64_t stop_entry) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    // Error text that callers match on: part of the interface.
    throw OpenError(path + ": no such file");
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const RootHeader header = ReadHeader(path);
  std::string damage;  // what is wrong with a file that ROOT has to recover
  bool without_descriptions = false;
  if (header.root && (!header.whole || header.end > size)) {
    damage = header.end > size
                 ? "the file is truncated (" + std::to_string(size) + " of its " +
                       std::to_string(header.end) + " bytes are there)"
                 : "the file is truncated (its " + std::to_string(size) +
                       " bytes do not hold the whole of ROOT's file header)";
    without_descriptions = !header.whole || header.info_end > size;
  }
  {
    const std::unique_lock<std::mutex> opening = LockRootFileOpening();
    const Int_t shown = gErrorIgnoreLevel;
    const Bool_t descriptions = TFile::GetReadStreamerInfo();
    if (!damage.empty()) {
      // ROOT's own account of the recovery is replaced by the problem reported here.
      gErrorIgnoreLevel = kBreak;
      // A file that lost the description of its classes is read with this build's:
      // ROOT otherwise gives up on the whole file.
      if (without_descriptions) TFile::SetReadStreamerInfo(false);
    }
    _file.reset(TFile::Open(path.c_str(), "READ"));
    TFile::SetReadStreamerInfo(descriptions);
    gErrorIgnoreLevel = shown;
  }
  if (!_file || _file->IsZombie()) {
    _file.reset();
    // Error text that callers match on: part of the interface.
    if (!damage.empty()) throw OpenError(path + ": " + damage + " and ROOT recovered nothing of it");
    if (header.root) throw OpenError(path + ": ROOT cannot open the file (damaged?)");
    throw OpenError(path + ": ROOT cannot open the file (not a ROOT file?)");
  }
  if (damage.empty() && _file->TestBit(TFile::kRecovered)) {
    damage = "the file was never closed by the program that wrote it";
  }
  TTree* tree = nullptr;
  _file->GetObject(kSpillTree, tree);
  if (tree == nullptr) {
    if (!damage.empty()) {
      throw OpenError(path + ": " + damage + " and ROOT recovered no TTree named '" +
                      kSpillTree + "' from it");
    }
    throw OpenError(path + ": no TTree named '" + kSpillTree + "'");
  }
  TBranch* branch = tree->GetBranch(kSpillBranch);
  if (branch == nullptr || std::string(branch->GetClassName()) != "VORN::Data") {
    throw OpenError(path + ": tree '" + kSpillTree + "' has no branch '" + kSpillBranch +
                    "' of VORN::Data");
  }
  if (without_descriptions && !WrittenWithThisBuildsData(branch)) {
    throw OpenError(path + ": " + damage + "; the tree '" + kSpillTree +
                    "' that ROOT recovered holds another version of VORN::Data than this "
                    "build's, which only the description of its classes, lost with the end "
                    "of the file, would tell how to read");
  }
  const auto entries = static_cast<std::uint64_t>(tree->GetEntries());
  _entries = entries;
  _stop = stop_entry < entries ? stop_entry : entries;
  if (_stop < first_entry) {
    throw OpenError(path + ": no entry range " + std::to_string(first_entry) + " to " +
                    std::to_string(stop_entry));
  }
  if (!damage.empty()) {
    _damage = damage + ": read the " + std::to_string(entries) + " spills of the tree '" +
              kSpillTree + "' that ROOT recovered; any spills written after them are lost";
  }
  _first = _next = first_entry;
  _tree = tree;
  _buffer = new Data();
  _tree->SetBranchAddress(kSpillBranch, &_buffer);
}

RootSpillSource::~RootSpillSource() {
  if (_tree != nullptr) _tree->ResetBranchAddresses();
  _file.reset();
  delete _buffer;
}

RootSpillSource::Result RootSpillSource::Next(std::unique_ptr<Data>& data, std::size_t& bytes) {
  if (_next >= _stop) return kEnd;
  const Int_t read = _tree->GetEntry(static_cast<Long64_t>(_next++));
  if (read <= 0) return kUnreadable;
  bytes = static_cast<std::size_t>(read);
  data = std::make_unique<Data>(*_buffer);
  return kSpill;
}

double RootSpillSource::Fraction() const {
  const std::uint64_t size = _stop - _first;
  return size == 0 ? 1. : static_cast<double>(_next - _first) / static_cast<double>(size);
}

}  // namespace engine
}  // namespace VORN
