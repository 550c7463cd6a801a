#include "engine/RootOutput.hh"

#include <TBranch.h>
#include <TFile.h>
#include <TFileMerger.h>
#include <TH1D.h>
#include <TMemFile.h>
#include <TObjString.h>
#include <TTree.h>
#include <TVirtualStreamerInfo.h>

#include "engine/RootNames.hh"
#include "engine/RootSpillSource.hh"
#include "engine/RunErrors.hh"

namespace VORN {
namespace engine {

namespace {

// TFile::WriteBuffer ignores SIGINT around each write and puts the saved action back
// after, through a save slot that ROOT does not lock: two threads writing ROOT files at
// once can leave SIGINT ignored for the whole process. So the engine's ROOT files of
// any runs of the process are written one thread at a time.
std::unique_lock<std::mutex> LockRootFileWriting() {
  // A function-local static gives the whole process one mutex, created on first use; the caller
  // holds it for as long as it keeps the returned lock.
  static std::mutex writing;
  return std::unique_lock<std::mutex>(writing);
}

// The basket size of the spills tree's branches: ROOT's default, kept for the whole run.
constexpr int kSpillBasketSize = 32000;

// Error texts that callers match on: part of the interface.
constexpr const char* kSpillNotWritten = "ROOT failed to write a spill (disk full or file too large?)";
constexpr const char* kCutsNotWritten =
    "ROOT failed to write cut results (disk full or file too large?)";

// The spills tree in the current directory, its branch streaming `object`.
TTree* MakeSpillTree(SpillBranchObject& object) {
  TTree* tree = new TTree(kSpillTree, "Spills (VORN::Data)");
  tree->Branch(kSpillBranch, object.Address(), kSpillBasketSize);
  return tree;
}

// The file of a part: memory that ROOT writes as a file. ROOT's writing of a buffer
// ignores SIGINT around each write (see above); writing to memory needs no such care,
// and without it the workers write their parts on their threads at once while another
// thread writes a file. TMemFile's constructor writes through ROOT's own writing: a
// part's file is made under the lock.
class PartFile final : public TMemFile {
 public:
  // A part holds about a batch of compressed spills: memory in blocks of this size.
  static constexpr Long64_t kBlockSize = 1 << 19;

  explicit PartFile(int compression)
      : TMemFile("reconcuts-part", "RECREATE", "", compression, kBlockSize) {}
  // Closed here, while its writes are still this class's; a part's file is thrown
  // away, so nothing more is written to it.
  ~PartFile() override {
    SetWritable(false);
    Close();
  }

  Bool_t WriteBuffer(const char* buffer, Int_t length) override {
    if (!IsOpen() || !IsWritable()) return kTRUE;
    if (SysWrite(fD, buffer, length) != length) {
      SetBit(kWriteError);
      SetWritable(false);
      return kTRUE;
    }
    fBytesWrite += length;
    fgBytesWrite += length;
    return kFALSE;
  }
};

}  // namespace

SpillBranchObject::SpillBranchObject() : _own(std::make_unique<Data>()), _object(_own.get()) {}

SpillBranchObject::~SpillBranchObject() = default;

bool SpillBranchObject::Fill(TTree& tree, const Data& data) {
  // The branch streams the object that its address points to: the spill itself rather
  // than a copy (ROOT notices the new object; filling only reads it). The branch's own
  // object is put back at once, so that it never keeps the spill's address.
  _object = const_cast<Data*>(&data);
  const Int_t filled = tree.Fill();
  _object = _own.get();
  return filled >= 0;
}

/// The flat tree, made in the current directory, and the row its branches read.
class CutTreeRows {
 public:
  CutTreeRows(const std::vector<std::string>& cut_names, const std::vector<CutBranch>& branches)
      : _cut_names(cut_names), _branches(branches), _tree(new TTree(kCutTree, kCutTreeTitle)) {
    // At a tree's first auto-flush (by default once 30 MB are compressed; the auto-save
    // threshold does the same) ROOT sizes every basket to hold that first cluster whole,
    // and keeps them in memory until the file is closed. The flat tree's rows are a few
    // bytes that compress well: that flush comes after some 800,000 events and the
    // baskets it sizes take over 100 MB, so a run's peak memory would grow with its
    // events. Without either the flat tree keeps its baskets of ROOT's default size,
    // each written out when full, as the tree of any shorter run is.
    _tree->SetAutoFlush(0);
    _tree->SetAutoSave(0);
    _row.assign(_branches.size(), Cell{});
    for (std::size_t i = 0; i < _branches.size(); ++i) {
      const CutBranch& branch = _branches[i];
      TBranch* made = nullptr;
      if (branch.leaf == 'V') {
        made = _tree->Branch(branch.name.c_str(), &_row[i].list);
      } else {
        void* address = branch.leaf == 'I'   ? static_cast<void*>(&_row[i].number)
                        : branch.leaf == 'O' ? static_cast<void*>(&_row[i].flag)
                        : branch.leaf == 'D' ? static_cast<void*>(&_row[i].real)
                                             : static_cast<void*>(&_row[i].value);
        made = _tree->Branch(branch.name.c_str(), address,
                             (branch.name + "/" + branch.leaf).c_str());
      }
      made->SetTitle(branch.title.c_str());
    }
  }

  TTree* Tree() const { return _tree; }

  // The rows of `table`, in the columns of `names`; false when ROOT cannot write.
  bool Fill(const SpillTable& table, const CutNames& names) {
    std::vector<long> columns;
    for (const std::string& name : _cut_names) {
      const long column = names.Find(name);
      columns.push_back(column >= 0 && static_cast<std::size_t>(column) < table.width ? column
                                                                                     : -1);
    }
    std::size_t TKU_first = 0;
    std::size_t TKD_first = 0;
    for (std::size_t row = 0; row < table.Rows(); ++row) {
      const std::size_t TKU_end = TKU_first + table.TKU_counts[row];
      const std::size_t TKD_end = TKD_first + table.TKD_counts[row];
      for (std::size_t i = 0; i < _branches.size(); ++i) {
        const CutBranch& branch = _branches[i];
        Cell& cell = _row[i];
        const bool of_cut = branch.kind != CutBranchKind::kRunNumber &&
                            branch.kind != CutBranchKind::kSpillNumber &&
                            branch.kind != CutBranchKind::kEventNumber;
        const long column = of_cut ? columns[branch.cut] : -1;
        const std::size_t at = row * table.width + static_cast<std::size_t>(column);
        switch (branch.kind) {
          case CutBranchKind::kRunNumber: cell.number = table.run_number; break;
          case CutBranchKind::kSpillNumber: cell.number = table.spill_number; break;
          case CutBranchKind::kEventNumber: cell.number = table.event_numbers[row]; break;
          case CutBranchKind::kJudged: cell.flag = column >= 0 && table.judged[at] != 0; break;
          case CutBranchKind::kPassed: cell.flag = column >= 0 && table.passed[at] != 0; break;
          case CutBranchKind::kValue: cell.value = column >= 0 ? table.values[at] : 0.f; break;
          case CutBranchKind::kMeasured:
            cell.flag = column >= 0 && table.measured[at] != 0;
            break;
          case CutBranchKind::kMomentumLoss: cell.value = table.mom_loss[row]; break;
          case CutBranchKind::kTimeDifference:
            cell.real = table.time_differences[row];
            break;
          case CutBranchKind::kTKUMomenta:
            cell.list.assign(table.TKU_momenta.begin() + static_cast<long>(TKU_first),
                             table.TKU_momenta.begin() + static_cast<long>(TKU_end));
            break;
          case CutBranchKind::kTKDMomenta:
            cell.list.assign(table.TKD_momenta.begin() + static_cast<long>(TKD_first),
                             table.TKD_momenta.begin() + static_cast<long>(TKD_end));
            break;
        }
      }
      TKU_first = TKU_end;
      TKD_first = TKD_end;
      if (_tree->Fill() < 0) return false;
    }
    return true;
  }

 private:
  std::vector<std::string> _cut_names;
  std::vector<CutBranch> _branches;
  TTree* _tree;  // owned by its directory
  // One cell per branch, in the member its leaf type reads.
  struct Cell {
    int number = 0;
    bool flag = false;
    float value = 0.f;
    double real = 0.;
    std::vector<float> list;
  };
  std::vector<Cell> _row;
};

RootOutput::RootOutput(const std::string& path, const std::string& display,
                       const std::vector<std::string>& cut_names, int compression,
                       CutTree cut_tree)
    : _display(display),
      _compression(compression),
      _cut_names(cut_names),
      _branches(CutTreeBranches(cut_names)) {
  {
    const std::unique_lock<std::mutex> writing = LockRootFileWriting();  // writes the header
    const std::unique_lock<std::mutex> opening = LockRootFileOpening();
    _file.reset(TFile::Open(path.c_str(), "RECREATE", "", compression));
  }
  if (!_file || _file->IsZombie()) {
    _file.reset();
    throw WriteError(display + ": ROOT cannot create the file");
  }
  _member_wise = TVirtualStreamerInfo::SetStreamMemberWise(false);
  _restore = true;
  _file->cd();
  _spills = MakeSpillTree(_spill_object);
  if (cut_tree == CutTree::kLeftOut) return;
  _cuts = std::make_unique<CutTreeRows>(_cut_names, _branches);
}

RootOutput::~RootOutput() {
  // A file never closed is dropped by its owner; its trees go with it.
  {
    const std::unique_lock<std::mutex> writing = LockRootFileWriting();
    _file.reset();
  }
  Restore();
}

void RootOutput::Restore() {
  // Close and the destructor both come here; the flag makes the second call a no-op, so it cannot
  // undo a setting made in between.
  if (_restore) TVirtualStreamerInfo::SetStreamMemberWise(_member_wise);
  _restore = false;
}

void RootOutput::Fail(const std::string& what) {
  // Error text that callers match on: part of the interface.
  throw WriteError("cannot write " + _display + ": " + what);
}

void RootOutput::Check() {
  if (_file->TestBit(TFile::kWriteError)) {
    Fail("ROOT reported a write error (disk full or file too large?)");
  }
}

void RootOutput::Write(const Data& data, const SpillTable* table, const CutNames& names) {
  const std::unique_lock<std::mutex> writing = LockRootFileWriting();
  const bool before_first_flush = _spills->GetAutoFlush() < 0;
  if (!_spill_object.Fill(*_spills, data)) Fail(kSpillNotWritten);
  // At the tree's first auto-flush (once 30 MB are compressed) ROOT sizes the spill
  // branch's basket to a share of that first cluster, some 6 MB, and a spill of a few
  // hundred kB that then overflows one has ROOT double its buffer. Such buffers, made
  // and freed as a long run goes on, leave the heap fragmented: 13 to 25 MB more
  // resident memory over ten times the spills. Set back to its first size, the basket
  // holds about one spill and is written when full, as over the first cluster; each
  // spill is then compressed on its own, which makes a long run's file a few percent
  // larger. The clusters stay as ROOT set them, so readers still read the tree in ranges.
  if (before_first_flush && _spills->GetAutoFlush() > 0) {
    _spills->SetBasketSize("*", kSpillBasketSize);
  }
  if (_cuts && table != nullptr && table->Rows() != 0 && !_cuts->Fill(*table, names)) {
    Fail(kCutsNotWritten);
  }
  Check();
}

void RootOutput::Append(RootOutputPart& part) {
  if (part.Entries() == 0) return;
  const bool spills = part._kind == RootOutputPart::Tree::kSpills;
  if (!spills && !_cuts) return;
  TTree* tree = spills ? _spills : _cuts->Tree();
  const std::unique_lock<std::mutex> writing = LockRootFileWriting();
  const TDirectory::TContext context(_file.get());
  const Long64_t entries = tree->GetEntries() + part._tree->GetEntries();
  // "fast": the baskets are copied as they are, never read back into objects. A write
  // the disk refuses is said as Write says it.
  if (tree->CopyEntries(part._tree, -1, "fast") < 0 || tree->GetEntries() != entries ||
      _file->TestBit(TFile::kWriteError)) {
    Fail(spills ? kSpillNotWritten : kCutsNotWritten);
  }
}

void RootOutput::Close() {
  const std::unique_lock<std::mutex> writing = LockRootFileWriting();
  _file->cd();
  _spills->Write();
  if (_cuts) _cuts->Tree()->Write();
  Check();
  _file->Close();
  const bool failed = _file->TestBit(TFile::kWriteError);
  _file.reset();
  _spills = nullptr;
  _cuts.reset();
  Restore();
  if (failed) Fail("ROOT reported a write error (disk full or file too large?)");
}

RootOutputPart::RootOutputPart(const RootOutput& output, Tree tree)
    : _display(output._display), _kind(tree) {
  {
    const std::unique_lock<std::mutex> writing = LockRootFileWriting();
    const std::unique_lock<std::mutex> opening = LockRootFileOpening();
    _file = std::make_unique<PartFile>(output._compression);
  }
  const TDirectory::TContext context(_file.get());
  if (tree == Tree::kSpills) {
    _spill_object = std::make_unique<SpillBranchObject>();
    _tree = MakeSpillTree(*_spill_object);
  } else {
    _cuts = std::make_unique<CutTreeRows>(output._cut_names, output._branches);
    _tree = _cuts->Tree();
  }
}

RootOutputPart::~RootOutputPart() {
  _file.reset();  // with the tree, before the object its branch reads
}

void RootOutputPart::Fail(const std::string& what) const {
  // Error text that callers match on: part of the interface.
  throw WriteError("cannot write " + _display + ": " + what);
}

void RootOutputPart::Write(const Data& data) {
  if (!_spill_object->Fill(*_tree, data)) {
    Fail("ROOT failed to stream a spill in memory (out of memory?)");
  }
}

void RootOutputPart::Write(const SpillTable& table, const CutNames& names) {
  if (!_cuts->Fill(table, names)) Fail("ROOT failed to write cut results in memory (out of memory?)");
}

void RootOutputPart::Seal() {
  _tree->FlushBaskets();
  // The description of the classes streamed, which the copy reads from the part.
  _file->WriteStreamerInfo();
  if (_file->TestBit(TFile::kWriteError)) Fail("ROOT failed to compress entries in memory (out of memory?)");
}

void RootOutputPart::Clear() { _file->ResetAfterMerge(nullptr); }

std::int64_t RootOutputPart::Entries() const { return _tree->GetEntries(); }

void AddRunObjects(const std::string& path, const std::string& display,
                   const RunObjects& objects) {
  // Taken before the file, so that it is released after the file is closed or dropped;
  // the opening lock is only ever taken inside it.
  const std::unique_lock<std::mutex> writing = LockRootFileWriting();
  std::unique_ptr<TFile> file;
  {
    const std::unique_lock<std::mutex> opening = LockRootFileOpening();
    file.reset(TFile::Open(path.c_str(), "UPDATE"));
  }
  const auto fail = [&display](const std::string& what) {
    // Error text that callers match on: part of the interface.
    throw WriteError("cannot write " + display + ": " + what);
  };
  // Error text that callers match on: part of the interface.
  if (!file || file->IsZombie()) fail("ROOT cannot open the file to add the run's objects");
  file->cd();
  for (const auto& [name, text] : objects.strings) TObjString(text.c_str()).Write(name.c_str());
  if (objects.with_histograms) {
    // The final `true` makes mkdir return a directory that already exists instead of failing.
    TDirectory* directory =
        file->mkdir(objects.directory.c_str(), objects.directory_title.c_str(), true);
    if (directory == nullptr) fail("ROOT cannot make the directory " + objects.directory);
    directory->cd();
    for (const HistogramObject& object : objects.histograms) {
      TH1D histogram(object.name.c_str(), object.title.c_str(), object.bins, object.low,
                     object.high);
      histogram.SetDirectory(nullptr);  // a stack object: the file keeps a copy
      double entries = 0.;
      for (std::size_t bin = 0; bin < object.contents.size(); ++bin) {
        // The index is ROOT's own bin number, 0 being underflow and bins + 1 overflow, so 10 bins
        // take 12 contents.
        histogram.SetBinContent(static_cast<int>(bin), object.contents[bin]);
        entries += object.contents[bin];
      }
      // SetBinContent counts each call as one entry, so the sum replaces that count: contents 0,
      // 3, 2, 0 give 5 entries, not 4.
      histogram.SetEntries(entries);
      histogram.Write(object.name.c_str());
    }
    TObjString(objects.bookkeeping.c_str()).Write(objects.bookkeeping_name.c_str());
    file->cd();
  }
  if (file->TestBit(TFile::kWriteError)) {
    fail("ROOT reported a write error (disk full or file too large?)");
  }
  file->Close();
  if (file->TestBit(TFile::kWriteError)) {
    fail("ROOT reported a write error (disk full or file too large?)");
  }
}

void MergeRootParts(const std::vector<std::string>& parts, const std::string& path,
                    const std::string& display) {
  const auto fail = [&display](const std::string& what) {
    // Error text that callers match on: part of the interface.
    throw WriteError("cannot write " + display + ": " + what);
  };
  if (parts.empty()) fail("no parts to merge");
  int compression = 0;
  {
    std::unique_ptr<TFile> first;
    {
      const std::unique_lock<std::mutex> opening = LockRootFileOpening();
      first.reset(TFile::Open(parts.front().c_str(), "READ"));
    }
    // Error text that callers match on: part of the interface.
    if (!first || first->IsZombie()) fail("ROOT cannot open the part " + parts.front());
    // The scope ends here so that the first part is closed again before the merger opens it.
    compression = first->GetCompressionSettings();
  }
  // Any object streamed anew is streamed object-wise, as the parts were (for uproot).
  const bool member_wise = TVirtualStreamerInfo::SetStreamMemberWise(false);
  // Failures inside the block are kept as text and thrown at the end, once the streaming mode is
  // restored and the writing lock released.
  std::string failure;
  {
    const std::unique_lock<std::mutex> writing = LockRootFileWriting();
    TFileMerger merger(false, false);
    merger.SetPrintLevel(0);
    bool opened = false;
    {
      const std::unique_lock<std::mutex> opening = LockRootFileOpening();
      for (const std::string& part : parts) {
        if (!merger.AddFile(part.c_str(), false)) {
          // Error text that callers match on: part of the interface.
          failure = "ROOT cannot open the part " + part;
          break;
        }
      }
      // The output is created after all parts were added, so a part that cannot be opened leaves
      // an existing file at `path` untouched.
      opened = failure.empty() && merger.OutputFile(path.c_str(), "RECREATE", compression);
    }
    // An error naming a part is kept in preference to this general one.
    if (failure.empty() && (!opened || !merger.Merge())) {
      failure = "ROOT failed to merge the parts (disk full?)";
    }
  }
  TVirtualStreamerInfo::SetStreamMemberWise(member_wise);
  if (!failure.empty()) fail(failure);
}

}  // namespace engine
}  // namespace VORN
