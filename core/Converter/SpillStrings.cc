#include "core/Converter/SpillStrings.hh"

#include "core/DataStructure/ReconEvent.hh"
#include "core/Utils/Exceptions.hh"
#include "core/Utils/JsonFormat.hh"

namespace VORN {

namespace {

// Its text is stored in spills and matched by callers: part of the interface.
[[noreturn]] void Fail(const std::string& path, const char* problem, const char* location) {
  throw Exceptions::Exception(Exceptions::recoverable,
                              "Bad spill at " + path + ": " + problem, location);
}

}  // namespace

void CheckSpillStrings(const Spill& spill, const char* location) {
  constexpr const char* kProblem = "not valid UTF-8";
  if (!JsonWrapper::IsValidUtf8(spill.GetDaqEventType())) {
    Fail("daq_event_type", kProblem, location);
  }
  for (const auto& [source, messages] : spill.GetErrors()) {
    // The name cannot go into the path: the message must be valid UTF-8 itself.
    if (!JsonWrapper::IsValidUtf8(source)) {
      Fail("errors", "a member name is not valid UTF-8", location);
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (!JsonWrapper::IsValidUtf8(messages[i])) {
        Fail("errors." + source + "[" + std::to_string(i) + "]", kProblem, location);
      }
    }
  }
  const ReconEventPArray* events = spill.GetReconEvents();
  if (events == nullptr) return;
  for (std::size_t i = 0; i < events->size(); ++i) {
    const ReconEvent* event = (*events)[i];
    const ReconCutArray* cuts = event ? event->GetCutsList() : nullptr;
    if (cuts == nullptr) continue;
    // The document leaves out empty slots of a cut list, and counts without them.
    std::size_t j = 0;
    for (const ReconCutDataBase* cut : *cuts) {
      if (cut == nullptr) continue;
      const char* member = !JsonWrapper::IsValidUtf8(cut->GetCutName()) ? "name"
                           : !JsonWrapper::IsValidUtf8(cut->GetCutDescription())
                               ? "description"
                               : nullptr;
      if (member != nullptr) {
        Fail("recon_events[" + std::to_string(i) + "].cuts[" + std::to_string(j) + "]." +
                 member,
             kProblem, location);
      }
      ++j;
    }
  }
}

}  // namespace VORN
