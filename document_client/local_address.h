// This PC's own address on the way to another: the source address the system picks for a
// connection to `remote` (the route's), found by connecting a UDP socket, which sends nothing.
// A box reaches this PC at the address its control connection comes from, which is this one.
#pragma once

#include <string>

// The IPv4 address in dotted form, or empty when `remote` is no IPv4 address or has no route.
std::string LocalAddressToward(const std::string& remote);
