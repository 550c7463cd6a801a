// Cut-flow and histogram counts from spill tables.
#include "engine/CutCounts.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace VORN::engine;

namespace {

// A table of `rows` x names, each cell "j" (judged and failed), "p" (passed) or "-".
SpillTable Table(CutNames& names, const std::vector<std::string>& columns,
                 const std::vector<std::string>& rows, const std::vector<std::vector<float>>& values = {}) {
  SpillTable table;
  table.selected = true;
  for (const std::string& name : columns) names.Column(name);
  table.width = names.Size();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    table.event_numbers.push_back(static_cast<int>(row));
    for (std::size_t column = 0; column < table.width; ++column) {
      const char cell = column < rows[row].size() ? rows[row][column] : '-';
      table.judged.push_back(cell != '-');
      table.passed.push_back(cell == 'p');
      table.values.push_back(values.empty() ? 0.f : values[row][column]);
    }
  }
  return table;
}

}  // namespace

TEST(CutCountsTest, FlowCountsJudgedPassedCumulativeAndNMinus1) {
  CutNames names;
  CutFlowCounts flow({"A", "B", "Missing"});
  // Missing is never judged: every event fails it, so N-1 of the others is zero and
  // N-1 of Missing counts the events passing A and B.
  const SpillTable table = Table(names, {"A", "B", "C"}, {"ppp", "pj-", "jpp", "pp-", "-p-"});
  flow.Add(table, names);
  EXPECT_EQ(flow.events, 5);
  EXPECT_EQ(flow.counted_names, 3u);
  EXPECT_EQ(flow.judged, (std::vector<std::int64_t>{4, 5, 2}));
  EXPECT_EQ(flow.passed, (std::vector<std::int64_t>{3, 4, 2}));
  EXPECT_EQ(flow.cumulative, (std::vector<std::int64_t>{3, 2, 0}));
  EXPECT_EQ(flow.n_minus_1, (std::vector<std::int64_t>{0, 0, 2}));

  CutFlowCounts listed({"A", "B"});
  listed.Add(table, names);
  EXPECT_EQ(listed.cumulative, (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(listed.n_minus_1, (std::vector<std::int64_t>{4, 3}));  // B passes in 4 rows, A in 3
}

TEST(CutCountsTest, HistogramBinsAreHalfOpenButTheLastAndSkipNonFiniteValues) {
  HistogramCounts histogram;
  histogram.edges = {0., 1., 2., 4.};
  for (auto& bins : histogram.counts) bins.assign(3, 0);
  for (double x : {0., 0.5, 1., 3.9, 4., -0.1, 4.1, std::nan(""),
                   std::numeric_limits<double>::infinity()}) {
    histogram.Fill(HistogramCounts::kAll, x);
  }
  EXPECT_EQ(histogram.counts[HistogramCounts::kAll], (std::vector<std::int64_t>{2, 1, 2}));
  EXPECT_EQ(histogram.underflow[HistogramCounts::kAll], 1);
  EXPECT_EQ(histogram.overflow[HistogramCounts::kAll], 1);
}

TEST(CutCountsTest, HistogramsFillEveryJudgedEventTheNMinus1AndTheMomentumLoss) {
  CutNames names;
  HistogramCounts value;
  value.cut = "A";
  value.edges = {0., 10., 20.};
  HistogramCounts loss;
  loss.cut = "Mom_loss_cut";
  loss.momentum_loss = true;
  loss.all_cuts = true;
  loss.edges = {-100., 0., 100.};
  CutHistogramCounts histograms({value, loss}, {"A", "TKU_mom_cut"});
  const SpillTable table =
      Table(names, {"A", "TKU_mom_cut", "Mom_loss_cut"}, {"ppp", "jpj", "pjp", "pp-"},
            {{5.f, 140.f, 1.5f}, {15.f, 140.f, 0.f}, {5.f, 100.f, 1.f}, {25.f, 0.f, 0.f}});
  histograms.Add(table, names);
  const HistogramCounts& a = histograms.Histograms()[0];
  EXPECT_TRUE(a.touched);
  EXPECT_EQ(a.counts[HistogramCounts::kAll], (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(a.overflow[HistogramCounts::kAll], 1);
  // N-1 of A: TKU_mom_cut passes in rows 0, 1 and 3.
  EXPECT_EQ(a.counts[HistogramCounts::kNMinus1], (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(a.overflow[HistogramCounts::kNMinus1], 1);
  const HistogramCounts& m = histograms.Histograms()[1];
  // Row 1 has no valid time of flight (value 0); rows 0 and 2 give 1.5 m - 140 and m - 100.
  EXPECT_EQ(m.counts[HistogramCounts::kAll], (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(m.counts[HistogramCounts::kAllCuts], (std::vector<std::int64_t>{0, 1}));
}
