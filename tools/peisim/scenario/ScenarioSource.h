// A scenario's text for a run that reads it twice (once to check it, once as the boots
// run): copied, as it is read, into an unlinked scratch file and read back from there in
// chunks. The second reading sees what the first one did, even when the file is changed
// during the run or came on standard input, and the text is never held in memory whole.
#ifndef TOOLS_PEISIM_SCENARIO_SCENARIOSOURCE_H_
#define TOOLS_PEISIM_SCENARIO_SCENARIOSOURCE_H_

#include <cstddef>
#include <memory>
#include <string>

namespace peisim {

class ScenarioSource {
 public:
  // All of `path` ("-": standard input), up to kLargestInputFile bytes. A file that cannot
  // be read or is larger is a UsageError naming it ("<stdin>" for standard input).
  static std::shared_ptr<const ScenarioSource> Read(const std::string &path);
  // A text already in memory.
  static std::shared_ptr<const ScenarioSource> Of(std::string text);

  ~ScenarioSource();
  ScenarioSource(const ScenarioSource &) = delete;
  ScenarioSource &operator=(const ScenarioSource &) = delete;

  size_t size() const { return size_; }
  // Copies up to `size` bytes from `offset` on into `into`; returns how many (0 at the end).
  size_t Read(size_t offset, char *into, size_t size) const;
  // The whole text.
  std::string Whole() const;
  // Whether the text is in a scratch file rather than in memory.
  bool spilled() const { return scratch_ >= 0; }

 private:
  ScenarioSource() = default;
  void Append(const char *data, size_t size);
  void KeepInMemory();

  int scratch_ = -1;  // the unlinked scratch file, or -1 when the text is in `text_`
  std::string text_;
  size_t size_ = 0;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_SCENARIOSOURCE_H_
