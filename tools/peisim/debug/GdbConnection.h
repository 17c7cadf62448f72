// The link to gdb: standard input and output (`--gdb -`, for gdb's `target remote |`) or a
// TCP port that gdb connects to. It carries packets with their acknowledgements; the
// session decides what they say.
#ifndef TOOLS_PEISIM_DEBUG_GDBCONNECTION_H_
#define TOOLS_PEISIM_DEBUG_GDBCONNECTION_H_

#include <memory>
#include <string>

#include "tools/peisim/debug/GdbPackets.h"
#include "tools/peisim/debug/GdbSession.h"

namespace peisim {

class GdbConnection {
 public:
  // "-", or "[HOST:]PORT" (HOST 127.0.0.1 unless given), listened on at once and accepted at
  // the first stop. With "-" peisim's own standard output goes to standard error from here
  // on. A UsageError for a bad address or one that cannot be listened on.
  static std::unique_ptr<GdbConnection> Open(const std::string &given);
  ~GdbConnection();
  GdbConnection(const GdbConnection &) = delete;
  GdbConnection &operator=(const GdbConnection &) = delete;

  // The target has stopped: tells gdb (`message` first, on gdb's console, when gdb waits for
  // the stop), then answers its packets until it resumes. A gdb that went away detaches.
  Resume Serve(GdbSession &session, const std::string &stop_reply, const std::string &message);

  // Whether gdb sent its interrupt (Ctrl-C) while the target ran; never blocks.
  bool Interrupted();

  // The run is over: a gdb that waits for a stop hears that the program exited with `code`.
  void Exited(int code);

 private:
  GdbConnection(int in, int out, int listener, std::string where);
  bool Connect();
  bool ReadByte(uint8_t &byte);
  bool Send(const std::string &payload);
  bool WriteAll(const std::string &bytes);

  int in_ = -1;
  int out_ = -1;
  int listener_ = -1;
  std::string where_;  // what the listener listens on, for the message to the user
  GdbPacketReader reader_;
  bool waiting_ = false;  // gdb resumed the target and waits for its stop
  bool gone_ = false;
  uint8_t buffer_[512];
  size_t buffered_ = 0;
  size_t next_ = 0;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_DEBUG_GDBCONNECTION_H_
