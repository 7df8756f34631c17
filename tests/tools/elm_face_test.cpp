// tarvex-sim's ELM327 faces with real sockets and a real pseudo-terminal: applications one after
// another, each from the defaults of ATZ; one vehicle behind both faces; the terminal's
// settings left to the application; the link made and removed.
#include "elm_face.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"

namespace tarvex::sim {
namespace {

// Bounds every wait for an answer; an answer comes at once (no pace) unless something is wrong.
constexpr int kAnswerWaitMs = 5000;

// One application's end of a face: a socket or the terminal, read up to the prompt.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  std::string Ask(const std::string& line) {
    const std::string sent = line + "\r";
    if (::write(fd_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "";
    std::string answer;
    while (answer.empty() || answer.back() != '>') {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kAnswerWaitMs) <= 0) return answer + "(no prompt)";
      char bytes[256];
      const ssize_t n = ::read(fd_, bytes, sizeof bytes);
      if (n <= 0) return answer + "(closed)";
      answer.append(bytes, static_cast<size_t>(n));
    }
    return answer;
  }

 private:
  int fd_;
};

Client Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Client(-1);
  }
  return Client(fd);
}

// As a serial program opens a port: raw, 38400 baud, 8N1.
Client OpenSerial(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return Client(-1);
  termios settings{};
  ::tcgetattr(fd, &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B38400);
  ::cfsetospeed(&settings, B38400);
  settings.c_cflag |= CLOCAL | CREAD;
  EXPECT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
  ::tcflush(fd, TCIOFLUSH);
  return Client(fd);
}

const char kScenario[] =
    "[fixed]\n"
    "speed_kmh = 50\n"
    "[dtcs]\n"
    "P0300 = at=0 mil\n";

class ElmFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(kScenario, scenario, error)) << error;
    platform::Platform& os = platform::DefaultPlatform();
    model_ = std::make_shared<DriveCycleModel>(scenario, os.clock.NowMs());
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvex-elm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    link_ = (dir_ / "obd").string();
  }
  void TearDown() override {
    faces_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool StartFaces(bool pty, std::string& error) {
    ElmFaces::Request request;
    request.host = "127.0.0.1";
    request.tcp = true;
    request.port = 0;
    if (pty) request.ptyLink = link_;
    request.options.paceMs = 0;
    return faces_.Start(request, model_, platform::DefaultPlatform().clock, error);
  }

  std::shared_ptr<DriveCycleModel> model_;
  std::filesystem::path dir_;
  std::string link_;
  ElmFaces faces_;
};

TEST_F(ElmFaceTest, TcpClientsOneAfterAnotherStartFromTheDefaults) {
  std::string error;
  ASSERT_TRUE(StartFaces(false, error)) << error;
  {
    Client first = Connect(faces_.TcpPort());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.Ask("ATE0"), "ATE0\rOK\r\r>");
    EXPECT_EQ(first.Ask("ATH1"), "OK\r\r>");
    EXPECT_EQ(first.Ask("010D"), "7E8 03 41 0D 32\r\r>");
  }
  Client second = Connect(faces_.TcpPort());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.Ask("010D"), "010D\r41 0D 32\r\r>");
}

TEST_F(ElmFaceTest, OneVehicleBehindBothFaces) {
  std::string error;
  ASSERT_TRUE(StartFaces(true, error)) << error;
  {
    Client serial = OpenSerial(link_);
    ASSERT_TRUE(serial.ok());
    EXPECT_EQ(serial.Ask("ATZ"), "ATZ\r\rELM327 v1.5\r\r>");
    EXPECT_EQ(serial.Ask("ATE0"), "ATE0\rOK\r\r>");
    EXPECT_EQ(serial.Ask("03"), "43 01 03 00\r43 00\r\r>");
  }
  Client tcp = Connect(faces_.TcpPort());
  ASSERT_TRUE(tcp.ok());
  EXPECT_EQ(tcp.Ask("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(tcp.Ask("04"), "44\r44\r\r>");
  Client serial = OpenSerial(link_);
  ASSERT_TRUE(serial.ok());
  EXPECT_EQ(serial.Ask("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(serial.Ask("03"), "43 00\r43 00\r\r>");
}

TEST_F(ElmFaceTest, EachOpeningOfTheTerminalStartsFromTheDefaults) {
  std::string error;
  ASSERT_TRUE(StartFaces(true, error)) << error;
  for (int i = 0; i < 3; ++i) {
    Client serial = OpenSerial(link_);
    ASSERT_TRUE(serial.ok());
    EXPECT_EQ(serial.Ask("ATI"), "ATI\rELM327 v1.5\r\r>");
    EXPECT_EQ(serial.Ask("ATE0"), "ATE0\rOK\r\r>");
    EXPECT_EQ(serial.Ask("ATI"), "ELM327 v1.5\r\r>");
  }
}

TEST_F(ElmFaceTest, TerminalLinkMadeAndRemoved) {
  std::string error;
  ASSERT_TRUE(StartFaces(true, error)) << error;
  const std::filesystem::path target = std::filesystem::read_symlink(link_);
  EXPECT_EQ(target.string().rfind("/dev/pts/", 0), 0u) << target;
  faces_.Stop();
  EXPECT_FALSE(std::filesystem::is_symlink(link_));
}

TEST_F(ElmFaceTest, StaleLinkReplacedOtherFilesRefused) {
  std::filesystem::create_symlink("/nonexistent", link_);
  std::string error;
  ASSERT_TRUE(StartFaces(true, error)) << error;
  EXPECT_NE(std::filesystem::read_symlink(link_).string(), "/nonexistent");
  faces_.Stop();

  std::ofstream(link_) << "mine\n";
  EXPECT_FALSE(StartFaces(true, error));
  EXPECT_NE(error.find("not a link"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(link_));
}

}  // namespace
}  // namespace tarvex::sim
