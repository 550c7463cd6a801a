// Cut-flow counts from spill tables.
#include "engine/CutCounts.hh"

#include <gtest/gtest.h>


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
