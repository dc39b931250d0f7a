/*
 * Maps StartPolicy values to and from their command-line names through one table, so parsing and
 * naming use the same strings.
 */
#include "tools/box/control/control_config.h"

namespace {

struct PolicyName {
  StartPolicy policy;
  const char* name;
};

constexpr PolicyName kPolicyNames[] = {
    {StartPolicy::kAccept, "accept"},
    {StartPolicy::kReject, "reject"},
    {StartPolicy::kBusy, "busy"},
    {StartPolicy::kSilent, "silent"},
};

}  // namespace

bool ParseStartPolicy(const std::string& text, StartPolicy* policy) {
  for (const PolicyName& entry : kPolicyNames) {
    // Matching is exact and case-sensitive: "Accept" fails.
    if (text == entry.name) {
      *policy = entry.policy;
      return true;
    }
  }
  return false;
}

const char* StartPolicyName(StartPolicy policy) {
  for (const PolicyName& entry : kPolicyNames) {
    if (entry.policy == policy) return entry.name;
  }
  // A value missing from the table, such as an integer cast to StartPolicy, gives "unknown".
  return "unknown";
}
