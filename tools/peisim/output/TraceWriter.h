// The trace written in its one format, JSON Lines (docs/trace.md): each event a line, its
// fields as the events table (sim/trace/Events.h) lists them, their keys made from that table
// when peisim is built. The line is written straight into a buffer from the typed event, with
// no JSON document in between, byte for byte what nlohmann-json's dump() of the event would
// write; nlohmann-json writes only text that is not ASCII (and refuses what is not UTF-8).
#ifndef TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_
#define TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/support/AppendBuffer.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

// Adds `event` to `out` as its line, newline included. Throws nlohmann-json's type_error for
// text that is not UTF-8, adding nothing.
void AppendTraceLine(const sim::TraceEvent &event, sim::AppendBuffer<char> &out);

// The event's line without its newline.
std::string TraceLine(const sim::TraceEvent &event);

// The event as a document, for readers that look fields up (tests, diff).
Json TraceEventJson(const sim::TraceEvent &event);

// The events of the boot `trace` holds, as documents.
std::vector<Json> TraceJson(const sim::Trace &trace);

// The trace file written in large pieces: lines gather in a buffer that goes out when it holds
// `capacity` bytes, when a boot ends, at Flush, and when the writer goes (a run stopped by an
// error still leaves every event it traced). A boot's events thus take one write or few.
class TraceFileWriter {
 public:
  static constexpr size_t kCapacity = 1 << 20;

  explicit TraceFileWriter(OutputFile &file, size_t capacity = kCapacity);
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter &) = delete;
  TraceFileWriter &operator=(const TraceFileWriter &) = delete;

  // Adds a line (the run header), newline included.
  void AddLine(std::string_view line);
  void Add(const sim::TraceEvent &event);
  // Writes what is held; throws the UsageError of the first write that failed, after which
  // nothing more is written.
  void Flush();

 private:
  void Drain();

  OutputFile &file_;
  size_t capacity_;
  sim::AppendBuffer<char> buffer_;
  std::optional<UsageError> error_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_
