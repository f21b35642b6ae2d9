// Message classification: what the walk does with each "*.msg" file.
#ifndef DORVANE_DRIVER_CLASSIFY_H_
#define DORVANE_DRIVER_CLASSIFY_H_

#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "platform/message_search.h"

namespace dorvane {

// Loads the message of entry from the host directory host_dir into
// ctx.Msg, reads its kludge lines (a marker line stops at once; DOMAIN
// lines are evaluated, INTL and FMPT recorded), looks at the first text
// line ("@DOMAIN", "AREA:") and hands the message to at most one writer:
// GateNetmail, ReturnToSender or GateEchomail. Appends to *outcomes what
// became of the message, in order, as it happens (so that a run ended by a
// later step still shows a forward made before it); nothing when it was
// loaded and nothing acts on it. The file is released on every way out.
void ProcessMessage(MessageContext& ctx, const std::string& host_dir,
                    const DirEntry& entry, std::vector<Outcome>* outcomes);

}  // namespace dorvane

#endif  // DORVANE_DRIVER_CLASSIFY_H_
