// Runs the built lumacast-code program. Decoding depends on this PC's address, so those cases run
// inside a network namespace of their own (root only) with interfaces the test sets up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

Outcome RunProgram(const std::vector<std::string>& args) {
  int out[2], err[2];
  Outcome o;
  if (pipe(out) != 0 || pipe(err) != 0) return o;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Small outputs: reading one pipe after the other cannot block the child.
  o.out = Drain(out[0]);
  o.err = Drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

Outcome RunTool(const std::string& arg) {
  return RunProgram({LUMACAST_CODE_PATH, arg});
}

// The tool in a new network namespace after `setup` (shell commands) has made its interfaces.
Outcome RunInNamespace(const std::string& setup, const std::string& arg) {
  std::string script = "ip link set lo up && " + setup + " && exec \"$0\" \"$1\"";
  return RunProgram({"unshare", "-n", "sh", "-c", script, LUMACAST_CODE_PATH, arg});
}

bool NamespacesWork() {
  static const bool works = geteuid() == 0 && RunProgram({"unshare", "-n", "true"}).status == 0;
  return works;
}

TEST(LumacastCode, EncodesAndRefusesBadInput) {
  struct Case {
    const char* arg;
    int status;
    const char* out;
    const char* err;  // a part of the one-line error
  } cases[] = {
      {"192.168.1.100", 0, "DJ1E5\n", ""},
      {"10.0.0.5", 0, "11116\n", ""},
      {"30.12.34.56", 0, "JS9KS\n", ""},
      {"172.16.5.9", 0, "2129C\n", ""},
      {"192.168.1.256", 1, "", "not an IPv4 address"},
      {"1.2.3", 1, "", "not an IPv4 address"},
      {"a.b.c.d", 1, "", "not an IPv4 address"},
      {"1.2.3.4\nx", 1, "", "\"1.2.3.4\\x0ax\""},
      {"DJ1E", 1, "", "a link code has five characters"},
      {"DJ1E55", 1, "", "a link code has five characters"},
      {"--bogus", 2, "", "usage: lumacast-code"},
      {"", 2, "", "usage: lumacast-code"},
      {"--help", 0, "usage: lumacast-code", ""},
  };
  for (const Case& c : cases) {
    Outcome o = RunTool(c.arg);
    EXPECT_EQ(o.status, c.status) << c.arg;
    EXPECT_EQ(o.out.find(c.out), 0u) << c.arg << ": " << o.out;
    if (*c.err) {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << c.arg << ": " << o.err;
    } else {
      EXPECT_EQ(o.err, "") << c.arg;
    }
    if (c.status == 1) {
      EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    }
  }
  EXPECT_EQ(RunProgram({LUMACAST_CODE_PATH}).status, 2);
  EXPECT_EQ(RunProgram({LUMACAST_CODE_PATH, "a", "b"}).status, 2);
}

TEST(LumacastCode, DecodesWithThisPcsAddress) {
  if (!NamespacesWork()) GTEST_SKIP() << "needs root and network namespaces";
  // A running link (veth pair, both ends up) carrying `address`.
  auto link = [](const char* a, const char* b, const char* address) {
    // The carrier comes a moment after both ends are up (later on a loaded machine), and the tool
    // takes only interfaces with a carrier: wait for it, up to 5 s.
    return std::string("ip link add ") + a + " type veth peer name " + b + " && ip addr add " +
           address + " dev " + a + " && ip link set " + a + " up && ip link set " + b +
           " up && for i in $(seq 250); do ip link show " + a +
           " | grep -q LOWER_UP && break; sleep 0.02; done";
  };
  // An interface that is up without carrier (its peer is down), like an idle bridge.
  const std::string idle =
      "ip link add idle0 type veth peer name idle1 && ip addr add 172.17.0.1/16 dev idle0 && "
      "ip link set idle0 up";
  struct Case {
    std::string setup;
    const char* arg;
    int status;
    const char* out;
  } cases[] = {
      {link("va", "vb", "10.20.30.40/24"), "--local-ip", 0, "10.20.30.40\n"},
      {link("va", "vb", "10.20.30.40/24"), "JS9KS", 0, "30.12.34.56\n"},
      {link("va", "vb", "10.20.30.40/24"), "js9ks", 0, "30.12.34.56\n"},
      {link("va", "vb", "10.20.30.40/24"), "11116", 0, "10.0.0.5\n"},
      {link("va", "vb", "192.168.0.7/24"), "DJ1E5", 0, "192.168.1.100\n"},
      {link("va", "vb", "192.168.0.7/24"), "JS9KS", 0, "192.12.34.56\n"},
      {idle + " && " + link("va", "vb", "192.168.0.7/24"), "--local-ip", 0, "192.168.0.7\n"},
      {link("va", "vb", "192.168.56.1/24") + " && " + link("vc", "vd", "10.1.2.3/8"), "--local-ip",
       0, "10.1.2.3\n"},
      {link("va", "vb", "172.16.0.9/16"), "J1111", 0, "172.0.0.0\n"},
      {"true", "--local-ip", 1, ""},
      {"true", "DJ1E5", 1, ""},
      {idle, "DJ1E5", 1, ""},
  };
  for (const Case& c : cases) {
    Outcome o = RunInNamespace(c.setup, c.arg);
    EXPECT_EQ(o.status, c.status) << c.setup << " / " << c.arg << ": " << o.err;
    EXPECT_EQ(o.out, c.out) << c.setup << " / " << c.arg;
    if (c.status != 0) {
      EXPECT_NE(o.err.find("no usable IPv4 address"), std::string::npos) << o.err;
    }
  }
}

}  // namespace
