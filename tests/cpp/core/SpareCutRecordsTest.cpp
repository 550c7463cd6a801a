// The store of records of deleted cut lists: which records it keeps and which it
// deletes, the order it gives them back in, its bound, its use from many threads at
// once, and, under AddressSanitizer, that a kept record cannot be used unnoticed.

#include "core/DataStructure/detail/SpareCutRecords.hh"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DataStructure/ReconEvent.hh"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace VORN {
namespace {

using detail::SpareCutRecords;

// A record of a class of its own, which counts its deletions.
class CountedRecord : public ReconCutDataBase {
 public:
  explicit CountedRecord(int* deleted) : ReconCutDataBase("derived", "derived", true, 1.f),
                                         deleted(deleted) {}
  ~CountedRecord() override { ++*deleted; }

 private:
  int* deleted;
};

// Empties the store, which the whole process shares, so that a test starts from none.
void DrainStore() {
  std::vector<ReconCutDataBase*> taken;
  SpareCutRecords::Take(SpareCutRecords::kMostKept, taken);
  for (ReconCutDataBase* record : taken) delete record;
}

class SpareCutRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { DrainStore(); }
  void TearDown() override { DrainStore(); }
};

ReconCutDataBase* Record(const std::string& name, std::size_t description_length = 30) {
  return new ReconCutDataBase(name, std::string(description_length, 'd'), true, 1.f);
}

TEST_F(SpareCutRecordsTest, AThreadThatBypassesTheStoreNeitherKeepsNorTakes) {
  std::vector<ReconCutDataBase*> kept_here = {Record("here")};
  SpareCutRecords::Recycle(kept_here);
  ASSERT_EQ(SpareCutRecords::Kept(), 1u);
  std::size_t taken_there = 0;
  std::thread([&] {
    SpareCutRecords::BypassOnThisThread();
    std::vector<ReconCutDataBase*> cuts = {Record("there"), Record("there")};
    SpareCutRecords::Recycle(cuts);
    EXPECT_TRUE(cuts.empty());
    std::vector<ReconCutDataBase*> taken;
    SpareCutRecords::Take(4, taken);
    taken_there = taken.size();
    std::vector<ReconCutDataBase*> given = {Record("given")};
    SpareCutRecords::GiveBack(given);
  }).join();
  EXPECT_EQ(taken_there, 0u);
  // Only the record kept on this thread is there, and this thread still takes it.
  EXPECT_EQ(SpareCutRecords::Kept(), 1u);
  std::vector<ReconCutDataBase*> taken;
  SpareCutRecords::Take(4, taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->GetCutName(), "here");
  delete taken[0];
}

TEST_F(SpareCutRecordsTest, KeepsPlainRecordsWithShortTextsAndDeletesTheRest) {
  int derived_deleted = 0;
  std::vector<ReconCutDataBase*> cuts = {
      Record("kept"),
      new CountedRecord(&derived_deleted),
      nullptr,
      Record("a name too long to be held in place"),
      Record("long text", SpareCutRecords::kLongestKeptText + 1),
      Record("short text", 3),
      Record("kept too", SpareCutRecords::kLongestKeptText)};
  SpareCutRecords::Recycle(cuts);
  EXPECT_TRUE(cuts.empty());
  EXPECT_EQ(derived_deleted, 1);
  EXPECT_EQ(SpareCutRecords::Kept(), 3u);
}

TEST_F(SpareCutRecordsTest, RecordsComeBackInTheOrderTheirListHeldThem) {
  std::vector<ReconCutDataBase*> first = {Record("a"), Record("b")};
  std::vector<ReconCutDataBase*> second = {Record("c"), Record("d"), Record("e")};
  SpareCutRecords::Recycle(first);
  SpareCutRecords::Recycle(second);

  // The last list deleted comes first; the last of `taken` is the first to fill.
  std::vector<ReconCutDataBase*> taken;
  SpareCutRecords::Take(4, taken);
  std::vector<std::string> names;
  for (auto record = taken.rbegin(); record != taken.rend(); ++record) {
    names.push_back((*record)->GetCutName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "e", "a"}));
  EXPECT_EQ(SpareCutRecords::Kept(), 1u);

  // Given back unfilled, they come out in the same order again.
  SpareCutRecords::GiveBack(taken);
  EXPECT_TRUE(taken.empty());
  SpareCutRecords::Take(2, taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1]->GetCutName(), "c");
  EXPECT_EQ(taken[0]->GetCutName(), "d");
  for (ReconCutDataBase* record : taken) delete record;
}

TEST_F(SpareCutRecordsTest, KeepsAtMostItsBoundAndDeletesWhatIsBeyond) {
  std::vector<ReconCutDataBase*> cuts;
  for (std::size_t i = 0; i < SpareCutRecords::kMostKept + 5; ++i) cuts.push_back(Record("r"));
  SpareCutRecords::Recycle(cuts);
  EXPECT_EQ(SpareCutRecords::Kept(), SpareCutRecords::kMostKept);

  std::vector<ReconCutDataBase*> more = {Record("r")};
  SpareCutRecords::GiveBack(more);
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(SpareCutRecords::Kept(), SpareCutRecords::kMostKept);
}

TEST_F(SpareCutRecordsTest, ListsDeletedOnSomeThreadsAreFilledOnOthers) {
  // Half the threads delete events with full cut lists, the others take records and
  // fill and delete them, all at once: every record is owned once and deleted once,
  // which AddressSanitizer and LeakSanitizer check.
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; ++round) {
        if (t % 2 == 0) {
          ReconEvent event;
          auto* cuts = new ReconCutArray();
          for (int i = 0; i < 12; ++i) cuts->push_back(Record("r" + std::to_string(i)));
          event.SetCutsList(cuts);
        } else {
          std::vector<ReconCutDataBase*> taken;
          SpareCutRecords::Take(12, taken);
          for (ReconCutDataBase* record : taken) {
            record->Assign("filled", "a description longer than in place", false, 2.f);
          }
          if (round % 2 == 0) {
            SpareCutRecords::Recycle(taken);
          } else {
            for (ReconCutDataBase* record : taken) delete record;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(SpareCutRecords::Kept(), SpareCutRecords::kMostKept);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(SpareCutRecordsTest, AKeptRecordAndItsDescriptionAreOutOfBoundsUntilTaken) {
  ReconCutDataBase* record = Record("kept", 40);
  const char* description = record->GetCutDescription().data();
  std::vector<ReconCutDataBase*> cuts = {record};
  SpareCutRecords::Recycle(cuts);
  EXPECT_TRUE(__asan_address_is_poisoned(record));
  EXPECT_TRUE(__asan_address_is_poisoned(description));

  std::vector<ReconCutDataBase*> taken;
  SpareCutRecords::Take(1, taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], record);
  EXPECT_FALSE(__asan_address_is_poisoned(record));
  EXPECT_FALSE(__asan_address_is_poisoned(description));
  delete taken[0];
}
#endif

}  // namespace
}  // namespace VORN
