/*
 * Accumulates cut-flow totals over the tables of many spills. Add first counts judged and passed
 * events per column, then uses ListedPasses to reduce each row to pass flags and a failure count
 * for the listed cuts, from which the cumulative and N-1 counts follow without testing the cuts
 * again.
 */
#include "engine/CutCounts.hh"

#include <algorithm>

namespace VORN {
namespace engine {

namespace {

// Per row, whether it passed each listed cut, and how many listed cuts it failed.
void ListedPasses(const SpillTable& table, const CutNames& names,
                  const std::vector<std::string>& listed, std::vector<std::uint8_t>& passes,
                  std::vector<int>& failures) {
  const std::size_t rows = table.Rows();
  const std::size_t width = table.width;
  passes.assign(rows * listed.size(), 0);
  failures.assign(rows, 0);
  for (std::size_t position = 0; position < listed.size(); ++position) {
    const long column = names.Find(listed[position]);
    for (std::size_t row = 0; row < rows; ++row) {
      bool pass = false;
      // A listed cut without a column in this table fails in every row.
      if (column >= 0 && static_cast<std::size_t>(column) < width) {
        const std::size_t cell = row * width + static_cast<std::size_t>(column);
        pass = table.judged[cell] && table.passed[cell];
      }
      passes[row * listed.size() + position] = pass;
      if (!pass) ++failures[row];
    }
  }
}

}  // namespace

// The sizes are read before the list is moved from, which holds because _good_particle is declared
// after both vectors.
CutFlowCounts::CutFlowCounts(std::vector<std::string> good_particle)
    : cumulative(good_particle.size(), 0),
      n_minus_1(good_particle.size(), 0),
      _good_particle(std::move(good_particle)) {}

void CutFlowCounts::Add(const SpillTable& table, const CutNames& names) {
  const std::size_t rows = table.Rows();
  const std::size_t width = table.width;
  events += static_cast<std::int64_t>(rows);
  // Tables may differ in width: totals grow for a wider one and keep their columns for a narrower
  // one.
  if (judged.size() < width) {
    judged.resize(width, 0);
    passed.resize(width, 0);
  }
  counted_names = std::max(counted_names, width);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      const std::size_t cell = row * width + column;
      if (!table.judged[cell]) continue;
      ++judged[column];
      if (table.passed[cell]) ++passed[column];
    }
  }
  if (_good_particle.empty() || rows == 0) return;
  std::vector<std::uint8_t> passes;
  std::vector<int> failures;
  ListedPasses(table, names, _good_particle, passes, failures);
  const std::size_t listed = _good_particle.size();
  for (std::size_t row = 0; row < rows; ++row) {
    bool through = true;
    for (std::size_t position = 0; position < listed; ++position) {
      const bool pass = passes[row * listed + position];
      through = through && pass;
      if (through) ++cumulative[position];
      // Failures other than this cut's own must be zero. If only the second of three cuts fails,
      // failures is 1: the second gets 1 - 1 = 0 and is counted, the others keep 1. The cumulative
      // count then rises for the first cut alone.
      if (failures[row] - (pass ? 0 : 1) == 0) ++n_minus_1[position];
    }
  }
}

}  // namespace engine
}  // namespace VORN
