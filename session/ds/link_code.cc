/*
 * Converts between IPv4 addresses and five-symbol link codes, and picks this PC's own address to
 * complete a decoding. A code holds 25 bits, 5 per symbol: the address's last three octets plus
 * one bit that marks a first octet of 30. Decoding takes the first octet from the local address,
 * so a code only names a box on the PC's own network.
 */
#include "session/ds/link_code.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "123456789CDEFGHIJKLMNPQRSTUVWXYZ";
constexpr int kCodeLength = 5;
constexpr size_t kIpOutSize = 16;

// This is read on every getLocalIp call; null means ListInterfaceAddresses.
std::atomic<HostAddressLister> g_lister{nullptr};

int SymbolValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int i = 0; i < 32; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  // A symbol outside the alphabet counts as 0, so a mistyped code still decodes, but to another
  // address.
  return 0;
}

// An empty text gives one empty field, and each extra dot adds an empty field, so the four-field
// checks reject them.
std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    fields.push_back(
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return fields;
    start = dot + 1;
  }
}

// One to three digits, at most 255.
bool ParseOctet(const std::string& field, unsigned* value) {
  if (field.empty() || field.size() > 3) return false;
  unsigned v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return false;
  *value = v;
  return true;
}

bool StartsWith3(const std::string& text, const char* prefix) {
  return text.compare(0, 3, prefix) == 0;
}

}  // namespace

int ListInterfaceAddresses(std::vector<std::string>* addresses) {
  addresses->clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    // Only IPv4 interfaces that are both up and running are listed; loopback is kept here and
    // skipped by ChooseLocalIp.
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
    char text[32];
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses->push_back(text);
  }
  freeifaddrs(list);
  return 0;
}

void SetHostAddressLister(HostAddressLister lister) {
  g_lister.store(lister);
}

int ChooseLocalIp(const std::vector<std::string>& addresses, std::string* ip) {
  ip->clear();
  for (const std::string& a : addresses) {
    // Prefers the first address whose first three characters are not 127, 192 or 169; a 192
    // address is taken only when nothing else is found.
    if (!StartsWith3(a, "127") && !StartsWith3(a, "192") && !StartsWith3(a, "169")) {
      *ip = a;
      return 0;
    }
  }
  for (const std::string& a : addresses) {
    if (StartsWith3(a, "192")) {
      *ip = a;
      return 0;
    }
  }
  return -1;
}

int getLocalIp(std::string* ip) {
  ip->clear();
  char host[255];
  if (gethostname(host, sizeof host) != 0) {
    std::printf("gethostname error\n");
    return -1;
  }
  HostAddressLister lister = g_lister.load();
  std::vector<std::string> addresses;
  if ((lister ? lister : ListInterfaceAddresses)(&addresses) != 0) {
    std::printf("call gethostbyname failed\n");
    return -1;
  }
  return ChooseLocalIp(addresses, ip);
}

int VerfCodeToIp(const char* code, const std::string& local_ip, char* ip_out) {
  if (ip_out) ip_out[0] = '\0';
  if (code == nullptr || ip_out == nullptr || std::strlen(code) != kCodeLength) return -1;
  unsigned s[kCodeLength];
  unsigned v = 0;
  for (int i = 0; i < kCodeLength; ++i) {
    s[i] = static_cast<unsigned>(SymbolValue(code[i]));
    v = (v << 5) | s[i];
  }
  std::vector<std::string> fields = SplitDots(local_ip);
  if (fields.size() != 4) return -1;
  std::string first = fields[0];
  // The code tells only the 10 and 30 networks apart, and a first symbol worth 16 or more selects
  // 30; any other first field is copied as it is.
  if (first == "10" || first == "30") first = s[0] >= 16 ? "30" : "10";
  int n = std::snprintf(ip_out, kIpOutSize, "%s.%u.%u.%u", first.c_str(), (v >> 16) & 0xFF,
                        (v >> 8) & 0xFF, v & 0xFF);
  if (n < 0 || static_cast<size_t>(n) >= kIpOutSize) {  // a first field that is no number
    ip_out[0] = '\0';
    return -1;
  }
  return 0;
}

int VerfCodeToIp(const char* code, char* ip_out) {
  if (ip_out) ip_out[0] = '\0';
  if (code == nullptr || ip_out == nullptr || std::strlen(code) != kCodeLength) return -1;
  std::string local;
  if (getLocalIp(&local) != 0) return -1;
  return VerfCodeToIp(code, local, ip_out);
}

int IpToVerfCode(const char* ip, char* code_out) {
  if (code_out) code_out[0] = '\0';
  if (ip == nullptr || code_out == nullptr) return -1;
  std::vector<std::string> fields = SplitDots(ip);
  if (fields.size() != 4) return -1;
  unsigned x[4];
  for (int i = 0; i < 4; ++i) {
    if (!ParseOctet(fields[i], &x[i])) return -1;
  }
  unsigned v = x[1] << 16 | x[2] << 8 | x[3];
  if (fields[0] == "30") v += 1u << 24;
  // Symbol i carries five bits, from bits 24..20 down to bits 4..0, most significant first.
  for (int i = 1; i <= kCodeLength; ++i) code_out[i - 1] = kAlphabet[(v >> (25 - 5 * i)) % 32];
  code_out[kCodeLength] = '\0';
  return 0;
}
