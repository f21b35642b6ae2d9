// The kludge scan: what the ^A lines at the top of a loaded message's text,
// and an "@DOMAIN" first text line, say about where the message goes.
#ifndef DORVANE_NETMAIL_KLUDGE_SCAN_H_
#define DORVANE_NETMAIL_KLUDGE_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "message/message_context.h"
#include "message/outcome.h"
#include "netmail/domain_line.h"

namespace dorvane {

struct KludgeScan {
  // "DORVANE" or "UFGATE" when a gateway's marker line stopped the scan:
  // the message has been gated already and is left alone.
  std::string Marker;
  bool Gate = false;                  // the last DOMAIN line judged gates
  uint16_t ReturnReason = kNoReturn;  // else why the message goes back
  // The first word of the first line after the kludge lines, as read.
  std::string FirstTextWord;
};

// Reads the kludge lines of ctx.Msg from MsgPos: a marker line stops the
// scan at once; each DOMAIN line is judged by EvaluateDomainLine (the last
// one decides), INTL and FMPT are recorded in the kludge record. Then an
// "@DOMAIN" first text line is judged too, unless a DOMAIN kludge gated,
// after the console line "Processing: <NETMAILDIR><name> -- NETMAIL
// Message.". A forward that a DOMAIN line makes is appended to *outcomes at
// once. MsgPos is left at the end of the first text line.
// REQUIRES: the message is loaded, with HaveIntl false and FromPoint 0.
KludgeScan ScanKludgeLines(MessageContext& ctx, std::vector<Outcome>* outcomes);

}  // namespace dorvane

#endif  // DORVANE_NETMAIL_KLUDGE_SCAN_H_
