#include "engine/CutCounts.hh"

#include <algorithm>
#include <cmath>

namespace VORN {
namespace engine {

namespace {

// The muon mass in MeV/c^2 as the tracker cuts use it.
constexpr double kMuonMass = 105.6583715;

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

CutFlowCounts::CutFlowCounts(std::vector<std::string> good_particle)
    : cumulative(good_particle.size(), 0),
      n_minus_1(good_particle.size(), 0),
      _good_particle(std::move(good_particle)) {}

void CutFlowCounts::Add(const SpillTable& table, const CutNames& names) {
  const std::size_t rows = table.Rows();
  const std::size_t width = table.width;
  events += static_cast<std::int64_t>(rows);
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
      if (failures[row] - (pass ? 0 : 1) == 0) ++n_minus_1[position];
    }
  }
}

void HistogramCounts::Fill(int selection, double value) {
  if (!std::isfinite(value)) return;
  if (value < edges.front()) {
    ++underflow[selection];
    return;
  }
  if (value > edges.back()) {
    ++overflow[selection];
    return;
  }
  std::vector<std::int64_t>& bins = counts[selection];
  if (bins.empty()) bins.assign(edges.size() - 1, 0);
  std::size_t bin = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), value) -
                                             edges.begin());
  bin = bin == 0 ? 0 : bin - 1;
  if (bin >= bins.size()) bin = bins.size() - 1;  // the last edge closes the last bin
  ++bins[bin];
}

CutHistogramCounts::CutHistogramCounts(std::vector<HistogramCounts> histograms,
                                       std::vector<std::string> good_particle)
    : _histograms(std::move(histograms)), _good_particle(std::move(good_particle)) {
  for (HistogramCounts& histogram : _histograms) {
    for (auto& bins : histogram.counts) bins.assign(histogram.edges.size() - 1, 0);
  }
}

void CutHistogramCounts::Add(const SpillTable& table, const CutNames& names) {
  const std::size_t rows = table.Rows();
  if (rows == 0) return;
  const std::size_t width = table.width;
  std::vector<std::uint8_t> passes;
  std::vector<int> failures;
  ListedPasses(table, names, _good_particle, passes, failures);
  const std::size_t listed = _good_particle.size();
  const long tku = names.Find("TKU_mom_cut");
  for (HistogramCounts& histogram : _histograms) {
    const long column = names.Find(histogram.cut);
    if (column < 0 || static_cast<std::size_t>(column) >= width) continue;
    if (histogram.momentum_loss && (tku < 0 || static_cast<std::size_t>(tku) >= width)) continue;
    histogram.touched = true;
    const auto position = std::find(_good_particle.begin(), _good_particle.end(), histogram.cut);
    const bool is_listed = position != _good_particle.end();
    const std::size_t index = static_cast<std::size_t>(position - _good_particle.begin());
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t cell = row * width + static_cast<std::size_t>(column);
      if (!table.judged[cell]) continue;
      double x = static_cast<double>(table.values[cell]);
      if (histogram.momentum_loss) {
        const std::size_t tku_cell = row * width + static_cast<std::size_t>(tku);
        // A zero beta*gamma means no valid time of flight: there is no loss to show.
        if (!table.judged[tku_cell] || !(x > 0.0)) continue;
        x = x * kMuonMass - static_cast<double>(table.values[tku_cell]);
      }
      histogram.Fill(HistogramCounts::kAll, x);
      const int others_failed =
          failures[row] - (is_listed && !passes[row * listed + index] ? 1 : 0);
      if (others_failed == 0) histogram.Fill(HistogramCounts::kNMinus1, x);
      if (histogram.all_cuts && failures[row] == 0) histogram.Fill(HistogramCounts::kAllCuts, x);
    }
  }
}

}  // namespace engine
}  // namespace VORN
