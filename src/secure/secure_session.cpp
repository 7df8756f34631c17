#include "platform/crypto.h"
#include "secure/secure_link.h"

namespace tarvex::secure {

SecureLink::~SecureLink() {
  WipeSecureSession();
  EraseMasterKey();
}

void SecureLink::WipeSecureSession() {
  platform::SecureZero(session.SessionKey, sizeof session.SessionKey);
  platform::SecureZero(session.RecordBuf, sizeof session.RecordBuf);
  session.RxSeq = 0;
  session.TxSeq = 0;
  session.RecordFill = 0;
  session.Established = false;
}

void SecureLink::EraseMasterKey() {
  platform::SecureZero(session.MasterKey, sizeof session.MasterKey);
}

}  // namespace tarvex::secure
