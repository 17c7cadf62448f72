/*
 * Opens the byte stream to gdb and runs the exchange on it while the target is stopped. Bytes come
 * in through one buffer and one packet reader, shared by Serve, Send and Interrupted, so framing
 * state carries over between them. Serve acknowledges a packet, lets the session answer it, sends
 * the reply and returns when the answer resumes the target. A failed read or write sets gone_,
 * which is not cleared again, so later calls give up at once.
 */
#include "tools/peisim/debug/GdbConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

constexpr int kResends = 5;      // a packet gdb keeps refusing is given up
// Hex doubles the text, so a full piece makes a payload of 1 + 2 * 512 = 1025 characters.
constexpr size_t kConsoleText = 512;  // bytes of text an 'O' packet carries

}  // namespace

std::unique_ptr<GdbConnection> GdbConnection::Open(const std::string &given) {
  // gdb going away must not kill peisim: a write to it fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (given == "-") {
    std::fflush(stdout);
    // Packets go to this copy of the old standard output. Descriptor 1 then becomes standard
    // error, so text printed later cannot land between packets.
    const int out = dup(STDOUT_FILENO);
    if (out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) throw UsageError("--gdb -: cannot take standard output");
    return std::unique_ptr<GdbConnection>(new GdbConnection(STDIN_FILENO, out, -1, "-"));
  }
  const size_t colon = given.rfind(':');
  const std::string host = colon == std::string::npos ? "127.0.0.1" : given.substr(0, colon);
  const std::string port_text = colon == std::string::npos ? given : given.substr(colon + 1);
  char *end = nullptr;
  const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
  in_addr address{};
  if (port_text.empty() || *end != '\0' || port == 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address) != 1) {
    throw UsageError("--gdb " + given + ": not -, PORT or HOST:PORT (HOST an IPv4 address)");
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr = address;
  // SO_REUSEADDR lets a new run bind the port while connections of the last one are still in
  // TIME_WAIT.
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || listen(listener, 1) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (listener >= 0) close(listener);
    throw UsageError("--gdb " + given + ": cannot listen there: " + why);
  }
  return std::unique_ptr<GdbConnection>(new GdbConnection(-1, -1, listener, host + ":" + port_text));
}

GdbConnection::GdbConnection(int in, int out, int listener, std::string where)
    : in_(in), out_(out), listener_(listener), where_(std::move(where)) {}

GdbConnection::~GdbConnection() {
  // On TCP, in_ and out_ are one socket, closed once. On standard input and output only the
  // duplicated descriptor is closed.
  if (listener_ >= 0) {
    close(listener_);
    if (in_ >= 0) close(in_);
  } else if (out_ >= 0) {
    close(out_);
  }
}

bool GdbConnection::Connect() {
  if (gone_) return false;
  if (in_ >= 0) return true;
  std::fprintf(stderr, "peisim: waiting for gdb on %s (target remote %s)\n", where_.c_str(), where_.c_str());
  int socket = -1;
  do {
    socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    gone_ = true;
    return false;
  }
  in_ = out_ = socket;
  return true;
}

bool GdbConnection::ReadByte(uint8_t &byte) {
  // next_ == buffered_ means that the buffer is used up. End of file counts as gdb gone, like an
  // error.
  if (next_ == buffered_) {
    ssize_t got;
    do {
      got = read(in_, buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      gone_ = true;
      return false;
    }
    buffered_ = static_cast<size_t>(got);
    next_ = 0;
  }
  byte = buffer_[next_++];
  return true;
}

bool GdbConnection::WriteAll(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(out_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      gone_ = true;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Sends one packet and waits for gdb's acknowledgement, sending again on a refusal.
bool GdbConnection::Send(const std::string &payload) {
  const std::string packet = EncodeGdbPacket(payload);
  // kResends counts every sending, the first included. While waiting, only '+' and '-' matter:
  // other input that completes here, packets too, is dropped.
  for (int attempt = 0; attempt < kResends; ++attempt) {
    if (!WriteAll(packet)) return false;
    for (;;) {
      uint8_t byte;
      if (!ReadByte(byte)) return false;
      const GdbInput input = reader_.Take(byte);
      if (input.kind == GdbInput::Kind::kAck) return true;
      if (input.kind == GdbInput::Kind::kNack) break;
    }
  }
  gone_ = true;
  return false;
}

Resume GdbConnection::Serve(GdbSession &session, const std::string &stop_reply, const std::string &message) {
  if (!Connect()) return Resume::kDetach;
  session.set_stop_reply(stop_reply);
  // Only a gdb that resumed the target expects an unasked stop reply. At the first stop it asks
  // with '?' itself, so nothing is sent and the message goes to standard error.
  if (waiting_) {
    for (size_t at = 0; at < message.size(); at += kConsoleText) {
      if (!Send("O" + HexEncode(std::string_view(message).substr(at, kConsoleText)))) return Resume::kDetach;
    }
    if (!Send(stop_reply)) return Resume::kDetach;
    waiting_ = false;
  } else if (!message.empty()) {
    std::fputs(message.c_str(), stderr);
  }
  for (;;) {
    uint8_t byte;
    if (!ReadByte(byte)) return Resume::kDetach;
    const GdbInput input = reader_.Take(byte);
    if (input.kind == GdbInput::Kind::kBadPacket) {
      if (!WriteAll("-")) return Resume::kDetach;
      continue;
    }
    if (input.kind != GdbInput::Kind::kPacket) continue;  // an interrupt of a stopped target, stray acks
    if (!WriteAll("+")) return Resume::kDetach;
    const GdbSession::Answer answer = session.Handle(input.payload);
    if (answer.reply && !Send(*answer.reply)) return Resume::kDetach;
    if (answer.resume) {
      // After a detach nobody waits, so Exited sends nothing.
      waiting_ = *answer.resume != Resume::kDetach;
      return *answer.resume;
    }
  }
}

bool GdbConnection::Interrupted() {
  if (gone_ || in_ < 0) return false;
  bool interrupted = false;
  for (;;) {
    // poll sees only the descriptor, so buffered bytes are used first. A hang-up also makes poll
    // return 1; ReadByte then finds the end and sets gone_.
    if (next_ == buffered_) {
      pollfd ready{in_, POLLIN, 0};
      if (poll(&ready, 1, 0) != 1) return interrupted;
    }
    uint8_t byte;
    if (!ReadByte(byte)) return interrupted;
    if (reader_.Take(byte).kind == GdbInput::Kind::kInterrupt) interrupted = true;
  }
}

void GdbConnection::Exited(int code) {
  if (gone_ || !waiting_ || in_ < 0) return;
  char reply[8];
  // Only the low eight bits fit the reply: 256 gives W00, -1 gives Wff.
  std::snprintf(reply, sizeof reply, "W%02x", code & 0xFF);
  Send(reply);
  waiting_ = false;
}

}  // namespace peisim
