// Speed of the secure link: the crypto seam's two operations, one record each way, and a whole
// handshake between the library and the device side over an in-memory pipe.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/openssl/openssl_crypto.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "secure/secure_pipe.h"  // tests/secure: the in-memory pipe of the handshake tests
#include "sim/secure_responder.h"
#include "support/secure_link_test_peer.h"
#include "wire/wire_constants.h"

#include <openssl/evp.h>

namespace {

using tarvex::platform::ManualClock;
using tarvex::platform::OpensslCrypto;
using tarvex::secure::SecureLink;
using tarvex::secure::testing::SecurePipe;
using tarvex::sim::SecureResponder;

const uint8_t kKey[16] = {0x3C, 0x11, 0x9A, 0x07, 0x5E, 0xD2, 0x48, 0x6B,
                          0x21, 0xF0, 0x83, 0x4D, 0xAE, 0x16, 0x5C, 0x90};

void BM_AesBlock(benchmark::State& state) {
  OpensslCrypto crypto;
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    crypto.AesEncryptBlock(kKey, block, block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_AesBlock);

// What the backend avoids: a context built and the algorithm looked up again for every block.
void BM_AesBlockFetchedPerCall(benchmark::State& state) {
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, block, &written, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_AesBlockFetchedPerCall);

void BM_RecordTag(benchmark::State& state) {
  OpensslCrypto crypto;
  const std::vector<uint8_t> ciphertext(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t tag[8];
  for (auto _ : state) {
    tarvex::secure::ComputeRecordTag(crypto, kKey, tarvex::wire::DirHostToDevice, 7,
                                     ciphertext.data(), static_cast<uint32_t>(ciphertext.size()),
                                     tag);
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_RecordTag)->Arg(5)->Arg(243);

// One host record: counter-mode encryption and tag of a command.
void BM_HostRecord(benchmark::State& state) {
  OpensslCrypto crypto;
  ManualClock clock;
  SecureLink link(crypto, clock);
  tarvex::secure::SecureLinkTestPeer::Establish(link, kKey);
  const std::string text(static_cast<size_t>(state.range(0)), 'A');
  uint8_t record[tarvex::wire::kMaxRecordSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(link.SealHostRecord(reinterpret_cast<const uint8_t*>(text.data()),
                                                 static_cast<uint32_t>(text.size()), record));
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostRecord)->Arg(5)->Arg(243);

// One device record: parse, verify the tag, decrypt.
void BM_DeviceRecord(benchmark::State& state) {
  OpensslCrypto crypto;
  ManualClock clock;
  SecureLink link(crypto, clock);
  tarvex::secure::SecureLinkTestPeer::Establish(link, kKey);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text(n, 'B');
  std::vector<uint8_t> record(n + 14);
  record[0] = tarvex::wire::kDeviceRecord;
  record[1] = static_cast<uint8_t>(n + 12);
  tarvex::secure::CtrTransform(crypto, kKey, tarvex::wire::DirDeviceToHost, 0,
                               reinterpret_cast<const uint8_t*>(text.data()), record.data() + 6,
                               static_cast<uint32_t>(n));
  tarvex::secure::ComputeRecordTag(crypto, kKey, tarvex::wire::DirDeviceToHost, 0,
                                   record.data() + 6, static_cast<uint32_t>(n),
                                   record.data() + 6 + n);
  uint8_t opened[tarvex::wire::kMaxRecordText];
  for (auto _ : state) {
    tarvex::secure::SecureLinkTestPeer::Session(link).RxSeq = 0;
    uint32_t openedLength = 0;
    const bool kept = link.OpenDeviceBytes(record.data(), static_cast<uint32_t>(record.size()),
                                           opened, sizeof opened, openedLength);
    benchmark::DoNotOptimize(opened);
    if (!kept) {
      state.SkipWithError("record refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceRecord)->Arg(5)->Arg(243);

// The six messages, both sides' derivations and proofs.
void BM_Handshake(benchmark::State& state) {
  OpensslCrypto hostCrypto;
  OpensslCrypto deviceCrypto;
  ManualClock clock;
  SecureLink link(hostCrypto, clock);
  SecureResponder device(deviceCrypto);
  SecurePipe pipe(clock, device);
  link.SetMasterKey(kKey);
  device.SetMasterKey(kKey);
  for (auto _ : state) {
    pipe.hostWrites.clear();
    pipe.deviceReplies.clear();
    if (!link.RunHandshake(&SecurePipe::Write, &SecurePipe::Read, &pipe, 500)) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake);

}  // namespace

BENCHMARK_MAIN();
