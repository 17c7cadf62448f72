#include "tools/peisim/output/Report.h"

#include "tools/peisim/output/Colour.h"

#include <array>
#include <cstdio>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "pi/PiStatus.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/run/Patterns.h"

namespace peisim {
namespace {

using sim::EventKind;
using sim::TraceEvent;
using sim::TraceField;

constexpr size_t kWidth = 80;
constexpr size_t kTextColumn = 20;  // labels fill the columns before it
constexpr size_t kTextWidth = kWidth - kTextColumn;

constexpr uint32_t kCmosPrimaryRequest = 0x3D;
constexpr uint32_t kCmosBootRequest = 0xAC;
constexpr uint32_t kCmosAttemptCount = 0xAF;
constexpr unsigned kAttemptLimit = 3;  // the count at which a request is dropped
constexpr unsigned kGuidHobType = 4;      // EFI_HOB_TYPE_GUID_EXTENSION
constexpr unsigned kGuidHobHeader = 24;   // generic HOB header and the GUID
constexpr size_t kLongestShownValue = 8;  // bytes; longer values are given by their size

std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

std::string Byte(uint8_t value) { return sim::ToHex(&value, 1); }

std::string Quoted(const std::string &text) { return "\"" + Escaped(text) + "\""; }

// " (EFI_DEVICE_ERROR)" after a call that did not simply succeed.
std::string StatusNote(const TraceEvent &event) {
  return event.status() == 0 ? "" : " (" + StatusName(event.status()) + ")";
}

// Bytes as text when they are all letters or digits ("ZOVA"), otherwise in hex.
std::string Shown(std::span<const uint8_t> bytes) {
  bool text = bytes.size() >= 2;
  for (uint8_t b : bytes)
    text = text && ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'));
  if (text) return Quoted(std::string(bytes.begin(), bytes.end()));
  return bytes.size() <= kLongestShownValue ? sim::ToHex(bytes.data(), bytes.size())
                                            : std::to_string(bytes.size()) + " bytes";
}

// A variable's data: a UTF-16 string with its terminating 0 as text, otherwise as bytes.
std::string VariableValue(std::span<const uint8_t> data) {
  bool utf16_text =
      data.size() >= 4 && data.size() % 2 == 0 && data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
  std::string text;
  for (size_t i = 0; utf16_text && i + 2 < data.size(); i += 2) {
    utf16_text = data[i] >= 0x20 && data[i] < 0x7F && data[i + 1] == 0;
    text.push_back(static_cast<char>(data[i]));
  }
  return utf16_text ? Quoted(text) : Shown(data);
}

std::string HexOf(std::span<const uint8_t> bytes) { return sim::ToHex(bytes.data(), bytes.size()); }

// `text` broken into lines of at most `width` columns, at spaces where it can be.
std::vector<std::string> Wrap(std::string text, size_t width) {
  std::vector<std::string> lines;
  while (text.size() > width) {
    size_t cut = text.rfind(' ', width);
    if (cut == std::string::npos || cut == 0) cut = width;
    lines.push_back(text.substr(0, cut));
    text.erase(0, cut + (text[cut] == ' ' ? 1 : 0));
  }
  lines.push_back(text);
  return lines;
}

// Items filled into the text column, kept whole where they fit; a line that another
// follows ends with ';'. `last`, when given, is one more item after them.
std::vector<std::string> Fill(const std::vector<std::string> &items, const char *last = nullptr) {
  std::vector<std::string> lines;
  std::string line;
  const auto fill = [&](std::string_view item) {
    if (!line.empty() && line.size() + 2 + item.size() < kTextWidth) {
      line.append("; ").append(item);
      return;
    }
    if (!line.empty()) lines.push_back(std::move(line.append(";")));
    if (item.size() <= kTextWidth - 1) {
      line.assign(item);
      return;
    }
    std::vector<std::string> pieces = Wrap(std::string(item), kTextWidth - 1);
    lines.insert(lines.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end() - 1));
    line = std::move(pieces.back());
  };
  for (const std::string &item : items) fill(item);
  if (last) fill(last);
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void AddLines(std::string &out, const std::string &label, const std::vector<std::string> &lines) {
  size_t head = 2 + label.size();  // the columns "  label" takes, until it is written
  if (head >= kTextColumn) {
    out.append("  ").append(label) += '\n';
    head = 0;
  }
  for (const std::string &line : lines) {
    if (head != 0) out.append("  ").append(label);
    out.append(kTextColumn - head, ' ').append(line) += '\n';
    head = 0;
  }
}

struct Style {
  bool colour;
  std::string Paint(const char *code, const std::string &text) const { return peisim::Paint(colour, code, text); }
  std::string Bold(const std::string &text) const { return Paint(colour::kBold, text); }
};

std::string HandlerLabel(const std::string &ppi) {
  if (ppi == "gEarlyHandoffTriggerPpiGuid") return "early hand-off";
  if (ppi == "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI") return "memory discovered";
  if (ppi == "gFinalizeTriggerPpiGuid") return "finalisation";
  return ppi;
}

// A failure that is part of normal running and not worth a mention: a PPI, key or
// variable that is not there, a buffer sized too small on purpose.
bool Expected(const TraceEvent &event) {
  return event.status() == EFI_NOT_FOUND || event.status() == EFI_BUFFER_TOO_SMALL;
}

// The call in a few words, as a failure names it: cmos.read 0xAF, key.read "SIPB".
std::string CallName(const TraceEvent &event) {
  std::string name = event.ev();
  if (event.has(TraceField::kOffset)) name += " " + Hex(event.offset(), 2);
  if (event.has(TraceField::kKey)) name += " " + Quoted(event.key());
  if (event.has(TraceField::kName)) name += " " + Escaped(std::string(event.name()));
  if (event.has(TraceField::kGuid)) name += " " + (event.guid() ? sim::GuidName(*event.guid()) : "NULL");
  return name;
}

// One handler's run: what it did, in the order it did it.
struct Row {
  std::string label;
  std::vector<std::string> items;
  std::string kind;                    // of the last item: the next of its kind joins it
  std::optional<uint32_t> cmos_chain;  // a one-byte CMOS change the next write there extends
  uint64_t wait_us = 0;                // of the last item, when it is a wait
  bool changed = false;                // anything but the time it started
};

// The rows of one boot, read from its events.
class HandlerRows {
 public:
  explicit HandlerRows(const BootRecord &boot) : cmos_(boot.before.cmos) {
    NameModuleHobs(boot.events);
    const std::vector<PatternRun> patterns = FindPatterns(boot.events);
    auto pattern = patterns.begin();
    for (size_t i = 0; i < boot.events.size(); ++i) {
      if (pattern != patterns.end() && pattern->first == i) {
        AddPattern(*pattern);
        i = pattern->last;
        ++pattern;
      } else {
        Read(boot.events[i]);
      }
    }
    for (size_t row : open_) {
      rows_[row].items.push_back("did not return");
      rows_[row].changed = true;
    }
  }

  const std::vector<Row> &rows() const { return rows_; }

 private:
  // The GUID HOBs the module created are the last ones of the list the boot left.
  void NameModuleHobs(const sim::Trace &events) {
    end_ = events.boot_end();
    if (!end_) return;
    size_t created = 0;
    for (const TraceEvent event : events) created += IsGuidHobCreated(event);
    next_module_hob_ = end_->hob_count() - std::min(created, end_->hob_count());
  }

  static bool IsGuidHobCreated(const TraceEvent &event) {
    return event.kind() == EventKind::kCreateHob && event.number(0) == kGuidHobType && !event.failed();
  }

  void Read(const TraceEvent &event) {
    const EventKind kind = event.kind();
    if (kind == EventKind::kEntry) return Open("entry", event);
    if (kind == EventKind::kNotify) return Open(HandlerLabel(sim::GuidName(*event.guid())), event);
    if (kind == EventKind::kGetBootMode && !event.failed()) boot_mode_ = event.value();
    if (kind == EventKind::kBootStart) boot_mode_ = event.boot_mode();
    if (open_.empty()) return;
    switch (kind) {
      case EventKind::kEntryReturn:
      case EventKind::kNotifyReturn: return Close(event);
      case EventKind::kKeyWrite: return WriteKey(event);
      case EventKind::kVarSet: return SetVariable(event);
      case EventKind::kCreateHob:
        if (IsGuidHobCreated(event)) return AddHob(event);
        break;
      // A failed call reads as failed, never as the success it was meant to be.
      case EventKind::kInstallPpi:
        return Add(event.failed() ? "install failed" : "installed", JoinGuids(event) + StatusNote(event));
      case EventKind::kNotifyPpi:
        return Add(event.failed() ? "notify failed on" : "notify on", JoinGuids(event) + StatusNote(event));
      case EventKind::kSetBootMode: return SetBootMode(event);
      case EventKind::kCmosWrite: return WriteCmos(event);
      case EventKind::kMmioWrite: return Add("mmio", Register(event, 8));
      case EventKind::kIoWrite: return Add("io", Register(event, 4));
      case EventKind::kStall: return Wait(event.us());
      case EventKind::kPulse: return Add("pulse", std::to_string(event.number(1)) + " ms");
      case EventKind::kPowerAction: return Add("power action", std::to_string(event.value()), nullptr);
      default: break;
    }
    if (event.failed() && !Expected(event)) Add("failed", CallName(event) + StatusNote(event));
  }

  Row &Current() { return rows_[open_.back()]; }

  void Open(const std::string &label, const TraceEvent &event) {
    rows_.push_back({label, {}, {}, {}, 0, false});
    open_.push_back(rows_.size() - 1);
    const uint64_t t = event.t_us();
    if (t > 0) rows_.back().items.push_back("at " + Seconds(t));
  }

  void Close(const TraceEvent &event) {
    if (event.status() != 0) Add("returned", StatusName(event.status()), nullptr);
    if (event.has(sim::TraceField::kStack)) Add("stack", std::to_string(event.number(0)) + " B", nullptr);
    open_.pop_back();
  }

  // Adds an item; one of the same kind as the last joins it, unless `joiner` is null.
  void Add(std::string_view kind, std::string text, const char *joiner = ", ") {
    Row &row = Current();
    if (joiner && row.kind == kind && !row.items.empty()) {
      row.items.back().append(joiner).append(text);
    } else if (kind.empty()) {
      row.items.push_back(std::move(text));
    } else {
      std::string item;
      item.reserve(kind.size() + 1 + text.size());
      item.append(kind).append(" ").append(text);
      row.items.push_back(std::move(item));
    }
    row.kind = joiner ? kind : std::string_view();
    row.cmos_chain.reset();
    row.changed = true;
  }

  void Wait(uint64_t us) {
    Row &row = Current();
    if (row.kind == "wait") {
      row.wait_us += us;
      row.items.back() = "wait " + Seconds(row.wait_us);
      return;
    }
    Add("wait", Seconds(us));
    Current().wait_us = us;
  }

  void AddPattern(const PatternRun &run) {
    if (open_.empty()) return;
    std::string text = run.Name() + ": " + std::to_string(run.steps.size()) + " steps in " +
                       Seconds(run.end_us - run.start_us);
    if (run.steps.back().on) text += ", light left on";
    Add("", text, nullptr);
  }

  void WriteKey(const TraceEvent &event) {
    Add("keys", Quoted(event.key()) + "=" + HexOf(event.data()) + StatusNote(event), " ");
  }

  void SetVariable(const TraceEvent &event) {
    const std::string name = Escaped(std::string(event.name()));
    if (event.size() == 0) return Add("deleted", "variable " + name + StatusNote(event));
    Add("var", name + "=" + VariableValue(event.data()) + StatusNote(event));
  }

  void AddHob(const TraceEvent &event) {
    const unsigned length = event.number(1);
    if (!end_ || next_module_hob_ >= end_->hob_count()) return Add("HOB", "of " + std::to_string(length) + " bytes");
    const sim::TraceHob hob = end_->hob(next_module_hob_++);
    const size_t shown = std::min<size_t>(hob.data.size(), length > kGuidHobHeader ? length - kGuidHobHeader : 0);
    Add("HOB", sim::GuidName(hob.guid) + "=" + Shown(hob.data.first(shown)));
  }

  void SetBootMode(const TraceEvent &event) {
    const uint32_t mode = event.value();
    if (event.failed()) return Add("boot mode", "-> " + BootModeName(mode) + " failed" + StatusNote(event), nullptr);
    if (mode != boot_mode_) Add("boot mode ->", BootModeName(mode), nullptr);
    if (!event.failed()) boot_mode_ = mode;
  }

  void WriteCmos(const TraceEvent &event) {
    const uint32_t offset = event.offset();
    const std::span<const uint8_t> bytes = event.data();
    if (event.failed() || offset + bytes.size() > cmos_.size()) {
      return Add("CMOS", Hex(offset, 2) + " write failed" + StatusNote(event));
    }
    const sim::Bytes before(cmos_.begin() + offset, cmos_.begin() + offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), cmos_.begin() + offset);
    if (std::equal(before.begin(), before.end(), bytes.begin(), bytes.end())) return;
    Row &row = Current();
    if (bytes.size() == 1 && row.kind == "CMOS" && row.cmos_chain == offset) {
      row.items.back() += "->" + Byte(bytes[0]);
      return;
    }
    std::string where = Hex(offset, 2);
    if (bytes.size() > 1) where += ".." + Hex(offset + bytes.size() - 1, 2);
    Add("CMOS", where + " " +
                    (bytes.size() > kLongestShownValue ? std::to_string(bytes.size()) + " bytes"
                                                       : Shown(before) + "->" + Shown(bytes)) +
                    StatusNote(event));
    if (bytes.size() == 1) Current().cmos_chain = offset;
  }

  static std::string JoinGuids(const TraceEvent &event) {
    std::string text;
    for (const EFI_GUID &guid : event.guids()) {
      if (!text.empty()) text += ", ";
      text += sim::GuidName(guid);
    }
    return text;
  }

  static std::string Register(const TraceEvent &event, int digits) {
    return Hex(event.address(), digits) + "=" + Hex(event.value(), static_cast<int>(event.width() / 4));
  }

  std::vector<Row> rows_;
  std::vector<size_t> open_;  // the handlers running, innermost last
  std::array<uint8_t, sim::kCmosSize> cmos_;
  const sim::BootEndState *end_ = nullptr;
  size_t next_module_hob_ = 0;  // the first GUID HOB the module created
  uint32_t boot_mode_ = 0;
};

// The CMOS bytes at `offsets` as the boot found them, and as it left them where they changed.
std::string CmosBytes(std::initializer_list<uint32_t> offsets,
                      const std::array<uint8_t, sim::kCmosSize> &before,
                      const std::optional<std::array<uint8_t, sim::kCmosSize>> &after) {
  std::string text;
  for (const uint32_t offset : offsets) {
    text += (text.empty() ? "" : ", ") + Hex(offset, 2) + " " + Byte(before[offset]);
    if (after && (*after)[offset] != before[offset]) text += "->" + Byte((*after)[offset]);
  }
  return text;
}

// "key.read "HBKP" -> EFI_DEVICE_ERROR", "cmos.write 0xAF, 2nd call -> EFI_NOT_READY"
std::string FaultRuleText(const sim::FaultRule &rule) {
  std::string text = sim::EventName(rule.call);
  if (rule.offset) text += " " + Hex(*rule.offset, 2);
  if (rule.key) text += " " + Quoted(*rule.key);
  if (rule.name) text += " " + Quoted(*rule.name);
  if (rule.guid) text += " " + sim::GuidName(*rule.guid);
  if (rule.nth) text += ", call " + std::to_string(*rule.nth);
  return text + " -> " + StatusName(rule.status);
}

// A CMOS byte and every value the boot wrote into it, in order: "0xAF 00->01->00", so
// that a count raised and lowered again does not read as untouched.
std::string CmosChain(uint32_t offset, const std::array<uint8_t, sim::kCmosSize> &before, const sim::Trace &events) {
  std::string text = Hex(offset, 2) + " " + Byte(before[offset]);
  uint8_t last = before[offset];
  for (const TraceEvent event : events) {
    if (event.kind() != EventKind::kCmosWrite || event.failed()) continue;
    const std::span<const uint8_t> bytes = event.data();
    if (offset < event.offset() || offset >= event.offset() + bytes.size()) continue;
    const uint8_t value = bytes[offset - event.offset()];
    if (value != last) text += "->" + Byte(value);
    last = value;
  }
  return text;
}

std::string BeforeAndAfter(const std::string &before, const std::optional<std::string> &after) {
  if (!after) return before;
  return *after == before ? before + " (unchanged)" : before + " -> " + *after;
}

struct Ending {
  std::string how;  // the first word, which carries the colour
  std::string rest;
};

Ending HowItEnded(const sim::Trace &events) {
  if (!events.boot_end()) return {"stopped", "by an internal error"};
  const TraceEvent end = events.back();
  const std::string how = sim::BootHowName(end.how());
  const std::string after = "after " + Seconds(BootLength(events));
  if (how == "fault") return {how, after + ": " + std::string(end.error())};
  if (how == "reset" && events.size() > 1 && events[events.size() - 2].kind() == EventKind::kPowerAction) {
    return {how, "by the power action " + after};
  }
  return {how, after};
}

const char *EndingColour(const std::string &how) {
  if (how == "completed") return colour::kGood;
  if (how == "reset") return colour::kWarning;
  return colour::kBad;
}

// The boot in one line: what it became, the attempt the count gave it, how it closed.
// "recovery, attempt 1 of 3, closed by finalisation"
std::string Verdict(const BootRecord &boot) {
  const sim::BootEndState *end = boot.events.boot_end();
  if (!end) return "stopped by an internal error";
  std::string text;
  switch (end->boot_mode()) {
    case BOOT_IN_RECOVERY_MODE: text = "recovery"; break;
    case BOOT_ON_FLASH_UPDATE: text = "flash update"; break;
    case BOOT_ON_S3_RESUME: text = "S3 resume"; break;
    case BOOT_ON_S4_RESUME: text = "S4 resume"; break;
    case BOOT_WITH_FULL_CONFIGURATION: text = "normal boot"; break;
    default: text = BootModeName(end->boot_mode()); break;
  }
  // The count: the first write of 0xAF that raises it, and whether the limit reset it.
  uint8_t count = boot.before.cmos[kCmosAttemptCount];
  std::optional<unsigned> attempt;
  bool dropped = false, closed = false;
  for (const TraceEvent event : boot.events) {
    if (event.kind() == EventKind::kPowerAction) closed = true;
    if (event.kind() != EventKind::kCmosWrite || event.failed() || event.offset() != kCmosAttemptCount ||
        event.data().size() != 1) {
      continue;
    }
    const uint8_t value = event.data()[0];
    if (!attempt && value == static_cast<uint8_t>(count + 1)) {
      attempt = value;
    } else if (attempt && *attempt >= kAttemptLimit && value == 0) {
      dropped = true;
    }
    count = value;
  }
  if (attempt && *attempt >= 1 && *attempt <= kAttemptLimit) {
    text += ", attempt " + std::to_string(*attempt) + " of " + std::to_string(kAttemptLimit);
  }
  if (dropped) text += ", request dropped";
  if (closed) text += ", closed by finalisation";
  const TraceEvent last = boot.events.back();
  if (last.kind() == EventKind::kBootEnd && last.how() == sim::BootHow::kFault) text += ", module fault";
  if (last.kind() == EventKind::kBootEnd && last.how() == sim::BootHow::kReset) text += ", reset";
  return text;
}

void AddBoot(std::string &out, size_t number, const BootRecord &boot, const Style &style) {
  out += style.Bold("Boot " + std::to_string(number)) + ": " + Verdict(boot) + "\n";
  const sim::BootEndState *end = boot.events.boot_end();
  const uint32_t platform_mode = boot.events[0].boot_mode();
  std::optional<std::string> left_mode;
  std::optional<std::array<uint8_t, sim::kCmosSize>> after;
  if (end) {
    left_mode = BootModeName(end->boot_mode());
    after = end->machine().cmos;
  }
  AddLines(out, "boot mode", Fill({BeforeAndAfter(BootModeName(platform_mode), left_mode)}));
  AddLines(out, "request", {CmosBytes({kCmosPrimaryRequest, kCmosBootRequest}, boot.before.cmos, after)});
  AddLines(out, "attempt count", {CmosChain(kCmosAttemptCount, boot.before.cmos, boot.events)});
  if (boot.plan && !boot.plan->absent.empty()) {
    std::vector<std::string> absent;
    for (sim::PlatformPpi ppi : boot.plan->absent) absent.emplace_back(sim::PlatformPpiName(ppi));
    AddLines(out, "absent", Fill(absent));
  }
  if (boot.plan && !boot.plan->fail.empty()) {
    std::vector<std::string> rules;
    for (const sim::FaultRule &rule : boot.plan->fail) rules.push_back(FaultRuleText(rule));
    AddLines(out, "fail rules", Fill(rules));
  }
  const HandlerRows handlers(boot);
  for (const Row &row : handlers.rows()) AddLines(out, row.label, Fill(row.items, row.changed ? nullptr : "no changes"));
  const Ending ending = HowItEnded(boot.events);
  std::vector<std::string> lines = Fill({ending.how + " " + ending.rest});
  lines.front().replace(0, ending.how.size(), style.Paint(EndingColour(ending.how), ending.how));
  AddLines(out, "end", lines);
}

}  // namespace

ReportWriter::ReportWriter(std::string name, std::string description, bool colour)
    : name_(std::move(name)), description_(std::move(description)), colour_(colour) {}

std::string ReportWriter::Title() const {
  const Style style{colour_};
  std::string out;
  std::string title = name_.empty() ? "scenario" : Escaped(name_);
  if (!description_.empty()) title += ": " + Escaped(description_);
  for (const std::string &line : Wrap(title, kWidth)) out += style.Bold(line) + "\n";
  if (!state_file_.empty()) {
    for (const std::string &line : Wrap("machine from the state file " + Escaped(state_file_) + ", not the scenario's",
                                        kWidth)) {
      out += line + "\n";
    }
  }
  return out;
}

std::string ReportWriter::Boot(const BootRecord &boot) {
  std::string out = "\n";
  AddBoot(out, ++boots_, boot, Style{colour_});
  ++endings_[HowItEnded(boot.events).how];
  return out;
}

std::string ReportWriter::Summary() const {
  std::string text = "\n" + std::to_string(boots_) + (boots_ == 1 ? " boot:" : " boots:");
  bool first = true;
  for (const char *how : {"completed", "reset", "fault", "stopped"}) {
    const auto count = endings_.find(how);
    if (count == endings_.end()) continue;
    text += std::string(first ? " " : ", ") + std::to_string(count->second) + " " + how;
    first = false;
  }
  return text + ".\n";
}

}  // namespace peisim
