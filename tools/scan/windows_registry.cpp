#include "windows_registry.h"

#include "windows_lean.h"

#include <algorithm>
#include <vector>

namespace tarvex::scan {
namespace {

constexpr wchar_t kRoot[] = L"SOFTWARE\\PassThruSupport.04.04";
// Registry texts longer than this are not names or paths; they are refused.
constexpr DWORD kMaxValueBytes = 32 * 1024;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

bool SystemIs64Bit() {
  if (sizeof(void*) == 8) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) != 0 && wow64 != FALSE;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); false when absent or not a string.
bool ReadText(HKEY key, const wchar_t* name, std::string& out) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kMaxValueBytes) return false;
  // Room for a terminator the stored value may lack; the size read back is what counts.
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::wstring text(buffer.data(), std::min<size_t>(got / sizeof(wchar_t), buffer.size()));
  text = text.substr(0, text.find(L'\0'));
  if (type == REG_EXPAND_SZ) {
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0 || needed > kMaxValueBytes) return false;
    std::vector<wchar_t> expanded(needed, L'\0');
    if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) == 0) return false;
    text = expanded.data();
  }
  out = Utf8(text);
  return true;
}

void ListView(REGSAM view, int bits, const std::string& where, RegistryListing& listing) {
  HKEY root = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_READ | view, &root);
  if (opened == ERROR_FILE_NOT_FOUND) return;
  if (opened != ERROR_SUCCESS) {
    listing.problems.push_back({where, "cannot be read (error " + std::to_string(opened) + ")"});
    return;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS found =
        RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (found == ERROR_NO_MORE_ITEMS) break;
    if (found != ERROR_SUCCESS) continue;  // a name over 255 characters: not a registration
    const std::string source = where + "\\" + Utf8(std::wstring(name, length));
    HKEY device = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ | view, &device) != ERROR_SUCCESS) {
      listing.problems.push_back({source, "cannot be read"});
      continue;
    }
    PassThruEntry entry;
    entry.source = source;
    entry.bits = bits;
    ReadText(device, L"Vendor", entry.vendor);
    if (!ReadText(device, L"Name", entry.name)) {
      listing.problems.push_back({source, "no \"Name\" text"});
    } else if (!ReadText(device, L"FunctionLibrary", entry.library) || entry.library.empty()) {
      listing.problems.push_back({source, "no \"FunctionLibrary\" path"});
    } else {
      listing.entries.push_back(entry);
    }
    RegCloseKey(device);
  }
  RegCloseKey(root);
}

}  // namespace

RegistryListing ListWindowsRegistry() {
  RegistryListing listing;
  listing.where = "HKLM\\SOFTWARE\\PassThruSupport.04.04";
  if (SystemIs64Bit()) {
    ListView(KEY_WOW64_64KEY, 64, "HKLM\\SOFTWARE\\PassThruSupport.04.04", listing);
    ListView(KEY_WOW64_32KEY, 32, "HKLM\\SOFTWARE\\WOW6432Node\\PassThruSupport.04.04", listing);
  } else {
    ListView(0, 32, "HKLM\\SOFTWARE\\PassThruSupport.04.04", listing);
  }
  return listing;
}

}  // namespace tarvex::scan
