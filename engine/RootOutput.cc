#include "engine/RootOutput.hh"

#include <set>
#include <stdexcept>

#include <TFile.h>
#include <TFileMerger.h>
#include <TH1D.h>
#include <TObjString.h>
#include <TTree.h>
#include <TVirtualStreamerInfo.h>

#include "engine/JsonLinesOutput.hh"
#include "engine/RootNames.hh"
#include "engine/RootSpillSource.hh"

namespace VORN {
namespace engine {

std::string BranchPrefix(const std::string& cut_name) {
  std::string prefix;
  prefix.reserve(cut_name.size());
  for (const char c : cut_name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '_';
    prefix += kept ? c : '_';
  }
  return prefix;
}

RootOutput::RootOutput(const std::string& path, const std::string& display,
                       const std::vector<std::string>& cut_names)
    : _display(display), _cut_names(cut_names) {
  std::vector<std::string> prefixes;
  for (const std::string& name : cut_names) prefixes.push_back(BranchPrefix(name));
  if (std::set<std::string>(prefixes.begin(), prefixes.end()).size() != prefixes.size()) {
    throw std::invalid_argument("cut names give clashing branch names");
  }
  {
    const std::unique_lock<std::mutex> opening = LockRootFileOpening();
    _file.reset(TFile::Open(path.c_str(), "RECREATE"));
  }
  if (!_file || _file->IsZombie()) {
    _file.reset();
    throw WriteError(display + ": ROOT cannot create the file");
  }
  _member_wise = TVirtualStreamerInfo::SetStreamMemberWise(false);
  _restore = true;
  _file->cd();
  _spills = new TTree(kSpillTree, "Spills (VORN::Data)");
  _buffer = new Data();
  _spills->Branch(kSpillBranch, &_buffer);
  _cuts = new TTree(kCutTree, "Cut results, one entry per judged event");
  static const char* const kIds[] = {"run_number", "spill_number", "event_number"};
  for (int i = 0; i < 3; ++i) {
    _cuts->Branch(kIds[i], &_ids[i], (std::string(kIds[i]) + "/I").c_str());
  }
  _flags.assign(2 * cut_names.size(), 0);
  _values.assign(cut_names.size(), 0.f);
  for (std::size_t i = 0; i < cut_names.size(); ++i) {
    const std::string& prefix = prefixes[i];
    _cuts->Branch((prefix + "_judged").c_str(), &_flags[2 * i], (prefix + "_judged/O").c_str());
    _cuts->Branch((prefix + "_passed").c_str(), &_flags[2 * i + 1],
                  (prefix + "_passed/O").c_str());
    _cuts->Branch((prefix + "_value").c_str(), &_values[i], (prefix + "_value/F").c_str());
  }
}

RootOutput::~RootOutput() {
  // A file never closed is dropped by its owner; its trees go with it.
  _file.reset();
  delete _buffer;
  Restore();
}

void RootOutput::Restore() {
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
  *_buffer = data;
  if (_spills->Fill() < 0) Fail("ROOT failed to write a spill (disk full or file too large?)");
  if (table != nullptr && table->Rows() != 0) {
    std::vector<long> columns;
    for (const std::string& name : _cut_names) columns.push_back(names.Find(name));
    _ids[0] = table->run_number;
    _ids[1] = table->spill_number;
    for (std::size_t row = 0; row < table->Rows(); ++row) {
      _ids[2] = table->event_numbers[row];
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const long column = columns[i];
        const bool known = column >= 0 && static_cast<std::size_t>(column) < table->width;
        const std::size_t cell = row * table->width + static_cast<std::size_t>(column);
        _flags[2 * i] = known && table->judged[cell] != 0;
        _flags[2 * i + 1] = known && table->passed[cell] != 0;
        _values[i] = known ? table->values[cell] : 0.f;
      }
      if (_cuts->Fill() < 0) {
        Fail("ROOT failed to write cut results (disk full or file too large?)");
      }
    }
  }
  Check();
}

void RootOutput::Close() {
  _file->cd();
  _spills->Write();
  _cuts->Write();
  Check();
  _file->Close();
  const bool failed = _file->TestBit(TFile::kWriteError);
  _file.reset();
  _spills = _cuts = nullptr;
  Restore();
  if (failed) Fail("ROOT reported a write error (disk full or file too large?)");
}

void AddRunObjects(const std::string& path, const std::string& display,
                   const RunObjects& objects) {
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
        histogram.SetBinContent(static_cast<int>(bin), object.contents[bin]);
        entries += object.contents[bin];
      }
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
    compression = first->GetCompressionSettings();
  }
  // Any object streamed anew is streamed object-wise, as the parts were (for uproot).
  const bool member_wise = TVirtualStreamerInfo::SetStreamMemberWise(false);
  std::string failure;
  {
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
      opened = failure.empty() && merger.OutputFile(path.c_str(), "RECREATE", compression);
    }
    if (failure.empty() && (!opened || !merger.Merge())) {
      failure = "ROOT failed to merge the parts (disk full?)";
    }
  }
  TVirtualStreamerInfo::SetStreamMemberWise(member_wise);
  if (!failure.empty()) fail(failure);
}

}  // namespace engine
}  // namespace VORN
