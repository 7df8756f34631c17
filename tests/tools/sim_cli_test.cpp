// tarvex-sim's command line as a user meets it: the address it accepts, the system's text for a
// port that is taken or a serial port that is missing, a scenario that is a folder, the options
// --relay refuses, one-line usage errors, its version, the status line explained and within 80
// columns.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/tcp/socket_shim.h"
#include "support/fake_system.h"

extern char** environ;

namespace tarvex {
namespace {

namespace net = platform::net;

struct SimRun {
  int status = -1;  // exit status
  std::string out;
  std::string err;
  bool serving = false;  // it showed its status line before it was interrupted
};

class SimCommandLine : public ::testing::Test {
 protected:
  // Runs tarvex-sim for at most `seconds`, then interrupts it as Ctrl-C would.
  SimRun Run(const std::string& arguments, int seconds = 5) {
    const std::string command =
        "timeout -s INT " + std::to_string(seconds) + " " + Redirected(arguments);
    SimRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = testing::ReadTextFile(dir_.File("out"));
    run.err = testing::ReadTextFile(dir_.File("err"));
    return run;
  }

  // Starts tarvex-sim, waits (at most 10 s) until it shows its first status line, which it
  // does once it serves, and interrupts it then as Ctrl-C would: however long it takes to
  // start, it is interrupted while it serves.
  SimRun Serve(const std::string& arguments) {
    const std::string command = "exec " + Redirected(arguments);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    SimRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      return run;
    }
    int status = 0;
    bool ended = false;
    // Waits (at most 10 s) until the process has ended or `done` holds.
    const auto waitUntil = [&](const std::function<bool()>& done) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && !done() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    waitUntil([&] {
      return run.serving = testing::ReadTextFile(dir_.File("out")).find("\n#0 waiting | ") !=
                           std::string::npos;
    });
    if (!ended) {
      kill(pid, run.serving ? SIGINT : SIGKILL);
      waitUntil([] { return false; });
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testing::ReadTextFile(dir_.File("out"));
    run.err = testing::ReadTextFile(dir_.File("err"));
    return run;
  }

  std::string Redirected(const std::string& arguments) {
    return "'" TARVEX_SIM_PATH "' " + arguments + " >'" + dir_.File("out") + "' 2>'" +
           dir_.File("err") + "'";
  }

  testing::TempDir dir_;
};

TEST_F(SimCommandLine, RefusesWhatCannotWorkWithTheCause) {
  // A port someone else holds.
  net::Endpoint endpoint;
  ASSERT_TRUE(net::MakeEndpoint("127.0.0.1", 0, endpoint));
  net::Socket taken;
  uint32_t code = 0;
  ASSERT_TRUE(net::ListenStream(endpoint, 1, taken, code));
  net::Endpoint local;
  ASSERT_TRUE(net::LocalEndpoint(taken, local));
  const std::string port = std::to_string(net::EndpointPort(local));
  std::filesystem::create_directory(dir_.File("cycle"));

  const struct {
    std::string arguments;
    std::string error;
  } cases[] = {
      {"--port " + port, "cannot listen on 127.0.0.1:" + port + ": address already in use"},
      {"--listen localhost --port " + port,
       "cannot listen on 127.0.0.1:" + port + ": address already in use"},
      {"--scenario '" + dir_.File("cycle") + "'",
       dir_.File("cycle") + ": a folder, not a scenario file (docs/scenario.md)"},
      {"--listen sim.example --port 0", "not an address: sim.example"},
      {"--port 0 --relay serial:/dev/tarvex-no-such-port,9600",
       "cannot open /dev/tarvex-no-such-port: no such file or directory"},
  };
  for (const auto& c : cases) {
    const SimRun run = Run(c.arguments + " --quiet");
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.err, "tarvex-sim: " + c.error + "\n") << c.arguments;
  }
}

// A usage error is one line and a hint to --help; a relayed device has its own ids, key and
// behaviour, so the virtual vehicle's options are refused with --relay, wherever they stand.
TEST_F(SimCommandLine, UsageErrorsAreOneLineAndAHint) {
  const struct {
    std::string arguments;
    std::string error;
  } cases[] = {
      {"--relay 127.0.0.1:5555 --key 000102030405060708090a0b0c0d0e0f",
       "--key is an option of the virtual vehicle, not of --relay"},
      {"--scenario x.ini --relay 127.0.0.1:5555",
       "--scenario is an option of the virtual vehicle, not of --relay"},
      {"--relay 127.0.0.1:5555 --fault 5:reset",
       "--fault is an option of the virtual vehicle, not of --relay"},
      {"--relay 127.0.0.1:5555 --legacy",
       "--legacy is an option of the virtual vehicle, not of --relay"},
      {"--relay 5555",
       "--relay wants HOST:PORT or serial:PATH[,BAUD], e.g. 127.0.0.1:5555 or serial:/dev/ttyUSB0"},
      {"--relay serial:/dev/ttyUSB0,11520",
       "--relay: '11520' is not a baud rate a serial port takes (9600, 19200, 38400, 57600, "
       "115200, 230400, 460800, 921600, ...)"},
      {"--bogus", "unknown option --bogus"},
      {"--port 70000", "--port wants 0 to 65535"},
      {"--key 0011", "--key wants 32 hex digits"},
      {"--fault 5:melt",
       "--fault: unknown fault 'melt' (locked-notice, bad-tag, replay, skip-seq, plain-text, "
       "cut-record, reset, silence)"},
  };
  for (const auto& c : cases) {
    const SimRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_EQ(run.err, "tarvex-sim: " + c.error + "\nTry 'tarvex-sim --help'.\n") << c.arguments;
  }
}

TEST_F(SimCommandLine, VersionAndHelp) {
  const SimRun version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarvex-sim 1.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("\nbuild: "), std::string::npos) << version.out;
  const SimRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* text :
       {"  #N CLIENT secure | IN/OUT | PHASE SPEED km/h RPM rpm gGEAR COOLANT C\n",
        "    IN/OUT     HID reports from the library and to it",
        "  with --relay:  #N CLIENT relayed | IN/OUT | device HOST:PORT #M\n", "  --version "}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST_F(SimCommandLine, ServesOnLocalhostWithLinesWithinEightyColumns) {
  const SimRun run = Serve("--listen localhost --port 0 --vid 1209 --pid 1001");
  EXPECT_TRUE(run.serving) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;  // a clean stop on the interrupt
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("tarvex-sim on 127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("#0 waiting | 0/0 | "), std::string::npos) << run.out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

TEST_F(SimCommandLine, ElmFacesNamedAtStartAndTheLinkRemovedAtExit) {
  const std::string link = dir_.File("obd");
  const SimRun run = Serve("--port 0 --elm-port 0 --elm-pty '" + link + "'");
  EXPECT_TRUE(run.serving) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ELM327 on 127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", linked at " + link + "\n"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(
      Run("--relay 127.0.0.1:5555 --elm-port 35000").err.substr(0, 60),
      std::string("tarvex-sim: --elm-port is an option of the virtual vehicle, not of --relay")
          .substr(0, 60));
}

}  // namespace
}  // namespace tarvex
