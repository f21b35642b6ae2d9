// A returned message carries the marker line, so later runs leave it alone.
#include "netmail/return_to_sender.h"

#include <string>

#include "address/netaddress.h"
#include "config/queries.h"
#include "driver/run_state.h"
#include "message/message_writer.h"
#include "netmail/domain_line.h"

namespace dorvane {

void ReturnToSender(uint16_t return_reason) {
  const KludgeRecord& k = Run.Kludge;
  const SavedHeaderWords& saved = k.SavedHeader;
  if (!IsAddressedToUs(Run.Config, saved.DestNet, saved.DestNode,
                       Run.Kludge.HaveIntl ? &Run.Kludge.IntlDest : nullptr)) {
    NoteEvent(MessageEvent::kNotAddressedToUs);
    return;
  }
  uint8_t* header = Run.MsgBuf;
  EncodeWord(header, kOrigNet, saved.DestNet);
  EncodeWord(header, kOrigNode, saved.DestNode);
  EncodeWord(header, kDestNet, saved.OrigNet);
  EncodeWord(header, kDestNode, saved.OrigNode);
  EncodeWord(header, kAttribute,
             WrittenAttribute(kAttrPrivate | kAttrKillSent));

  BeginOutput();
  Run.MsgPos = kHeaderSize;
  AppendLine("");
  AppendLine(std::string("\001") + kProductLine);
  if (k.HaveIntl) {
    AppendLine("\001INTL " + FormatAddress(k.IntlOrig, AddressStyle::kNetNode) +
               " " + FormatAddress(k.IntlDest, AddressStyle::kNetNode));
  }
  if (k.FromPoint > 0) AppendLine("\001TOPT " + NumberText(k.FromPoint));
  const uint16_t text_start = SkipLeadingKludges();
  AppendLine("");
  AppendLine("The following message is being returned to you.");
  AppendLine("Reason for return is: ");
  if (return_reason == kDestinationUnknown) {
    AppendLine(
        "   Destination address on DOMAIN line not known to this gateway.");
  }
  AppendLine(std::string(70, '_'));
  AppendOldText(text_start);
  if (CommitOutput()) {
    NetAddress sender;
    sender.Zone = k.HaveIntl ? k.IntlOrig.Zone : 0;
    sender.Net = saved.OrigNet;
    sender.Node = saved.OrigNode;
    sender.Point = k.FromPoint;
    NoteEvent(MessageEvent::kReturned, sender, "", return_reason);
  }
}

}  // namespace dorvane
