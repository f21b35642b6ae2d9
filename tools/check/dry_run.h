// The dry run of dorvane-check: the gateway's own walk of the netmail
// directory with nothing committed, its console lines shown beside what
// happened to each message.
#ifndef DORVANE_TOOLS_CHECK_DRY_RUN_H_
#define DORVANE_TOOLS_CHECK_DRY_RUN_H_

#include <string>
#include <vector>

#include "check/report.h"
#include "message/message_state.h"
#include "platform/message_search.h"

namespace dorvane {

namespace check_detail {

// Walks the netmail directory as the gateway would (when walk_messages: it
// would get that far) and shows each message's outcome and the totals, or
// where and why the run would stop.
void ShowDryRun(bool walk_messages, CheckReport* report);

}  // namespace check_detail
}  // namespace dorvane

#endif  // DORVANE_TOOLS_CHECK_DRY_RUN_H_
