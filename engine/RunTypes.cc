/*
 * Joins the tables of successive spills into one block of rows, which Clear empties.
 */
#include "engine/RunTypes.hh"

namespace VORN {
namespace engine {

// Rows are laid end to end, so tables joined between two Clears must share one width; it is
// overwritten, not compared.
void TableBlock::Append(const SpillTable& table) {
  width = table.width;
  rows += table.Rows();
  judged.insert(judged.end(), table.judged.begin(), table.judged.end());
  passed.insert(passed.end(), table.passed.begin(), table.passed.end());
  values.insert(values.end(), table.values.begin(), table.values.end());
  measured.insert(measured.end(), table.measured.begin(), table.measured.end());
  mom_loss.insert(mom_loss.end(), table.mom_loss.begin(), table.mom_loss.end());
}

void TableBlock::Clear() {
  rows = 0;
  judged.clear();
  passed.clear();
  values.clear();
  measured.clear();
  mom_loss.clear();
}

}  // namespace engine
}  // namespace VORN
