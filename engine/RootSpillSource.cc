#include "engine/RootSpillSource.hh"

#include <sys/stat.h>

#include <TBranch.h>
#include <TFile.h>
#include <TTree.h>

#include "engine/LineSource.hh"
#include "engine/RootNames.hh"

namespace VORN {
namespace engine {

RootSpillSource::RootSpillSource(const std::string& path, std::uint64_t first_entry,
                                 std::uint64_t stop_entry) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    // Error text that callers match on: part of the interface.
    throw OpenError(path + ": no such file");
  }
  _file.reset(TFile::Open(path.c_str(), "READ"));
  if (!_file || _file->IsZombie()) {
    // Error text that callers match on: part of the interface.
    throw OpenError(path + ": ROOT cannot open the file (not a ROOT file?)");
  }
  TTree* tree = nullptr;
  _file->GetObject(kSpillTree, tree);
  if (tree == nullptr) {
    throw OpenError(path + ": no TTree named '" + kSpillTree + "'");
  }
  TBranch* branch = tree->GetBranch(kSpillBranch);
  if (branch == nullptr || std::string(branch->GetClassName()) != "VORN::Data") {
    throw OpenError(path + ": tree '" + kSpillTree + "' has no branch '" + kSpillBranch +
                    "' of VORN::Data");
  }
  const auto entries = static_cast<std::uint64_t>(tree->GetEntries());
  _entries = entries;
  _stop = stop_entry < entries ? stop_entry : entries;
  if (_stop < first_entry) {
    throw OpenError(path + ": no entry range " + std::to_string(first_entry) + " to " +
                    std::to_string(stop_entry));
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
