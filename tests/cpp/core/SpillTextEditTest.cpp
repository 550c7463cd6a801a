// Editing a spill document to hold a processed spill's results: the text stays byte
// for byte but for the events' cuts and the spill's errors that changed, and a text
// that DataToJsonText wrote gives what DataToJsonText writes for the processed spill.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SpillBuilders.hh"
#include "core/IO/SpillText.hh"
#include "core/IO/SpillTextEdit.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace coretest {
namespace {

using Change = std::function<void(Spill&)>;

// A record as the module appends it.
void AddCut(ReconEvent& event, const std::string& name, bool passed, float value) {
  // An event without a cut list gets one here, so the edit then has to add a "cuts" member the
  // text lacked. The description is derived from the name: "TOF0" gives "TOF0>0", which kRecord
  // below spells out, so the two must change together.
  if (event.GetCutsList() == nullptr) event.SetCutsList(new ReconCutArray());
  event.GetCutsList()->push_back(new ReconCutDataBase(name, name + ">0", passed, value));
}

// Null events are skipped because a text may hold `null` among its events, and one of the spills
// below does too. An event that already has records keeps them and gets one more at the end.
void JudgeEvents(Spill& spill) {
  for (ReconEvent* event : *spill.GetReconEvents()) {
    if (event != nullptr) AddCut(*event, "TOF0", true, 1.f);
  }
}

// Works on a copy of the map and sets it back. The message is appended, so one already recorded
// under the same source stays, as in the sample spill. Its quotation marks make the edit escape
// what it writes: the expected texts hold \"wrong\".
void AddError(Spill& spill) {
  ErrorsMap errors = spill.GetErrors();
  errors["MapCppReconCuts"].push_back("went \"wrong\"");
  spill.SetErrors(errors);
}

// `text` read, changed by `change` and written into `text` again; "(whole)" when the
// edit is refused. With `valid_json`, the edit is told that the text is valid JSON, as
// the reader tells it of a text that simdjson took.
std::string Edited(const std::string& text, const Change& change, bool valid_json = false) {
  std::unique_ptr<Data> data(DataFromJsonText(text));
  // Must be taken before `change` runs: the edit gets the results the text held from here and the
  // new ones from `data`.
  SpillResultsText before = ResultsTextOf(*data->GetSpill());
  before.valid_json = valid_json;
  change(*data->GetSpill());
  // The output starts out non-empty so that a call which overwrote it instead of appending would
  // be noticed. The five characters are cut off again before the result is returned.
  std::string out = "kept:";
  if (!AppendEditedSpillText(text, before, *data, out)) return "(whole)";
  EXPECT_EQ(out.rfind("kept:", 0), 0u);
  return out.substr(5);
}

// Doc joins these pieces: kHead ends with a comma and kTail has none, because kTail closes the
// object.
const char kHead[] = R"("daq_data":{"trigger_count":1},"daq_event_type":"physics_event",)";
const char kTail[] = R"("run_number":1,"spill_number":2)";
// The record that AddCut(event, "TOF0", true, 1.f) makes, as the writer spells it: members sorted
// by name, no white space, and 1.0 rather than 1. The comparisons are byte for byte, so each of
// these matters.
const char kRecord[] = R"([{"description":"TOF0>0","name":"TOF0","passed":true,"value":1.0}])";

// `more` is either empty or whole members with a comma after each. It lands between
// "daq_event_type" and "recon_events", which is also where "errors" belongs in name order, so the
// same argument can state where the edit is expected to add errors.
std::string Doc(const std::string& events, const std::string& more = "") {
  return std::string("{") + kHead + more + R"("recon_events":)" + events + "," + kTail + "}";
}

// Each change is applied twice to what the same text holds: once inside Edited, and once to a Data
// that is then written whole. The two texts must be equal, so no expected text is spelt out here.
TEST(SpillTextEditTest, TextsOfTheWriterGiveWhatTheWriterWrites) {
  const std::vector<Change> changes = {
      [](Spill&) {}, JudgeEvents, AddError,
      [](Spill& spill) {
        JudgeEvents(spill);
        AddError(spill);
      },
      [](Spill& spill) {  // the records of an earlier run replaced, as the run does
        for (ReconEvent* event : *spill.GetReconEvents()) {
          // Events without a list are passed over, since AddCut would give them one. In the sample
          // spill this leaves event 0, with three records, and event 2, whose list is empty; both
          // end up with the single new record.
          if (event == nullptr || event->GetCutsList() == nullptr) continue;
          // The list holds plain pointers, so the records are deleted by hand before the list is
          // emptied.
          for (ReconCutDataBase* cut : *event->GetCutsList()) delete cut;
          event->GetCutsList()->clear();
          AddCut(*event, "good_particle", false, 0.5f);
        }
      },
  };
  std::vector<std::unique_ptr<Data>> spills;
  spills.push_back(MakeSampleData());
  {
    // The counterpart of the sample spill: no event has a cut list, so JudgeEvents must add the
    // member everywhere, and the last event is null.
    std::unique_ptr<Data> bare = MakeSampleData();
    // Dereferences every event without a check, so it has to run before the null event is
    // appended.
    for (ReconEvent* event : *bare->GetSpill()->GetReconEvents()) event->SetCutsList(nullptr);
    bare->GetSpill()->GetReconEvents()->push_back(nullptr);
    // "MapCppReconCuts" sorts between these two sources, so AddError puts its entry in the middle
    // of the errors rather than at an end. The second name is not ASCII, which tests how names are
    // written.
    bare->GetSpill()->SetErrors({{"A", {"one"}}, {"Z\u00e9", {"two", "three"}}});
    spills.push_back(std::move(bare));
  }
  for (const auto& data : spills) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string text = DataToJsonText(*data);
      // Read back from the text rather than taken from `data`, so that both sides of the
      // comparison start from the same values.
      std::unique_ptr<Data> after(DataFromJsonText(text));
      changes[i](*after->GetSpill());
      EXPECT_EQ(Edited(text, changes[i]), DataToJsonText(*after));
    }
  }
}

// One text, the change made to the spill read from it, and the exact text that must result.
struct EditCase {
  const char* what;
  std::string text;
  Change change;
  std::string expected;  // "(whole)" when the spill must be written whole
};

TEST(SpillTextEditTest, OtherTextsKeepEverythingButTheResults) {
  // The member without a comma; each case places the comma itself, after the member when it goes
  // before another one.
  const std::string cuts = std::string(R"("cuts":)") + kRecord;
  const std::vector<EditCase> cases = {
      {"members the model does not hold, in another order, other numbers",
       R"({"x":[1.0,1e2,-0],"recon_events":[{"event_number":0.0,"tof_event":{"tof0":[]},)"
       R"("calo":{"e":1E1}}],"run_number":1,"spill_number":2,"daq_event_type":"physics_event",)"
       R"("daq_data":{"trigger_count":1,"t":"\u00e9\""}})",
       JudgeEvents,
       R"({"x":[1.0,1e2,-0],"recon_events":[{)" + cuts +
           R"(,"event_number":0.0,"tof_event":{"tof0":[]},"calo":{"e":1E1}}],"run_number":1,)"
           R"("spill_number":2,)"
           R"("daq_event_type":"physics_event","daq_data":{"trigger_count":1,"t":"\u00e9\""}})"},
      {"a new member goes before the first member whose name sorts after it",
       Doc(R"([{"a":1,"z":2,"event_number":0},{"event_number":1}])"), JudgeEvents,
       Doc(R"([{"a":1,)" + cuts + R"(,"z":2,"event_number":0},{)" + cuts +
             R"(,"event_number":1}])")},
      {"white space stays; the value of cuts is replaced where it is",
       std::string("{") + kHead + R"("recon_events" : [ { "event_number" : 0 , "cuts" : [ ] } ,)"
           R"( null ] ,)" + kTail + "}",
       JudgeEvents,
       std::string("{") + kHead + R"("recon_events" : [ { "event_number" : 0 , "cuts" : )" +
           kRecord + R"( } , null ] ,)" + kTail + "}"},
      {"cuts: null is replaced too",
       Doc(R"([{"cuts":null,"event_number":0}])"), JudgeEvents,
       Doc(std::string(R"([{"cuts":)") + kRecord + R"(,"event_number":0}])")},
      {"earlier duplicates of cuts go; the last one is replaced",
       Doc(R"([{"cuts":[1],"event_number":0,"cuts":{"x":2},"z":3,"cuts":[]}])"), JudgeEvents,
       Doc(std::string(R"([{"event_number":0,"z":3,"cuts":)") + kRecord + "}]")},
      {"an escaped name is the name it stands for",
       Doc(R"([{"\u0063uts":[],"event_number":0}])"), JudgeEvents,
       Doc(std::string(R"([{"\u0063uts":)") + kRecord + R"(,"event_number":0}])")},
      {"an unchanged list stays as it was spelt",
       Doc(R"([{"cuts":[{"value":1,"passed":true,"name":"TOF0","description":"TOF0>0",)"
             R"("note":"mine"}],"event_number":0}])"),
       [](Spill&) {},
       Doc(R"([{"cuts":[{"value":1,"passed":true,"name":"TOF0","description":"TOF0>0",)"
             R"("note":"mine"}],"event_number":0}])")},
      {"errors: the last of duplicates is replaced, earlier ones go",
       Doc(R"([])", R"("errors":{"B":["b"]},"errors":{"A":["a"]},)"), AddError,
       Doc(R"([])", R"("errors":{"A":["a"],"MapCppReconCuts":["went \"wrong\""]},)")},
      {"errors: a new member",
       R"({"run_number":1,"spill_number":2,"daq_event_type":"x"})", AddError,
       R"({"errors":{"MapCppReconCuts":["went \"wrong\""]},"run_number":1,"spill_number":2,)"
       R"("daq_event_type":"x"})"},
      {"errors: unchanged, kept as spelt", Doc("[]", R"("errors" : { "A" : [ "a" ] } ,)"),
       [](Spill&) {}, Doc("[]", R"("errors" : { "A" : [ "a" ] } ,)")},
      {"the last recon_events is the one read",
       R"({"recon_events":[1,2],"recon_events":[{"event_number":0}],"run_number":1,)"
       R"("spill_number":2,"daq_event_type":"x"})",
       JudgeEvents,
       R"({"recon_events":[1,2],"recon_events":[{)" + cuts +
           R"(,"event_number":0}],"run_number":1,"spill_number":2,"daq_event_type":"x"})"},
      {"NaN and Infinity are kept",
       Doc(R"([{"event_number":0,"q":NaN,"r":[-Infinity,Infinity]}])"), JudgeEvents,
       Doc(R"([{)" + cuts + R"(,"event_number":0,"q":NaN,"r":[-Infinity,Infinity]}])")},
      {"other events than the text's", Doc(R"([{"event_number":0}])"),
       [](Spill& spill) { spill.GetReconEvents()->push_back(nullptr); }, "(whole)"},
      {"a lost event list", Doc(R"([{"event_number":0}])"),
       [](Spill& spill) { spill.SetReconEvents(nullptr); },
       "(whole)"},
      {"other spill numbers", Doc("[]"), [](Spill& spill) { spill.SetSpillNumber(0); },
       "(whole)"},
      {"a lost cut list", Doc(R"([{"cuts":[],"event_number":0}])"),
       [](Spill& spill) { spill.GetReconEvents()->at(0)->SetCutsList(nullptr); }, "(whole)"},
      {"lost errors", Doc("[]", R"("errors":{"A":["a"]},)"),
       [](Spill& spill) { spill.SetErrors({}); }, "(whole)"},
  };
  // The cases that expect "(whole)" change the events, the spill number, or take away a list or
  // errors the text has. The others only add or replace cuts and errors, or change nothing.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Edited(c.text, c.change), c.expected);
  }
}

TEST(SpillTextEditTest, NestedValuesAreSteppedOverWhateverTheirStringsHold) {
  // Brackets, quotes and backslashes inside strings, at every alignment, in members the
  // model does not hold, of the spill and of an event.
  const std::string cuts = std::string(R"("cuts":)") + kRecord;
  // A long string of brackets, and long runs of plain numbers, are stepped over many
  // bytes at a time, so the strings that end, begin or sit across those steps count.
  std::string brackets;
  // 20 times 6 characters, 120 bytes of brackets and separators that must not count as structure,
  // since they are used inside strings.
  for (int i = 0; i < 20; ++i) brackets += "]}[{,:";
  std::string numbers = "[";
  // Each turn adds 12 bytes with a balanced pair of brackets, 360 bytes in all. It leaves a
  // trailing comma, so the `{}` added below is needed to keep the list valid.
  for (int i = 0; i < 30; ++i) numbers += "[1.25,-3e2],";
  numbers += "{}]";
  // In "extra", what follows the run of a's moves by one byte per round. The event's "x" comes
  // after "extra" and has a run of its own, so there it moves by two.
  for (std::size_t pad = 0; pad < 140; ++pad) {
    SCOPED_TRACE(pad);
    const std::string odd = R"({"p":")" + std::string(pad, 'a') + R"(","l":")" + brackets +
                            R"(","s":"]}\"[{\\","n":[[{"t":"}}]]\\\\"}],[],{}],"u":"\u005d\"",)"
                            R"("v":)" + numbers + R"(,"w":")" + brackets + R"(","e":"\\"})";
    const std::string events = R"([{"event_number":0,"x":)" + odd + "}]";
    const std::string more = R"("extra":)" + odd + ",";
    const std::string expected =
        Doc(R"([{)" + cuts + R"(,"event_number":0,"x":)" + odd + "}]", more);
    EXPECT_EQ(Edited(Doc(events, more), JudgeEvents), expected);
    // Being told that the text is valid JSON must not change the result, only how it may be
    // reached.
    EXPECT_EQ(Edited(Doc(events, more), JudgeEvents, true), expected);
    // Without a backslash anywhere, a value closes inside a block that is followed
    // bracket by bracket.
    const std::string plain = R"({"p":")" + std::string(pad, 'a') + R"(","v":)" + numbers +
                              R"(,"q":"]}[{"})";
    EXPECT_EQ(Edited(Doc(R"([{"event_number":0,"x":)" + plain + "}]", "\"extra\":" + plain + ","),
                     JudgeEvents),
              Doc(R"([{)" + cuts + R"(,"event_number":0,"x":)" + plain + "}]",
                  "\"extra\":" + plain + ","));
  }
}

TEST(SpillTextEditTest, TextsThatAreNoValidJsonAreWrittenWhole) {
  // Each is read (JsonCpp lets it pass), and must not be passed on.
  const std::vector<std::string> members = {
      R"("x":01)", R"("x":+1)", R"("x":1.)", R"("x":-)", R"("x":[1,-,2])", "\"x\":\"a\tb\"",
      R"("x":"\udc00")", R"("x":{"y":[0,{"z":"\ud800\u0041"}]})",
  };
  // For each member the edit refuses, the output stays empty, and SpillTextWithResults falls back
  // to the whole text of the writer. That text has no "x", as the model does not hold it, so the
  // malformed member is gone.
  for (const std::string& member : members) {
    SCOPED_TRACE(member);
    const std::string text = Doc(R"([{"event_number":0}])", member + ",");
    std::unique_ptr<Data> data(DataFromJsonText(text));
    const SpillResultsText before = ResultsTextOf(*data->GetSpill());
    JudgeEvents(*data->GetSpill());
    std::string out;
    EXPECT_FALSE(AppendEditedSpillText(text, before, *data, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(SpillTextWithResults(text, *data), DataToJsonText(*data));
    TextReading reading;
    // The Data is a temporary, deleted at once; only what the reader reported in `reading` is
    // wanted.
    std::unique_ptr<Data>(DataFromJsonText(text, reading));
    EXPECT_FALSE(reading.valid_json);
  }
  // Neither is a byte order mark, which JsonCpp skips, nor bytes that are not UTF-8.
  for (const std::string& text : {"\xef\xbb\xbf" + Doc(R"([{"event_number":0}])"),
                                  Doc(R"([{"event_number":0}])", "\"x\":\"\xff\",")}) {
    std::unique_ptr<Data> data(DataFromJsonText(text));
    const SpillResultsText before = ResultsTextOf(*data->GetSpill());
    std::string out;
    // Nothing was changed in the spill here, so the refusal comes from the text alone: having no
    // results to write does not let it through.
    EXPECT_FALSE(AppendEditedSpillText(text, before, *data, out));
  }
  // So is a text that cannot be read at all.
  const std::unique_ptr<Data> some(DataFromJsonText(Doc("[]")));
  // The text breaks off after a colon. The call must still return the text of the Data it was
  // given, not fail.
  EXPECT_EQ(SpillTextWithResults("{\"a\":", *some), DataToJsonText(*some));
  // Escapes that JSON knows are kept.
  const std::string escaped = Doc("[]", R"("x":["\ud83d\ude00","\"\\\/\b\f\n\r\t\u00e9"],)");
  std::unique_ptr<Data> data(DataFromJsonText(escaped));
  AddError(*data->GetSpill());
  EXPECT_EQ(SpillTextWithResults(escaped, *data),
            Doc("[]", R"("errors":{"MapCppReconCuts":["went \"wrong\""]},"x":["\ud83d\ude00",)"
                      R"("\"\\\/\b\f\n\r\t\u00e9"],)"));
}

TEST(SpillTextEditTest, ReadsTheTextItselfAndRefusesStringsThatAreNotUtf8) {
  const std::string text = Doc(R"([{"event_number":0,"more":{"deep":[[{}]]}}])");
  std::unique_ptr<Data> data(DataFromJsonText(text));
  JudgeEvents(*data->GetSpill());
  // No earlier results are passed in, although the Data has already been changed: the call has to
  // find what the text held by reading it.
  EXPECT_EQ(SpillTextWithResults(text, *data),
            Doc(R"([{)" + std::string(R"("cuts":)") + kRecord +
                  R"(,"event_number":0,"more":{"deep":[[{}]]}}])"));
  // A bad string in the results throws, whereas bad bytes in the text only lead to writing the
  // spill whole. Here that would not help, since the writer refuses the string as well.
  AddCut(*data->GetSpill()->GetReconEvents()->at(0), "bad\xff", true, 0.f);
  EXPECT_THROW(SpillTextWithResults(text, *data), Exceptions::Exception);
}

}  // namespace
}  // namespace coretest
}  // namespace VORN

namespace VORN {
namespace coretest {
namespace {

TEST(SpillTextUnheldTest, MembersTheModelDoesNotHoldAreNamedByTheirPaths) {
  struct Case {
    const char* what;
    std::string text;
    // Counts every occurrence, while `paths` holds each path once. In the second case "calo" and
    // "adc" occur twice, "comment" and "note" once: 6 occurrences, 4 paths.
    std::size_t count;
    std::vector<std::string> paths;
  };
  const std::string events =
      R"([{"event_number":0,"calo":{"e":1},"tof_event":{"tof0":[{"station":0,"time":1,"adc":2},)"
      R"({"station":0,"time":2,"adc":3}]},"cuts":[{"description":"d","name":"n","passed":true,)"
      R"("value":1,"note":"x"}]},null,{"event_number":1,"calo":{}}])";
  const std::vector<Case> cases = {
      {"none", Doc("[]", R"("errors":{"Any":["x"]},"format_version":1,)"), 0, {}},
      {"at every level, each path once, items as []", Doc(events, R"("comment":"c",)"), 6,
       {"comment", "recon_events[].calo", "recon_events[].tof_event.tof0[].adc",
        "recon_events[].cuts[].note"}},
      {"read by JsonCpp (NaN)", Doc(R"([{"event_number":0,"q":NaN}])"), 1,
       {"recon_events[].q"}},
      {"a duplicate of a held member is held, and what it holds is looked at",
       Doc(R"([{"event_number":0}])", R"("recon_events":[{"x":1}],)"), 1, {"recon_events[].x"}},
      {"inside a member of no record type", Doc("[]", R"("daq_data":{"trigger_count":1,"t":2},)"),
       1, {"daq_data.t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnheldMembers unheld;
    TextReading reading;
    // The reader fills the object through this pointer, so `unheld` must outlive the call.
    reading.unheld = &unheld;
    std::unique_ptr<Data> data(DataFromJsonText(c.text, reading));
    EXPECT_EQ(unheld.count, c.count);
    EXPECT_EQ(unheld.paths, c.paths);
    // Asking for the unheld members must not change what is read: a plain read of the same text
    // gives the same document.
    EXPECT_EQ(DataToJsonText(*data), DataToJsonText(*std::unique_ptr<Data>(DataFromJsonText(c.text))));
  }
  UnheldMembers few;
  // The limit caps the paths but not the count: of the four paths the first two found are kept,
  // while the count still reaches 6. "comment" is first because it stands before "recon_events" in
  // the text.
  few.limit = 2;
  TextReading reading;
  reading.unheld = &few;
  std::unique_ptr<Data>(DataFromJsonText(Doc(events, R"("comment":"c",)"), reading));
  // Members the model does not hold do not make a text invalid JSON.
  EXPECT_TRUE(reading.valid_json);
  EXPECT_EQ(few.count, 6u);
  EXPECT_EQ(few.paths, (std::vector<std::string>{"comment", "recon_events[].calo"}));
}

}  // namespace
}  // namespace coretest
}  // namespace VORN
