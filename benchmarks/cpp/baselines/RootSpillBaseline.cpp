// ROOT alone reading and writing a tree of spills: the baseline of `reconcuts run` on
// ROOT files. It does what any ROOT program holding VORN::Data objects must do and
// nothing more, so that the host's cost can be compared with ROOT's own.
//
//   RootSpillBaseline read IN.root           reads every entry of IN's spills tree
//   RootSpillBaseline write SOURCE OUT.root [COMPRESSION]
//                                            writes the spills of SOURCE (a .jsonl file,
//                                            read with DataFromJsonText, or a .root file)
//                                            into OUT's spills tree, compressed with
//                                            ROOT's setting COMPRESSION (e.g. 101)
//   RootSpillBaseline copy IN.root OUT.root  both: each entry read is written as it is
//
// The output is written as the host's ROOT writer writes it: TFile::Open(RECREATE)
// with the run's default compression (kRootCompression) unless told otherwise, collections streamed object-wise, a tree
// "spills" with one branch "data" of VORN::Data, ROOT's default buffer size and split
// level. Only reading (GetEntry) and writing (Fill, and the final Write and Close) are
// timed, in CPU seconds of the process; parsing a JSON-lines source is not. The result
// is one line of JSON on standard output: the entries, the events of their spills, the
// events holding cut results, and the CPU seconds of each part. The exit status is 1
// when a file cannot be read or written.

#include <TFile.h>
#include <TTree.h>
#include <TVirtualStreamerInfo.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/DataStructure/Data.hh"
#include "core/DataStructure/ReconEvent.hh"
#include "core/DataStructure/Spill.hh"
#include "core/IO/SpillText.hh"
#include "engine/RootNames.hh"

namespace {

using VORN::Data;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// What a run went through: counts that check it, and the CPU seconds of its parts.
struct Tally {
  long entries = 0;
  long events = 0;
  long events_with_cuts = 0;
  double read_seconds = 0.0;
  double write_seconds = 0.0;

  void Count(const Data& data) {
    ++entries;
    const VORN::Spill* spill = data.GetSpill();
    if (spill == nullptr || spill->GetReconEvents() == nullptr) return;
    for (const VORN::ReconEvent* event : *spill->GetReconEvents()) {
      if (event == nullptr) continue;
      ++events;
      if (event->GetCutsList() != nullptr && !event->GetCutsList()->empty()) ++events_with_cuts;
    }
  }

  void Print() const {
    std::cout << "{\"entries\": " << entries << ", \"events\": " << events
              << ", \"events_with_cuts\": " << events_with_cuts
              << ", \"read_cpu_seconds\": " << read_seconds
              << ", \"write_cpu_seconds\": " << write_seconds << "}" << std::endl;
  }
};

/// The spills tree of a ROOT file, read entry by entry into one buffer.
class SpillTreeReader {
 public:
  explicit SpillTreeReader(const std::string& path)
      : _file(TFile::Open(path.c_str(), "READ")) {
    if (!_file || _file->IsZombie()) throw std::runtime_error(path + ": ROOT cannot open it");
    _tree = _file->Get<TTree>("spills");
    if (_tree == nullptr) throw std::runtime_error(path + ": no TTree named 'spills'");
    if (_tree->SetBranchAddress("data", &_buffer) < 0) {
      throw std::runtime_error(path + ": no branch 'data' of VORN::Data");
    }
  }
  ~SpillTreeReader() {
    if (_tree != nullptr) _tree->ResetBranchAddresses();
    delete _buffer;
  }
  SpillTreeReader(const SpillTreeReader&) = delete;
  SpillTreeReader& operator=(const SpillTreeReader&) = delete;

  long Entries() const { return static_cast<long>(_tree->GetEntries()); }

  /// The entry read into the buffer, which stays valid until the next read.
  const Data& Read(long entry, const std::string& path) {
    if (_tree->GetEntry(entry) <= 0 || _buffer == nullptr) {
      throw std::runtime_error(path + ": cannot read entry " + std::to_string(entry));
    }
    return *_buffer;
  }

 private:
  std::unique_ptr<TFile> _file;
  TTree* _tree = nullptr;  // owned by the file
  Data* _buffer = nullptr;
};

/// A new ROOT file with a spills tree of VORN::Data, written as the host writes it.
class SpillTreeWriter {
 public:
  explicit SpillTreeWriter(const std::string& path,
                           int compression = VORN::engine::kRootCompression)
      : _path(path), _file(TFile::Open(path.c_str(), "RECREATE", "", compression)) {
    if (!_file || _file->IsZombie()) throw std::runtime_error(path + ": ROOT cannot create it");
    _member_wise = TVirtualStreamerInfo::SetStreamMemberWise(false);
    _file->cd();
    _tree = new TTree("spills", "Spills (VORN::Data)");  // owned by the file
    _tree->Branch("data", &_current);
  }
  ~SpillTreeWriter() { TVirtualStreamerInfo::SetStreamMemberWise(_member_wise); }
  SpillTreeWriter(const SpillTreeWriter&) = delete;
  SpillTreeWriter& operator=(const SpillTreeWriter&) = delete;

  void Write(const Data& data) {
    _current = const_cast<Data*>(&data);  // the branch reads through this pointer
    if (_tree->Fill() < 0) throw std::runtime_error(_path + ": ROOT failed to write a spill");
  }

  void Close() {
    _file->cd();
    _tree->Write();
    if (_file->TestBit(TFile::kWriteError)) throw std::runtime_error(_path + ": write error");
    _file->Close();
  }

 private:
  std::string _path;
  std::unique_ptr<TFile> _file;
  TTree* _tree = nullptr;
  Data* _current = nullptr;
  bool _member_wise = false;
};

Tally Read(const std::string& input) {
  Tally tally;
  SpillTreeReader reader(input);
  for (long entry = 0, entries = reader.Entries(); entry < entries; ++entry) {
    const double started = CpuSeconds();
    const Data& data = reader.Read(entry, input);
    tally.read_seconds += CpuSeconds() - started;
    tally.Count(data);
  }
  return tally;
}

Tally Copy(const std::string& input, const std::string& output,
           int compression = VORN::engine::kRootCompression) {
  Tally tally;
  SpillTreeReader reader(input);
  SpillTreeWriter writer(output, compression);
  for (long entry = 0, entries = reader.Entries(); entry < entries; ++entry) {
    double started = CpuSeconds();
    const Data& data = reader.Read(entry, input);
    tally.read_seconds += CpuSeconds() - started;
    tally.Count(data);
    started = CpuSeconds();
    writer.Write(data);
    tally.write_seconds += CpuSeconds() - started;
  }
  const double started = CpuSeconds();
  writer.Close();
  tally.write_seconds += CpuSeconds() - started;
  return tally;
}

Tally Write(const std::string& source, const std::string& output, int compression) {
  if (EndsWith(source, ".root")) {
    // Reading the source is not the part measured here.
    Tally tally = Copy(source, output, compression);
    tally.read_seconds = 0.0;
    return tally;
  }
  Tally tally;
  std::ifstream lines(source);
  if (!lines) throw std::runtime_error(source + ": cannot open it");
  SpillTreeWriter writer(output, compression);
  std::string line;
  long number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::unique_ptr<Data> data;
    try {
      data.reset(VORN::DataFromJsonText(line));
    } catch (const std::exception& error) {
      throw std::runtime_error(source + ":" + std::to_string(number) + ": " + error.what());
    }
    tally.Count(*data);
    const double started = CpuSeconds();
    writer.Write(*data);
    tally.write_seconds += CpuSeconds() - started;
  }
  const double started = CpuSeconds();
  writer.Close();
  tally.write_seconds += CpuSeconds() - started;
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: RootSpillBaseline read IN.root | write SOURCE OUT.root [COMPRESSION] | copy IN.root "
      "OUT.root";
  if (argc < 3) {
    std::cerr << usage << std::endl;
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "read" && argc == 3) {
      Read(argv[2]).Print();
    } else if (mode == "write" && (argc == 4 || argc == 5)) {
      Write(argv[2], argv[3], argc == 5 ? std::stoi(argv[4]) : VORN::engine::kRootCompression)
          .Print();
    } else if (mode == "copy" && argc == 4) {
      Copy(argv[2], argv[3]).Print();
    } else {
      std::cerr << usage << std::endl;
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "RootSpillBaseline: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
