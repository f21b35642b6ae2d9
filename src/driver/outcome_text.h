// What became of a message, and of a whole walk, in a sysop's words: the
// dry run of dorvane-check and the gateway's log say it the same way.
#ifndef DORVANE_DRIVER_OUTCOME_TEXT_H_
#define DORVANE_DRIVER_OUTCOME_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/walk.h"
#include "message/outcome.h"

namespace dorvane {

// What happened to one message, from the outcomes ProcessMessage and the
// writers gave for it ("gated into OTHERNET, to 7:1/2.5", "left alone:
// marked by an earlier run"); a gated destination whose DOMAIN line gave no
// zone says where its zone came from. Every fact a text names is the
// outcome's own.
std::string MessageOutcome(const std::vector<Outcome>& outcomes);

// The totals of a walk: "3 messages: 1 netmail gated, 1 forwarded, 0
// returned, 1 echomail origin replaced, 0 left alone".
std::string TotalsSummary(const Totals& totals);

// n with the word for one or for many: "1 record", "3 records".
std::string CountOf(int64_t n, const char* one, const char* many);

}  // namespace dorvane

#endif  // DORVANE_DRIVER_OUTCOME_TEXT_H_
