#include "tests/support/cbm_tools.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>

namespace dskhub::testing {

std::string MissingToolText(const std::string& tool) {
  return tool + " is not installed (Debian package " + tool + "; .ci/run installs it)";
}

#ifdef _WIN32
// The tools are Linux programs here: a Windows build of the tests finds none and skips.
bool HaveTool(const std::string&) {
  return false;
}

int RunTool(const std::vector<std::string>&, std::string*, const std::filesystem::path&) {
  return -1;
}
#else
bool HaveTool(const std::string& tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

int RunTool(const std::vector<std::string>& argv, std::string* output,
            const std::filesystem::path& workDir) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  output->clear();
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

bool MakeImage(const std::filesystem::path& image, const std::vector<ToolFile>& files,
               std::string* output, const std::vector<std::string>& options) {
  std::vector<std::string> argv{"cc1541", "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  const std::filesystem::path staging = image.parent_path() / (image.filename().string() + ".in");
  std::filesystem::create_directories(staging);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path local = staging / ("file" + std::to_string(i));
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char*>(files[i].data.data()),
               static_cast<std::streamsize>(files[i].data.size()));
    argv.insert(argv.end(), {"-f", files[i].name, "-T", files[i].type, "-w", local.string()});
  }
  argv.push_back(image.string());
  const int status = RunTool(argv, output);
  std::filesystem::remove_all(staging);
  return status == 0;
}

std::optional<ToolListing> ListImage(const std::filesystem::path& image, std::string* output) {
  // -m: names whose fast-loader hashes meet are no error in a listing.
  if (RunTool({"cc1541", "-m", image.string()}, output) != 0) return std::nullopt;
  static const std::regex entry(R"re(^(\d+) +"(.*)" +(\*?\w+))re");
  static const std::regex blocksFree(R"(^(\d+) blocks free)");
  ToolListing listing;
  std::stringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) {
      listing.entries.push_back({static_cast<unsigned>(std::stoul(m[1])), m[2], m[3]});
    } else if (std::regex_search(line, m, blocksFree)) {
      listing.blocksFree = static_cast<unsigned>(std::stoul(m[1]));
    }
  }
  return listing;
}

std::optional<std::map<std::string, std::vector<uint8_t>>> ExtractImage(
    const std::filesystem::path& image, std::string* output) {
  const std::filesystem::path out = image.parent_path() / (image.filename().string() + ".out");
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::optional<std::map<std::string, std::vector<uint8_t>>> files;
  if (RunTool({"cbmconvert", "-N", "-d", std::filesystem::absolute(image).string()}, output, out) ==
      0) {
    files.emplace();
    for (const auto& f : std::filesystem::directory_iterator(out)) {
      std::ifstream in(f.path(), std::ios::binary);
      (*files)[f.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()};
    }
  }
  std::filesystem::remove_all(out);
  return files;
}

std::vector<uint8_t> SomeBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace dskhub::testing
