// tarvex-scan.exe on Windows (under wine, a 64-bit or a 32-bit program on 64-bit Windows):
// libraries found in the J2534 registry, which the project's own .reg file fills, in both
// registry views; UTF-8 output.
// (Wine's console without a display answers neither GetConsoleMode nor GetConsoleOutputCP, so
// the console set-up of console.cpp cannot be watched here.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_system.h"
#include "windows_registry.h"

namespace tarvex {
namespace {

constexpr wchar_t kRoot[] = L"SOFTWARE\\PassThruSupport.04.04";

// This program's width, the registry view of its own width and that of the other.
constexpr int kOwnBits = sizeof(void*) == 8 ? 64 : 32;
constexpr int kOtherBits = kOwnBits == 64 ? 32 : 64;
constexpr REGSAM kOwnView = kOwnBits == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kOwnBits == 64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::wstring Wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       out.data(), static_cast<int>(out.size()));
  out.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return out;
}

std::string Backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

struct ProcessRun {
  DWORD status = 0xFFFFFFFF;
  std::string output;  // standard output and error
};

// Runs a command line with its output in `outputFile`, waiting two minutes at most.
ProcessRun RunProcess(const std::string& commandLine, const std::string& outputFile) {
  ProcessRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(Wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return run;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::wstring line = Wide(commandLine);
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) return run;
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.output = testing::ReadTextFile(outputFile);
  return run;
}

void SetText(HKEY key, const wchar_t* name, const std::string& value) {
  const std::wstring text = Wide(value);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class ScanOnWindows : public ::testing::Test {
 protected:
  ScanOnWindows() {
    RemoveRegistrations();
    testing::WriteTextFile(dir_.File("tarvex_vehicle.ini"),
                           "[HID]\r\nTransport=virtual\r\nQueryPaceMs=0\r\n");
    CopyFileA(TARVEX_LIBRARY_PATH, dir_.File("Tarvex_Vehicle_Speed.dll").c_str(), FALSE);
  }
  ~ScanOnWindows() override { RemoveRegistrations(); }

  // Every registration of both views: this wine prefix holds only what these tests put there.
  static void RemoveRegistrations() {
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY software = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) ==
          ERROR_SUCCESS) {
        RegDeleteTreeW(software, L"PassThruSupport.04.04");
        RegCloseKey(software);
      }
    }
  }

  static void Register(REGSAM view, const std::string& key, const std::string& name,
                       const std::string& library) {
    HKEY device = nullptr;
    const std::wstring path = std::wstring(kRoot) + L"\\" + Wide(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | view, nullptr, &device, nullptr),
              ERROR_SUCCESS);
    SetText(device, L"Name", name);
    SetText(device, L"Vendor", "Test");
    SetText(device, L"FunctionLibrary", library);
    RegCloseKey(device);
  }

  ProcessRun Scan(const std::string& arguments) {
    return RunProcess("\"" + Backslashes(TARVEX_SCAN_PATH) + "\" " + arguments,
                      dir_.File("out" + std::to_string(++runs_)));
  }

  testing::TempDir dir_;
  int runs_ = 0;
};

TEST_F(ScanOnWindows, ListsBothRegistryViewsAndLoadsByName) {
  // The project's own registration for this width, imported the way its README says.
  const ProcessRun imported =
      RunProcess("reg import \"" + Backslashes(TARVEX_REGISTER_REG) + "\"", dir_.File("reg"));
  ASSERT_EQ(imported.status, 0u) << imported.output;
  const std::string other = "C:\\x" + std::to_string(kOtherBits) + "\\Tarvex_Vehicle_Speed.dll";
  Register(kOwnView, "Test", "Test Vehicle", dir_.File("Tarvex_Vehicle_Speed.dll"));
  Register(kOtherView, "Test other", "Test Vehicle Other", other);
  Register(KEY_WOW64_32KEY, "Broken", "No Library", "");

  const auto listing = scan::ListWindowsRegistry();
  ASSERT_EQ(listing.entries.size(), 3u);
  const scan::PassThruEntry* shipped = nullptr;
  const scan::PassThruEntry* ofTheOtherWidth = nullptr;
  for (const auto& entry : listing.entries) {
    if (entry.name == "Tarvex Vehicle Speed") shipped = &entry;
    if (entry.name == "Test Vehicle Other") ofTheOtherWidth = &entry;
  }
  ASSERT_NE(shipped, nullptr);
  EXPECT_EQ(shipped->bits, kOwnBits);
  EXPECT_EQ(shipped->vendor, "Tarvex");
  EXPECT_NE(shipped->library.find(kOwnBits == 64 ? "\\x64\\Tarvex_Vehicle_Speed.dll"
                                                 : "\\x86\\Tarvex_Vehicle_Speed.dll"),
            std::string::npos)
      << shipped->library;
  ASSERT_NE(ofTheOtherWidth, nullptr);
  EXPECT_EQ(ofTheOtherWidth->bits, kOtherBits);
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_EQ(listing.problems[0].source,
            "HKLM\\SOFTWARE\\WOW6432Node\\PassThruSupport.04.04\\Broken");

  const ProcessRun list = Scan("--list");
  EXPECT_EQ(list.status, 1u) << list.output;  // for the broken registration
  const std::string own = std::to_string(kOwnBits) +
                          "-bit  C:\\Program Files\\Tarvex\\Vehicle Speed\\" +
                          (kOwnBits == 64 ? "x64" : "x86") + "\\";
  for (const std::string& shown :
       {std::string("Tarvex Vehicle Speed"), own, std::string("Test Vehicle Other"),
        std::to_string(kOtherBits) + "-bit  " + other,
        std::string("PassThruSupport.04.04\\Broken: no \"FunctionLibrary\" path")}) {
    EXPECT_NE(list.output.find(shown), std::string::npos) << shown << "\n" << list.output;
  }

  // Loaded by its name; the degree sign reaches a pipe as UTF-8.
  const ProcessRun live = Scan("--name \"Test Vehicle\" live --count 1 --pids 05,0D");
  EXPECT_EQ(live.status, 0u) << live.output;
  EXPECT_NE(live.output.find("Engine coolant temperature"), std::string::npos) << live.output;
  EXPECT_NE(live.output.find(" \xC2\xB0"
                             "C "),
            std::string::npos)
      << live.output;

  // The build and, for a library named, its versions.
  const ProcessRun version = Scan("--version --name \"Test Vehicle\"");
  EXPECT_EQ(version.status, 0u) << version.output;
  for (const char* shown :
       {"tarvex-scan 1.", ", Windows", "DLL:       Tarvex_Vehicle_Speed v1.0 (2026)"}) {
    EXPECT_NE(version.output.find(shown), std::string::npos) << shown << "\n" << version.output;
  }

  // A library of the other width is named, not loaded.
  const ProcessRun refused = Scan("--name \"Test Vehicle Other\" vin");
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.output.find("'Test Vehicle Other' is registered for " +
                                std::to_string(kOtherBits) + "-bit programs only"),
            std::string::npos)
      << refused.output;
}

}  // namespace
}  // namespace tarvex
