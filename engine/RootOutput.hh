#ifndef VORN_ENGINE_ROOTOUTPUT_HH
#define VORN_ENGINE_ROOTOUTPUT_HH

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DataStructure/Data.hh"
#include "engine/CutMeaning.hh"
#include "engine/RootNames.hh"
#include "engine/SpillTable.hh"

class TFile;
class TMemFile;
class TTree;

namespace VORN {
namespace engine {

class CutTreeRows;
class RootOutputPart;

/// The object a spills tree's branch streams: one of its own between spills, and the
/// spill itself while it is filled, so that no spill is copied to be written.
class SpillBranchObject {
 public:
  SpillBranchObject();
  ~SpillBranchObject();
  SpillBranchObject(const SpillBranchObject&) = delete;
  SpillBranchObject& operator=(const SpillBranchObject&) = delete;

  /// The address the branch reads the object from.
  Data** Address() { return &_object; }
  /// Fills `tree` with `data`; false when ROOT could not.
  bool Fill(TTree& tree, const Data& data);

 private:
  std::unique_ptr<Data> _own;
  Data* _object = nullptr;
};

/// Writes processed spills to a ROOT file: the tree "spills" (branch "data" of
/// VORN::Data, collections streamed object-wise so that uproot reads them as well as
/// ROOT does) and the flat tree "cut_results", one entry per event of a counted spill.
/// Objects about the run are added by the caller once the file is closed.
class RootOutput {
 public:
  /// Whether the file holds the flat tree: a file of spills not yet judged (what the
  /// simulator writes) has none.
  enum class CutTree { kWritten, kLeftOut };

  /// Creates (truncates) `path`, compressed with ROOT's `compression` setting
  /// (100 x algorithm + level, as TFile takes it); `display` is the name errors give.
  /// The flat tree has the branches of CutTreeBranches(cut_names), each titled with
  /// its meaning. WriteError when the file cannot be created, std::invalid_argument
  /// when two names give one branch name.
  RootOutput(const std::string& path, const std::string& display,
             const std::vector<std::string>& cut_names, int compression = kRootCompression,
             CutTree cut_tree = CutTree::kWritten);
  ~RootOutput();
  RootOutput(const RootOutput&) = delete;
  RootOutput& operator=(const RootOutput&) = delete;

  /// Writes the spill of `data`; `table` (in the columns of `names`), for a spill whose
  /// events count, fills the flat tree (if the file has one). WriteError when ROOT
  /// cannot write.
  void Write(const Data& data, const SpillTable* table, const CutNames& names);
  /// Appends the entries of `part`, made for this output, to the trees: their baskets
  /// are copied as the part compressed them. The part is left as it was (Clear
  /// empties it). WriteError when ROOT cannot write.
  void Append(RootOutputPart& part);
  /// Writes the trees and closes the file. WriteError when that fails.
  void Close();

 private:
  friend class RootOutputPart;

  void Check();
  [[noreturn]] void Fail(const std::string& what);
  void Restore();

  std::string _display;
  int _compression;
  SpillBranchObject _spill_object;  // read by _spills: destroyed after _file
  std::unique_ptr<TFile> _file;
  TTree* _spills = nullptr;  // owned by _file
  std::vector<std::string> _cut_names;
  std::vector<CutBranch> _branches;
  std::unique_ptr<CutTreeRows> _cuts;  // null when the flat tree is left out
  bool _member_wise = false;
  bool _restore = false;
};

/// A share of a ROOT output written on several threads: entries of its spills tree or
/// of its flat tree, in trees of the output's layout in a file in memory, streamed and
/// compressed on the thread that fills the part, for RootOutput::Append to copy into
/// the output's file as they are. A part is filled, sealed, appended, cleared and filled
/// again; one thread at a time uses it, and only while its output is open.
class RootOutputPart {
 public:
  /// Which of the output's trees the part holds.
  enum class Tree { kSpills, kCuts };

  /// An empty part of `output` holding `tree`.
  RootOutputPart(const RootOutput& output, Tree tree);
  ~RootOutputPart();
  RootOutputPart(const RootOutputPart&) = delete;
  RootOutputPart& operator=(const RootOutputPart&) = delete;

  /// For a part of the spills tree: streams the spill of `data` into it. WriteError
  /// when ROOT cannot.
  void Write(const Data& data);
  /// For a part of the flat tree: its rows for `table`, a spill whose events count, in
  /// the columns of `names`. WriteError when ROOT cannot.
  void Write(const SpillTable& table, const CutNames& names);
  /// Compresses what ROOT has not compressed yet, so that Append only copies bytes.
  /// WriteError when ROOT cannot.
  void Seal();
  /// Empties the part for more entries.
  void Clear();
  /// The entries written since the part was made or cleared.
  std::int64_t Entries() const;

 private:
  friend class RootOutput;

  [[noreturn]] void Fail(const std::string& what) const;

  std::string _display;
  // For a part of the spills tree; read by its tree: destroyed after _file.
  std::unique_ptr<SpillBranchObject> _spill_object;
  std::unique_ptr<TMemFile> _file;
  TTree* _tree = nullptr;    // owned by _file
  Tree _kind;
  std::unique_ptr<CutTreeRows> _cuts;
};

/// A TH1D to store: its name, title, axis, and contents with the flow bins (bins + 2).
struct HistogramObject {
  std::string name;
  std::string title;
  int bins = 0;
  double low = 0., high = 0.;
  std::vector<double> contents;
};

/// The objects about a run that a ROOT output carries beside its trees.
struct RunObjects {
  std::vector<std::pair<std::string, std::string>> strings;  ///< name, text: TObjStrings
  bool with_histograms = false;
  std::string directory;        ///< of the histograms
  std::string directory_title;
  std::vector<HistogramObject> histograms;  ///< entries: the sum of the contents
  std::string bookkeeping_name;  ///< a TObjString in the directory
  std::string bookkeeping;
};

/// Adds `objects` to the closed ROOT file `path` (`display` in errors). WriteError
/// when the file cannot be opened or written.
void AddRunObjects(const std::string& path, const std::string& display, const RunObjects& objects);

/// Merges the ROOT files `parts`, written by runs over consecutive spills, into
/// `path` (`display` in errors), in order and with the first part's compression;
/// baskets are copied as they are. WriteError when a part cannot be read or the
/// output cannot be written.
void MergeRootParts(const std::vector<std::string>& parts, const std::string& path,
                    const std::string& display);

}  // namespace engine
}  // namespace VORN

#endif
