// Turns a compiler function signature (__PRETTY_FUNCTION__) into the qualified name shown in
// every SDK log line: "int TcpClient::SendData(const char*, int)" -> "TcpClient::SendData".
#include <cctype>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"

namespace {

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsOperatorSymbol(char c) {
  switch (c) {
    case '<':
    case '>':
    case '=':
    case '!':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '&':
    case '|':
    case '^':
    case '~':
    case ',':
      return true;
    default:
      return false;
  }
}

// Marks the characters that belong to an operator's own name ("<" in "operator<", "()" in
// "operator()"), so that bracket counting and cutting leave them alone.
std::vector<bool> OperatorMask(const std::string& s) {
  std::vector<bool> mask(s.size(), false);
  static const std::string kWord = "operator";
  size_t pos = 0;
  while ((pos = s.find(kWord, pos)) != std::string::npos) {
    size_t end = pos + kWord.size();
    bool word_start = pos == 0 || !IsIdentChar(s[pos - 1]);
    if (!word_start || (end < s.size() && IsIdentChar(s[end]))) {
      pos = end;
      continue;
    }
    if (s.compare(end, 2, "()") == 0 || s.compare(end, 2, "[]") == 0) {
      mask[end] = mask[end + 1] = true;
      end += 2;
    } else {
      while (end < s.size() && IsOperatorSymbol(s[end])) mask[end++] = true;
    }
    pos = end;
  }
  return mask;
}

// Removes a trailing "[with T = ...]" part.
void StripTrailingBrackets(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty() || s.back() != ']') return;
  int depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ']') ++depth;
    if (s[i] == '[' && --depth == 0) {
      s.erase(i);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return;
    }
  }
}

// Cuts at the parameter list: the first "(" outside angle brackets that is not an operator's.
void StripParameters(std::string& s) {
  std::vector<bool> mask = OperatorMask(s);
  int angle = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (mask[i]) continue;
    if (s[i] == '<') ++angle;
    if (s[i] == '>' && angle > 0) --angle;
    if (s[i] == '(' && angle == 0) {
      s.erase(i);
      return;
    }
  }
}

bool EndsWithOperatorWord(const std::string& s, size_t end) {
  static const std::string kWord = "operator";
  if (end < kWord.size() || s.compare(end - kWord.size(), kWord.size(), kWord) != 0) return false;
  size_t start = end - kWord.size();
  return start == 0 || !IsIdentChar(s[start - 1]);
}

// Drops the return type and qualifiers: everything up to the last blank outside angle brackets
// and parentheses (a blank right after "operator" belongs to the name), then leading * and &.
void StripReturnType(std::string& s) {
  std::vector<bool> mask = OperatorMask(s);
  int depth = 0;
  size_t cut = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (mask[i]) continue;
    char c = s[i];
    if (c == '<' || c == '(') ++depth;
    if ((c == '>' || c == ')') && depth > 0) --depth;
    if (c == ' ' && depth == 0 && !EndsWithOperatorWord(s, i)) cut = i;
  }
  if (cut != std::string::npos) s.erase(0, cut + 1);
  size_t lead = 0;
  while (lead < s.size() && (s[lead] == '*' || s[lead] == '&')) ++lead;
  s.erase(0, lead);
}

void StripTemplateArguments(std::string& s) {
  std::vector<bool> mask = OperatorMask(s);
  std::string out;
  out.reserve(s.size());
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!mask[i] && s[i] == '<') {
      ++depth;
      continue;
    }
    if (!mask[i] && s[i] == '>' && depth > 0) {
      --depth;
      continue;
    }
    if (depth == 0) out += s[i];
  }
  s.swap(out);
}

}  // namespace

std::string CleanFunctionName(const char* signature) {
  if (signature == nullptr) return "Unknown";
  std::string s(signature);
  StripTrailingBrackets(s);
  StripParameters(s);
  StripReturnType(s);
  StripTemplateArguments(s);
  return s;
}
