// The link codes a box shows: one per IPv4 address a PC can reach it on. A box bound to one
// address shows that address's code; a box bound to 0.0.0.0 shows one code for each address of
// the interfaces that are up (loopback left out), so whichever network the PC is on, one of
// the codes leads to the box. The list is read afresh at each call: addresses come and go.
//
// Every function here keeps no state and may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "session/ds/link_code.h"

struct ShownLinkCode {
  std::string address;
  std::string code;
  bool operator==(const ShownLinkCode& other) const {
    return address == other.address && code == other.code;
  }
};

// The codes for a box bound to `listen`, in the order the system lists the addresses, each
// address once. `lister` null: the interfaces that are up and running (ListInterfaceAddresses).
std::vector<ShownLinkCode> ListShownLinkCodes(const std::string& listen,
                                              HostAddressLister lister = nullptr);

// [{"address":"...","link_code":"..."},...]
std::string LinkCodesJson(const std::vector<ShownLinkCode>& codes);

// The machine's name, shown beside the codes so the user knows which box is which; empty when
// the system has none to give.
std::string HostName();
