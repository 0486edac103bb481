// A stand-in for powershell.exe in tests. It does what the file "fake.txt"
// beside it says, one command a line, after creating the marker file "ran"
// there:
//   args FILE      writes its arguments to FILE, each followed by a NUL byte
//   cat FILE       copies FILE to standard output
//   out N          writes N bytes to standard output
//   err N          writes N bytes to standard error
//   stdin          reads standard input to its end, prints "stdin N\n"
//   env NAME       prints the variable's value and a line feed
//   sleep MS       sleeps
//   grandchild MS  starts a copy of itself that creates the file "holding",
//                  holds standard output and standard error open for MS
//                  milliseconds, then creates the file "held"
//   touch FILE     creates FILE
//   run DIR MS     runs DIR/powershell.exe through runLimited with a limit
//                  of MS milliseconds, on a thread of its own, as the agent
//                  would; goes on at once
//   wait-for FILE  waits (at most 20 s) until FILE exists
//   terminate      ends this process as a termination request would (POSIX:
//                  SIGTERM, whose default action ends it; Windows: killed
//                  with exit code 1)
//   exit N         exits with status N
// FILE and DIR names are relative to the program's directory.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fakes/fake_os.h"
#include "platform/process.h"

namespace {

void writeBytes(bool toStderr, size_t n) {
  std::string chunk(65536, 'A');
  while (n > 0) {
    size_t k = std::min(n, chunk.size());
    fake::write(toStderr, std::string_view(chunk.data(), k));
    n -= k;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fake::init();
  std::vector<std::string> args = fake::arguments(argc, argv);
  std::filesystem::path dir = std::filesystem::path(fake::exePath(argv[0])).parent_path();
  if (argc == 3 && std::string(argv[1]) == "--hold") {
    std::ofstream(dir / "holding") << "holding\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(argv[2])));
    std::ofstream(dir / "held") << "held\n";
    return 0;
  }
  std::ofstream(dir / "ran") << "ran\n";
  std::ifstream script(dir / "fake.txt");
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    if (cmd == "args") {
      std::ofstream f(dir / arg, std::ios::binary);
      for (size_t i = 1; i < args.size(); ++i) f << args[i] << '\0';
    } else if (cmd == "cat") {
      std::ifstream f(dir / arg, std::ios::binary);
      std::string chunk(1 << 20, '\0');
      while (f.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || f.gcount() > 0) {
        fake::write(false, std::string_view(chunk.data(), static_cast<size_t>(f.gcount())));
      }
    } else if (cmd == "out" || cmd == "err") {
      writeBytes(cmd == "err", std::strtoull(arg.c_str(), nullptr, 10));
    } else if (cmd == "stdin") {
      fake::write(false, "stdin " + std::to_string(fake::readStdin()) + "\n");
    } else if (cmd == "env") {
      const char* v = std::getenv(arg.c_str());
      fake::write(false, std::string(v != nullptr ? v : "") + "\n");
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(arg.c_str())));
    } else if (cmd == "grandchild") {
      fake::startHolder(fake::exePath(argv[0]), arg);
    } else if (cmd == "touch") {
      std::ofstream(dir / arg) << "touched\n";
    } else if (cmd == "run") {
      std::istringstream words(arg);
      std::string runDir;
      long long ms = 0;
      words >> runDir >> ms;
      std::string program = (dir / runDir / "powershell.exe").string();
      std::thread([program, ms] {
        std::string output, err;
        // Only the running matters here, not how it ended.
        (void)platform::runLimited(std::chrono::milliseconds(ms), program, {}, &output, &err);
      }).detach();
    } else if (cmd == "wait-for") {
      for (int i = 0; i < 2000 && !std::filesystem::exists(dir / arg); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (cmd == "terminate") {
      fake::terminate();
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}
