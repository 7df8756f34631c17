#include <cstring>

#include "platform/crypto.h"
#include "secure/secure_link.h"

namespace tarvex::secure {

SecureLink::~SecureLink() {
  WipeSecureSession();
  EraseMasterKey();
}

void SecureLink::SetMasterKey(const uint8_t (&key)[16]) {
  std::memcpy(session_.MasterKey, key, sizeof session_.MasterKey);
}

void SecureLink::WipeSecureSession() {
  primitives_.ForgetKey();
  platform::SecureZero(session_.SessionKey, sizeof session_.SessionKey);
  platform::SecureZero(session_.RecordBuf, sizeof session_.RecordBuf);
  session_.RxSeq = 0;
  session_.TxSeq = 0;
  session_.RecordFill = 0;
  if (phase_ == SecurePhase::kEstablished) phase_ = SecurePhase::kDropped;
}

void SecureLink::EndSecureLink() {
  WipeSecureSession();
  phase_ = SecurePhase::kOff;
}

void SecureLink::EraseMasterKey() {
  platform::SecureZero(session_.MasterKey, sizeof session_.MasterKey);
}

}  // namespace tarvex::secure
