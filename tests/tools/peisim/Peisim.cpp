/*
 * Starts the peisim binary as a child process with its three standard streams tied to files, waits
 * for it and hands back its exit code and output as strings. A scratch directory, named after the
 * running test, holds the files a test gives to the binary or gets from it, and goes when its
 * object does. The other helpers choose the builds to run, split the output into events and make a
 * changed copy of the firmware image. Output files are named by process alone, so one test process
 * must not make two runs at once.
 */
#include "tests/tools/peisim/Peisim.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace test {

// Must be constructed while a test is running, because current_test_info() is null outside one.
ScratchDir::ScratchDir() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name) {
    // Names of parameterised tests contain slashes, which would otherwise make nested directories.
    if (c == '/') c = '_';
  }
  path_ = std::filesystem::temp_directory_path() / ("peisim-" + std::to_string(getpid()) + "-" + name);
  // An earlier process may have had the same id and left its directory behind, so the test starts
  // from an empty one.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(path_); }

std::string ScratchDir::Write(const std::string &name, const std::string &contents) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream is closed at the end of this statement, so the contents are in the file
  // before its path is returned.
  std::ofstream(file, std::ios::binary) << contents;
  return file.string();
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted to let tests compare
  // them with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Invocation RunPeisim(const std::vector<std::string> &args, const std::string &input,
                     const std::vector<std::string> &environment) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string out_path = (dir / ("peisim-out-" + std::to_string(getpid()))).string();
  const std::string err_path = (dir / ("peisim-err-" + std::to_string(getpid()))).string();

  // Output goes to files and not to pipes, so a child that writes a lot cannot block on a full
  // pipe while this process sits in waitpid.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv_strings = {PEISIM_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers refer to the strings' own buffers, so they are taken once argv_strings has its
  // final size.
  for (std::string &arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<char *> envp;
  for (const std::string &entry : environment) envp.push_back(const_cast<char *>(entry.c_str()));
  for (char **entry = environ; *entry; ++entry) {
    const std::string_view name(*entry, std::strcspn(*entry, "="));
    // An inherited variable is dropped when an entry has exactly its name. For "TZ=UTC", an
    // inherited TZ goes, but one called T stays, because the character after the T in the entry is
    // Z and not an equals sign.
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string &mine) {
      return mine.size() > name.size() && mine.compare(0, name.size(), name) == 0 && mine[name.size()] == '=';
    });
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  Invocation result;
  pid_t pid = 0;
  // If the process cannot be started, exit_code keeps its initial -1.
  if (posix_spawn(&pid, PEISIM_BINARY, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as a shell does it: signal 11 gives 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadText(out_path);
  result.err = ReadText(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

std::vector<std::vector<std::string>> Builds() {
  // This is one entry with no options, not an empty list, so a loop over the builds runs at least
  // once.
  std::vector<std::vector<std::string>> builds = {{}};
#ifdef BOOTSTATE_IMAGE_TE
  builds.push_back({"--image", BOOTSTATE_IMAGE_TE});
#endif
  return builds;
}

std::vector<peisim::Json> ParseLines(const std::string &text) {
  std::vector<peisim::Json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) events.push_back(peisim::Json::parse(line));
  return events;
}

#ifdef BOOTSTATE_IMAGE_TE
std::string ImageWithAnotherBootCode(const ScratchDir &dir) {
  std::string image = ReadText(BOOTSTATE_IMAGE_TE);
  // The length is given because the bytes include zeros, at which a plain string literal would
  // end.
  const std::string table("\x01\x00\x00\x03\x10\x00\x00\x03", 8);  // codes 1 and 2, little-endian
  const size_t at = image.find(table);
  EXPECT_NE(at, std::string::npos);
  // The pattern must occur once, or the byte changed below might belong to something else.
  EXPECT_EQ(image.find(table, at + 1), std::string::npos);
  image[at] = 0x02;
  return dir.Write("changed.te", image);
}
#endif

}  // namespace test
