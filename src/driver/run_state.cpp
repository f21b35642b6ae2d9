// The run-wide record and its two operations.
#include "driver/run_state.h"

namespace dorvane {

RunState Run;

void StartFreshRun() {
  ReleaseHeldFile(&Run.MsgHeld);
  Run = RunState{};
}

void NoteEvent(MessageEvent event, const NetAddress& address,
               const std::string& domain, uint16_t reason,
               ZoneSource zone_from) {
  Run.Events.push_back({event, address, domain, reason, zone_from});
}

}  // namespace dorvane
