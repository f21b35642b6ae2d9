// Message classification: what the walk does with each "*.msg" file.
#ifndef DORVANE_DRIVER_CLASSIFY_H_
#define DORVANE_DRIVER_CLASSIFY_H_

namespace dorvane {

// Loads the message of Run.CurrentEntry, reads its kludge lines (a marker
// line stops at once; DOMAIN lines are evaluated, INTL and FMPT recorded),
// looks at the first text line ("@DOMAIN", "AREA:") and hands the message
// to at most one writer: GateNetmail, ReturnToSender or GateEchomail.
void ProcessMessage();

}  // namespace dorvane

#endif  // DORVANE_DRIVER_CLASSIFY_H_
