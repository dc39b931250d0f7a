// Socket error codes. The runtime keeps the classic Windows socket numbers as its own codes
// (10035 would block, 10054 reset, ...), so logs and callers read the same everywhere; the
// system's errno values are mapped to them by meaning.
//
// Threads: any thread.
#pragma once

constexpr int SOCKET_EINTR = 10004;
constexpr int SOCKET_EBADF = 10009;
constexpr int SOCKET_EACCES = 10013;
constexpr int SOCKET_EFAULT = 10014;
constexpr int SOCKET_EINVAL = 10022;
constexpr int SOCKET_EMFILE = 10024;
constexpr int SOCKET_EWOULDBLOCK = 10035;
constexpr int SOCKET_EINPROGRESS = 10036;
constexpr int SOCKET_EALREADY = 10037;
constexpr int SOCKET_ENOTSOCK = 10038;
constexpr int SOCKET_ECONNRESET = 10054;
constexpr int SOCKET_ENOBUFS = 10055;
constexpr int SOCKET_ECONNREFUSED = 10061;

// The code for a system errno value; 0 stays 0, a value without a counterpart is kept as it is.
int SocketErrorFromErrno(int err);
// 11, 10035, 10036 and 10055: the operation is not possible yet, which is not an error.
bool IsBlockingError(int code);
// The text of a socket error code, or null for a code without one (0 included).
const char* ErrorName(int code);
