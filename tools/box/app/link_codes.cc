/*
 * Builds the link codes a box shows, their JSON form and the host name shown beside them.
 * ListShownLinkCodes picks the addresses, turns each one into a code with IpToVerfCode and keeps
 * each address-and-code pair once. LinkCodesJson serialises that list through JsonFields.
 */
#include "tools/box/app/link_codes.h"

#include <unistd.h>

#include <algorithm>

#include "tools/box/control/box_event_log.h"

namespace {

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0;
}

}  // namespace

std::vector<ShownLinkCode> ListShownLinkCodes(const std::string& listen, HostAddressLister lister) {
  std::vector<std::string> addresses;
  if (listen != "0.0.0.0") {
    addresses.push_back(listen);
  } else if ((lister != nullptr ? lister : ListInterfaceAddresses)(&addresses) != 0) {
    addresses.clear();
  }
  std::vector<ShownLinkCode> codes;
  for (const std::string& address : addresses) {
    char code[8] = {};
    if (listen == "0.0.0.0" && IsLoopback(address)) continue;
    if (IpToVerfCode(address.c_str(), code) != 0) continue;
    ShownLinkCode shown{address, code};
    if (std::find(codes.begin(), codes.end(), shown) == codes.end()) codes.push_back(shown);
  }
  return codes;
}

std::string LinkCodesJson(const std::vector<ShownLinkCode>& codes) {
  std::string json = "[";
  for (const ShownLinkCode& shown : codes) {
    // Anything beyond the opening bracket means an object is already written and needs a comma.
    if (json.size() > 1) json += ",";
    json +=
        "{" + JsonFields().Add("address", shown.address).Add("link_code", shown.code).text() + "}";
  }
  return json + "]";
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name stays terminated even if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}
