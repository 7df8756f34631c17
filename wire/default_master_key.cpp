#include "wire/default_master_key.h"

#include "wire/key_shares.h"

namespace tarvex::wire {

void BuildDefaultMasterKey(uint8_t key[16]) {
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<uint8_t>(kMasterKeyShareA[i] ^ kMasterKeyShareB[i]);
}

}  // namespace tarvex::wire
