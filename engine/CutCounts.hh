#ifndef VORN_ENGINE_CUTCOUNTS_HH
#define VORN_ENGINE_CUTCOUNTS_HH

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

}  // namespace engine
}  // namespace VORN

#endif
