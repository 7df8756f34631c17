#include "device/core/device_core.h"

#include <cstring>

#include "device/crypto/wipe.h"
#include "wire/wire_constants.h"

namespace tarvex::device {

DeviceCore::DeviceCore(RandomSource& random, VehicleModel* model, Port& port,
                       const Buffers& buffers)
    : responder_(random),
      interpreter_(model, buffers.response, buffers.responseCapacity),
      port_(port),
      buffers_(buffers) {}

DeviceCore::~DeviceCore() {
  SecureWipe(line_, sizeof line_);
  if (buffers_.text != nullptr) SecureWipe(buffers_.text, buffers_.textCapacity);
}

void DeviceCore::SetSecureLink(bool on) {
  secureLink_ = on;
  if (!on) responder_.Reset();
}

void DeviceCore::Reset() {
  responder_.Reset();
  SecureWipe(line_, sizeof line_);
  lineLength_ = 0;
}

void DeviceCore::OnHostBytes(const uint8_t* bytes, size_t length, uint32_t nowMs) {
  if (bytes == nullptr) return;
  if (static_cast<uint32_t>(nowMs - lastPayloadMs_) > kHostMessageGapMs) {
    responder_.AbandonPartialMessage();
  }
  lastPayloadMs_ = nowMs;
  if (!secureLink_) {
    // Firmware that predates the secure link takes a hello for a line of unknown text.
    if (length == sizeof wire::kHelloMessage &&
        std::memcmp(bytes, wire::kHelloMessage, length) == 0) {
      OnCommandLine(reinterpret_cast<const char*>(bytes), length, false, nowMs);
      return;
    }
    FeedText(bytes, length, false, nowMs);
    return;
  }
  // The responder stops after each reply or record text, so every output is acted on in the
  // order the host meant.
  size_t offset = 0;
  while (offset < length) {
    SecureResponder::Output out;
    const size_t used = responder_.OnHostBytes(bytes + offset, length - offset, out);
    // Handshake replies and notices go out at once and whole.
    if (out.replyLength > 0) port_.Send(out.reply, out.replyLength);
    if (out.textLength > 0) FeedText(out.text, out.textLength, out.textWasSecure, nowMs);
    SecureWipe(&out, sizeof out);
    if (used == 0) break;
    offset += used < length - offset ? used : length - offset;
  }
}

void DeviceCore::FeedText(const uint8_t* text, size_t length, bool secure, uint32_t nowMs) {
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '\r') {
      const size_t n = lineLength_;
      lineLength_ = 0;
      OnCommandLine(line_, n, secure, nowMs);
      SecureWipe(line_, n);
    } else if (c == '\n' || c == '\0') {
      // An ELM327 ignores line feeds and NULs between commands.
    } else if (lineLength_ < sizeof line_) {
      line_[lineLength_++] = c;
    }
  }
}

void DeviceCore::OnCommandLine(const char* line, size_t length, bool secure, uint32_t nowMs) {
  if (hook_ != nullptr) {
    hook_->OnCommandLine(*this, line, length, secure, nowMs);
    return;
  }
  const size_t n = Interpret(line, length, nowMs);
  SendAnswer(buffers_.text, n, secure);
}

size_t DeviceCore::Interpret(const char* line, size_t length, uint32_t nowMs) {
  return interpreter_.Execute(line, length, nowMs, buffers_.text, buffers_.textCapacity);
}

void DeviceCore::SendAnswer(const char* text, size_t length, bool secure) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  if (!secure) {
    port_.Send(bytes, length);
    return;
  }
  // One record at a time, so that no answer needs room for all of its records at once.
  uint8_t record[wire::kMaxRecordSize];
  size_t offset = 0;
  do {
    const size_t n =
        length - offset < wire::kMaxRecordText ? length - offset : wire::kMaxRecordText;
    const size_t sealed = responder_.SealText(bytes + offset, n, record, sizeof record);
    if (sealed == 0) break;
    port_.Send(record, sealed);
    offset += n;
  } while (offset < length);
  SecureWipe(record, sizeof record);
}

}  // namespace tarvex::device
