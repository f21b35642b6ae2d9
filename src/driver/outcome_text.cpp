/*
 * Builds one line of text from the outcome records of one message, or from the counters of a whole
 * walk. MessageOutcome takes the records in the order given, picks a phrase by each event and
 * fills in only the fields that phrase needs, such as the address, the domain or the reason.
 * TotalsSummary prints the counters as they stand and leaves the choice between singular and
 * plural to CountOf. No state is kept between calls, so the text depends on the arguments alone.
 */
#include "driver/outcome_text.h"

#include "address/netaddress.h"
#include "netmail/domain_line.h"

namespace dorvane {

std::string MessageOutcome(const std::vector<Outcome>& outcomes) {
  if (outcomes.empty()) {
    return "left alone: no DOMAIN line to act on, and not echomail";
  }
  std::string text;
  for (const Outcome& event : outcomes) {
    // Testing the text rather than an index keeps the separator off the first phrase: a forwarded
    // and then a returned outcome read "forwarded to ..., then returned to ...".
    if (!text.empty()) text += ", then ";
    // Formatted for every event, also those whose phrase has no address, so a default address must
    // be acceptable here.
    const std::string address =
        FormatAddress(event.Address, AddressStyle::kWithPoint);
    switch (event.Event) {
      case MessageEvent::kPassedOver:
        switch (event.PassOver) {
          case PassOverReason::kTooLarge:
            text +=
                "left alone: larger than " + std::to_string(kMsgMax) + " bytes";
            break;
          case PassOverReason::kTooShort:
            text += "left alone: shorter than a message header";
            break;
          case PassOverReason::kGone:
            text += "left alone: gone before it could be read";
            break;
        }
        // The breaks above leave only the inner switch; without this one a passed-over message
        // would also get the kMarked phrase.
        break;
      case MessageEvent::kMarked:
        text += "left alone: marked by an earlier run";
        break;
      case MessageEvent::kGated:
        text += "gated into " + event.Domain + ", to " + address;
        // A zone from the DOMAIN line adds no note. With kIndexRecord, 21:1/101 is followed by
        // "(zone 21 taken from the nodelist index)".
        if (event.ZoneFrom == ZoneSource::kIndexRecord) {
          text += " (zone " + NumberText(event.Address.Zone) +
                  " taken from the nodelist index)";
        } else if (event.ZoneFrom == ZoneSource::kOwnAddress) {
          text += " (zone " + NumberText(event.Address.Zone) +
                  " taken from our address in " + event.Domain + ")";
        }
        break;
      case MessageEvent::kForwarded:
        text += "forwarded to the " + event.Domain + " gateway " + address;
        break;
      case MessageEvent::kReturned:
        // Any reason other than kDomainNotServed reads as an unknown destination. The parentheses
        // are needed because + binds tighter than == and ?:.
        text += "returned to " + address + ": " +
                (event.Reason == kDomainNotServed
                     ? "destination domain not served here"
                     : "destination not known to this gateway");
        break;
      case MessageEvent::kNotAddressedToUs:
        // Only net and node are printed, so a zone or point in the outcome does not show: 8/9, not
        // a full address.
        text +=
            "left alone: not addressed to this system (its destination "
            "is " +
            NumberText(event.Address.Net) + "/" +
            NumberText(event.Address.Node) + ")";
        break;
      case MessageEvent::kEchomailGated:
        text += "echomail origin replaced";
        break;
      case MessageEvent::kEchomailOwnZone:
        text += "left alone: echomail from this system's own zone (" + address +
                ")";
        break;
      case MessageEvent::kEchomailNoOrigin:
        text += "left alone: echomail without a usable origin line";
        break;
      case MessageEvent::kEchomailZoneNotServed:
        text += "left alone: echomail, but zone " +
                NumberText(event.Address.Zone) + " (of " + address +
                ") is not served here";
        break;
      case MessageEvent::kAlreadySent:
        text += "left alone: already forwarded to the " + event.Domain +
                " gateway " + address + " and sent";
        break;
      case MessageEvent::kChangedMeanwhile:
        text += "left alone: changed by someone else meanwhile";
        break;
      case MessageEvent::kBeingWritten:
        text += "being written: left for the next run";
        break;
    }
  }
  return text;
}

std::string TotalsSummary(const Totals& totals) {
  // Only the first count needs CountOf, as the other words stay the same for any number. The
  // counts are not checked against each other.
  return CountOf(totals.MessageCount, "message", "messages") + ": " +
         std::to_string(totals.NetmailGatedCount) + " netmail gated, " +
         std::to_string(totals.ForwardedCount) + " forwarded, " +
         std::to_string(totals.ReturnedCount) + " returned, " +
         std::to_string(totals.EchomailGatedCount) +
         " echomail origin replaced, " + std::to_string(totals.LeftAloneCount) +
         " left alone";
}

std::string CountOf(int64_t n, const char* one, const char* many) {
  // Exactly 1 takes the singular; 0 takes the plural, as in "0 messages".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace dorvane
