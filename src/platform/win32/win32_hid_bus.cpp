#include "platform/win32/win32_hid_bus.h"

// windows.h first: the SetupAPI and HID headers rely on its types.
#include <windows.h>

#include <setupapi.h>
// MinGW's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <cstring>
#include <utility>

namespace tarvex::platform {
namespace {

// After CancelIo the HID class driver completes the request at once; this only bounds the wait
// for a driver that does not.
constexpr DWORD kCancelWaitMs = 1000;

// A device path is a few hundred characters; a detail size far beyond that is not believed.
constexpr DWORD kMaxDetailSize = 64 * 1024;

// Errors after which no read or write on the handle can succeed again: the device was unplugged
// or its handle closed, or the other end of the file (a pipe) broke or ended its stream.
bool MeansDeviceGone(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:  // the pipe is being closed
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_HANDLE_EOF:
    case ERROR_NETNAME_DELETED:  // the connection was reset
      return true;
    default:
      return false;
  }
}

IoResult Failure(DWORD error, bool refusedAtOnce) {
  IoResult result;
  result.status = IoStatus::kFailed;
  result.refusedAtOnce = refusedAtOnce;
  result.error = error;
  result.deviceGone = MeansDeviceGone(error);
  return result;
}

// Owns one kernel handle (a file or an event); the null value for both kinds is nullptr.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = nullptr)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle& operator=(UniqueHandle&&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

HANDLE NewManualResetEvent() {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// What the system writes into while a request is pending. It lives on the heap apart from the
// device object so that a request that will not finish even after it was cancelled can be left
// with it rather than complete into freed memory.
struct PendingIo {
  OVERLAPPED readOverlapped{};
  OVERLAPPED writeOverlapped{};
  uint8_t readBuffer[kInputReportSize] = {};
  uint8_t writeBuffer[kOutputReportSize] = {};
  bool readStuck = false;
  bool writeStuck = false;
};

class Win32HidDevice final : public HidDevice {
 public:
  Win32HidDevice(UniqueHandle file, UniqueHandle readEvent, UniqueHandle writeEvent,
                 UniqueHandle interruptEvent)
      : interruptEvent_(std::move(interruptEvent)),
        writeEvent_(std::move(writeEvent)),
        readEvent_(std::move(readEvent)),
        file_(std::move(file)),
        io_(std::make_unique<PendingIo>()) {}

  ~Win32HidDevice() override {
    // CancelIoEx reaches requests of every thread; closing the file then ends any that remain.
    CancelIoEx(file_.get(), nullptr);
    DWORD ignored = 0;
    if (io_->readStuck) AwaitCancelled(io_->readOverlapped, io_->readStuck, ignored);
    if (io_->writeStuck) AwaitCancelled(io_->writeOverlapped, io_->writeStuck, ignored);
    if (io_->readStuck || io_->writeStuck) {
      // The system still owns these buffers: losing them is better than corrupting the heap.
      static_cast<void>(io_.release());
    }
  }

  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) override {
    IoResult result;
    if (!Usable(io_->writeOverlapped, io_->writeStuck, result)) return result;
    std::memcpy(io_->writeBuffer, report, kOutputReportSize);
    OVERLAPPED& overlapped = io_->writeOverlapped;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = writeEvent_.get();
    DWORD written = 0;
    if (WriteFile(file_.get(), io_->writeBuffer, kOutputReportSize, &written, &overlapped)) {
      result.status = IoStatus::kOk;
      return result;
    }
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return Failure(error, true);

    const DWORD wait = WaitForSingleObject(writeEvent_.get(), timeoutMs);
    if (wait == WAIT_OBJECT_0 && GetOverlappedResult(file_.get(), &overlapped, &written, FALSE)) {
      result.status = IoStatus::kOk;
      return result;
    }
    // After a plain time-out this is still ERROR_IO_PENDING from WriteFile.
    error = GetLastError();
    CancelIo(file_.get());
    // A write that completed as the wait ended is on its way to the device: counted as written,
    // so that nobody sends the report a second time.
    if (AwaitCancelled(overlapped, io_->writeStuck, written)) {
      result.status = IoStatus::kOk;
      return result;
    }
    if (wait == WAIT_TIMEOUT) {
      result.status = IoStatus::kTimeout;
      result.error = error;
      return result;
    }
    return Failure(error, false);
  }

  IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) override {
    IoResult result;
    DWORD got = 0;
    // A read that outlived its cancel may have brought a report after all.
    if (FinishedLate(io_->readOverlapped, io_->readStuck, got)) return Delivered(report, got);
    if (!Usable(io_->readOverlapped, io_->readStuck, result)) return result;
    if (WaitForSingleObject(interruptEvent_.get(), 0) == WAIT_OBJECT_0) {
      ResetEvent(interruptEvent_.get());
      result.status = IoStatus::kTimeout;
      return result;
    }
    std::memset(io_->readBuffer, 0, sizeof io_->readBuffer);
    OVERLAPPED& overlapped = io_->readOverlapped;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = readEvent_.get();
    if (ReadFile(file_.get(), io_->readBuffer, kInputReportSize, &got, &overlapped)) {
      return Delivered(report, got);
    }
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return Failure(error, true);

    const HANDLE events[2] = {readEvent_.get(), interruptEvent_.get()};
    const DWORD wait = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
      if (GetOverlappedResult(file_.get(), &overlapped, &got, FALSE)) return Delivered(report, got);
      return Failure(GetLastError(), false);
    }
    if (wait == WAIT_OBJECT_0 + 1) ResetEvent(interruptEvent_.get());
    // Time-out, interrupt or a failed wait: the read is cancelled. It may have completed between
    // the end of the wait and the cancel; its report is then delivered, not dropped.
    CancelIo(file_.get());
    if (AwaitCancelled(overlapped, io_->readStuck, got)) return Delivered(report, got);
    result.status = IoStatus::kTimeout;
    return result;
  }

  void Interrupt() override { SetEvent(interruptEvent_.get()); }

 private:
  // False (with a failure in `result`) while an earlier request on `overlapped` has not finished
  // since it was cancelled: its buffer and OVERLAPPED are still the system's.
  bool Usable(const OVERLAPPED& overlapped, bool& stuck, IoResult& result) {
    if (stuck && HasOverlappedIoCompleted(&overlapped)) stuck = false;
    if (!stuck) return true;
    result = Failure(ERROR_IO_PENDING, true);
    result.deviceGone = true;
    return false;
  }

  // True with the byte count when a request that was left stuck after its cancel has finished
  // since, successfully; it is then no longer stuck either way.
  bool FinishedLate(OVERLAPPED& overlapped, bool& stuck, DWORD& transferred) {
    if (!stuck || !HasOverlappedIoCompleted(&overlapped)) return false;
    stuck = false;
    return GetOverlappedResult(file_.get(), &overlapped, &transferred, FALSE) != FALSE;
  }

  // Waits, bounded, for a cancelled request to finish. The event is reset by every new request
  // and set only by the system at completion, so a signal means this request is done. True with
  // the byte count when it completed successfully after all (it finished before the cancel took
  // hold); false when the cancel ended it, it failed, or it is stuck.
  bool AwaitCancelled(OVERLAPPED& overlapped, bool& stuck, DWORD& transferred) {
    if (WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) != WAIT_OBJECT_0) {
      stuck = true;
      return false;
    }
    stuck = false;
    return GetOverlappedResult(file_.get(), &overlapped, &transferred, FALSE) != FALSE;
  }

  IoResult Delivered(uint8_t (&report)[kInputReportSize], DWORD got) {
    IoResult result;
    result.status = IoStatus::kOk;
    result.got = got < kInputReportSize ? got : kInputReportSize;
    std::memcpy(report, io_->readBuffer, kInputReportSize);
    return result;
  }

  // Members go in reverse order: the file is closed before the events it signals.
  UniqueHandle interruptEvent_;
  UniqueHandle writeEvent_;
  UniqueHandle readEvent_;
  UniqueHandle file_;
  std::unique_ptr<PendingIo> io_;
};

class Win32HidBus final : public HidBus {
 public:
  bool Enumerate(const InterfaceVisitor& visit, uint32_t& error) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) override;
};

// The vendor and product id of one interface, if it can be opened for reading and writing. The
// system keeps some HID devices (keyboards, mice) for itself; those fail here and are skipped.
bool ProbeIds(const char* path, uint16_t& vendorId, uint16_t& productId) {
  UniqueHandle probe(CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
  if (!probe) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(probe.get(), &attributes)) return false;
  vendorId = attributes.VendorID;
  productId = attributes.ProductID;
  return true;
}

bool Win32HidBus::Enumerate(const InterfaceVisitor& visit, uint32_t& error) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO list =
      SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  // Destroyed on every way out, an exception included.
  struct ListGuard {
    HDEVINFO list;
    ~ListGuard() { SetupDiDestroyDeviceInfoList(list); }
  } guard{list};
  constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &hidGuid, index, &interfaceData)) break;

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, nullptr, 0, &required, nullptr);
    if (required <= kPathOffset || required > kMaxDetailSize) continue;

    // Zeroed, and aligned for the detail record by operator new.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[required]());
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    // The size of the fixed part as this process's ABI lays it out; SetupAPI refuses others.
    static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == (sizeof(void*) == 8 ? 8 : 5));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, detail, required, nullptr,
                                          nullptr)) {
      continue;
    }
    const size_t pathLength = strnlen(detail->DevicePath, required - kPathOffset);
    if (pathLength == 0 || pathLength == required - kPathOffset) continue;  // unterminated

    HidInterfaceInfo info;
    info.path.assign(detail->DevicePath, pathLength);
    // Probe-opened only when reached: a visitor that stops keeps the rest of the list closed.
    if (ProbeIds(info.path.c_str(), info.vendorId, info.productId) && visit(info) == Visit::kStop) {
      break;
    }
  }
  return true;
}

std::unique_ptr<HidDevice> Win32HidBus::Open(const std::string& path, OpenFailure& failure) {
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
  if (!file) {
    failure.atEvents = false;
    failure.error = GetLastError();
    return nullptr;
  }
  UniqueHandle readEvent(NewManualResetEvent());
  UniqueHandle writeEvent(readEvent ? NewManualResetEvent() : nullptr);
  UniqueHandle interruptEvent(writeEvent ? NewManualResetEvent() : nullptr);
  if (!interruptEvent) {
    failure.atEvents = true;
    failure.error = GetLastError();
    return nullptr;  // the handles made so far close on the way out
  }
  return std::make_unique<Win32HidDevice>(std::move(file), std::move(readEvent),
                                          std::move(writeEvent), std::move(interruptEvent));
}

}  // namespace

std::unique_ptr<HidBus> MakeWin32HidBus() {
  return std::make_unique<Win32HidBus>();
}

}  // namespace tarvex::platform
