// Link codes: a box's IPv4 address with its first number left out, as five symbols of a
// 32-symbol alphabet ("1"-"9", "C"-"N", "P"-"Z"). The code carries a 25-bit value: bit 24 tells a
// 30.x box from a 10.x box, bits 23-0 are the address's last three numbers. The decoding PC puts
// the first number back from its own address (getLocalIp).
//
// Every function here keeps no state and may run on any thread at the same time.
#pragma once

#include <string>
#include <vector>

// Lists the host's IPv4 addresses as dotted text, in the order the system gives them, into
// `addresses`. Returns 0, or -1 when the list cannot be had.
using HostAddressLister = int (*)(std::vector<std::string>* addresses);

// The default lister: interfaces that are up and running (IFF_UP and IFF_RUNNING), so an idle
// bridge without carrier is never chosen.
int ListInterfaceAddresses(std::vector<std::string>* addresses);

// Replaces the lister used by getLocalIp (null restores the default). Meant for tests; not to be
// called while another thread is inside getLocalIp.
void SetHostAddressLister(HostAddressLister lister);

// The choice among `addresses`: the first one whose first three characters are none of "127",
// "192" and "169"; failing that, the first one beginning with "192". Returns 0 and sets `ip`, or
// -1 and empties it.
int ChooseLocalIp(const std::vector<std::string>& addresses, std::string* ip);

// The PC's own IPv4 address, chosen afresh at every call. 0, or -1 with `ip` empty.
int getLocalIp(std::string* ip);

// Code to address. `ip_out` must hold at least 16 bytes. Lower case reads as upper case; every
// other character that is not a symbol reads as value 0. The first number comes from
// `local_ip`: "10" and "30" are replaced by the code's network flag, others are kept.
// Returns 0, or -1 (wrong length, null pointer, local address without four fields) with
// `ip_out` empty when it exists.
int VerfCodeToIp(const char* code, const std::string& local_ip, char* ip_out);
// The same with the address getLocalIp chooses now.
int VerfCodeToIp(const char* code, char* ip_out);

// Address to code. `code_out` must hold at least 6 bytes. The address needs four fields of one
// to three digits, each at most 255; otherwise -1 and `code_out` empty.
int IpToVerfCode(const char* ip, char* code_out);
