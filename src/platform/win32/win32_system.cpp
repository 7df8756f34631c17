#include "platform/win32/win32_system.h"

#include <windows.h>

#include <climits>

#include "platform/file_log_sink.h"

namespace tarvex::platform {
namespace {

// Any address inside this module identifies it to GetModuleHandleExA: the DLL when linked into
// it, the program in tests.
void ModuleAnchor() {}

}  // namespace

bool Win32System::ModuleFilePath(std::string& path) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return false;
  }
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, buffer, MAX_PATH);
  // A full buffer means the name was cut: a sibling of a cut path would be some other file.
  if (length == 0 || length >= MAX_PATH) return false;
  path.assign(buffer, length);
  return true;
}

bool Win32System::FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t Win32System::ReadProfileString(const std::string& path, const char* section, const char* key,
                                      char* value, size_t capacity) {
  const DWORD size = capacity > UINT_MAX ? UINT_MAX : static_cast<DWORD>(capacity);
  value[0] = '\0';
  return GetPrivateProfileStringA(section, key, "", value, size, path.c_str());
}

std::unique_ptr<LogSink> Win32System::OpenLogForAppend(const std::string& path) {
  return OpenFileLogForAppend(path);
}

}  // namespace tarvex::platform
