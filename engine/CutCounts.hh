#ifndef VORN_ENGINE_CUTCOUNTS_HH
#define VORN_ENGINE_CUTCOUNTS_HH

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SpillTable.hh"

namespace VORN {
namespace engine {

/// Exact cut-flow counts: per cut name the events judged and passed; for the names of
/// the "good_particle" list, in its order, the cumulative count (passing every listed
/// cut up to this one) and the N-1 count (passing every other listed cut). An event
/// without a result of a listed cut fails it.
class CutFlowCounts {
 public:
  explicit CutFlowCounts(std::vector<std::string> good_particle);

  /// Counts the rows of a counted spill's table; `names` are the run's columns.
  void Add(const SpillTable& table, const CutNames& names);

  std::int64_t events = 0;
  std::size_t counted_names = 0;       ///< the run's first names that the flow holds
  std::vector<std::int64_t> judged;    ///< per name
  std::vector<std::int64_t> passed;    ///< per name
  std::vector<std::int64_t> cumulative;  ///< per listed name
  std::vector<std::int64_t> n_minus_1;   ///< per listed name
  const std::vector<std::string>& GoodParticle() const { return _good_particle; }

 private:
  std::vector<std::string> _good_particle;
};

/// One histogram of a cut's tested value, and the selections it is filled for: every
/// judged event, the events passing every other listed cut (N-1) and, optionally, the
/// events passing every listed cut. The momentum-loss plot shows the loss that the
/// cut's value implies, beta*gamma * m_mu - p(TKU), for events with a valid time of
/// flight. Bins are [edges[i], edges[i+1]), the last one closed; non-finite values
/// are left out, values beyond the edges counted as under- and overflow.
struct HistogramCounts {
  enum Selection { kAll = 0, kNMinus1 = 1, kAllCuts = 2 };
  std::string cut;
  bool momentum_loss = false;
  bool all_cuts = false;
  std::vector<double> edges;
  std::array<std::vector<std::int64_t>, 3> counts;
  std::array<std::int64_t, 3> underflow{};
  std::array<std::int64_t, 3> overflow{};
  bool touched = false;  ///< a counted spill with events had the cut's results


  void Fill(int selection, double value);
};

/// The histograms of a run, filled from the tables of counted spills.
class CutHistogramCounts {
 public:
  CutHistogramCounts(std::vector<HistogramCounts> histograms,
                     std::vector<std::string> good_particle);
  void Add(const SpillTable& table, const CutNames& names);
  const std::vector<HistogramCounts>& Histograms() const { return _histograms; }

 private:
  std::vector<HistogramCounts> _histograms;
  std::vector<std::string> _good_particle;
};

}  // namespace engine
}  // namespace VORN

#endif
