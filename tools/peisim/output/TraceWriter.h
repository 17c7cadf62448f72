// The trace written in its one format, JSON Lines (docs/trace.md): each event a line, its
// fields as the events table (sim/trace/Events.h) lists them. The line is built straight into
// a buffer, with no JSON document in between; nlohmann-json writes only text that needs
// escaping, so the bytes are exactly what its dump() would write.
#ifndef TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_
#define TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_

#include <string>
#include <vector>

#include "sim/trace/Trace.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

// Adds `event` to `out` as its line, newline included.
void AppendTraceLine(const sim::TraceEvent &event, std::string &out);

// The event's line without its newline.
std::string TraceLine(const sim::TraceEvent &event);

// The event as a document, for readers that look fields up (tests, diff).
Json TraceEventJson(const sim::TraceEvent &event);

// The events of the boot `trace` holds, as documents.
std::vector<Json> TraceJson(const sim::Trace &trace);

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_TRACEWRITER_H_
