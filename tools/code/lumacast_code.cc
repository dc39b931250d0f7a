// lumacast-code: turns a box's address into its link code and a link code into the address this
// PC would connect to, and shows the address this PC announces to the boxes.
//
//   lumacast-code 192.168.1.100   -> DJ1E5
//   lumacast-code DJ1E5           -> 192.168.1.100 (on a PC whose address begins with 192)
//   lumacast-code --local-ip      -> this PC's chosen IPv4 address
//   lumacast-code --version       -> the version of this build
//
// Exit status: 0 done, 1 the input cannot be converted, 2 wrong usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "lumacast_version.h"
#include "session/ds/link_code.h"

namespace {

const char kUsage[] =
    "usage: lumacast-code ADDRESS | CODE | --local-ip | --version\n"
    "  ADDRESS     a box's IPv4 address (192.168.1.100): prints its link code\n"
    "  CODE        a five-character link code (DJ1E5): prints the box's address as this PC\n"
    "              decodes it\n"
    "  --local-ip  prints the IPv4 address this PC announces to the boxes\n"
    "  --version   prints the version of this build\n";

// The user's text in an error line, with control characters shown as \xNN so the message stays on
// one line.
std::string Printable(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lumacast-code: %s\n", message.c_str());
  return 1;
}

int PrintLocalIp() {
  std::string ip;
  if (getLocalIp(&ip) != 0) return Fail("this PC has no usable IPv4 address");
  std::printf("%s\n", ip.c_str());
  return 0;
}

int PrintCode(const char* address) {
  char code[6];
  if (IpToVerfCode(address, code) != 0) {
    return Fail("not an IPv4 address (four numbers 0-255): \"" + Printable(address) + "\"");
  }
  std::printf("%s\n", code);
  return 0;
}

int PrintAddress(const char* code) {
  if (std::strlen(code) != 5) {
    return Fail("a link code has five characters: \"" + Printable(code) + "\"");
  }
  char ip[16];
  if (VerfCodeToIp(code, ip) != 0) {
    return Fail("cannot decode \"" + Printable(code) + "\": this PC has no usable IPv4 address");
  }
  std::printf("%s\n", ip);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* arg = argv[1];
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(arg, "--local-ip") == 0) return PrintLocalIp();
  if (std::strcmp(arg, "--version") == 0) {
    std::printf("lumacast-code %s\n", LUMACAST_VERSION);
    return 0;
  }
  if (arg[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (std::strchr(arg, '.') != nullptr) return PrintCode(arg);
  return PrintAddress(arg);
}
