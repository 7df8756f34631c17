// Speed of the secure link: the crypto seam's two operations, one record each way, and a whole
// handshake between the library and the device side over an in-memory pipe.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/crypto/aes128.h"
#include "device/crypto/link_primitives.h"
#include "platform/manual_clock.h"
#include "platform/openssl/openssl_crypto.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "secure/secure_pipe.h"  // tests/secure: the in-memory pipe of the handshake tests
#include "sim/secure_responder.h"
#include "support/secure_link_test_peer.h"
#include "wire/secure_layout.h"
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

// One block under a key given with the call (the handshake's master key).
void BM_AesBlock(benchmark::State& state) {
  OpensslCrypto crypto;
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    crypto.AesEncryptBlock(kKey, block, block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_AesBlock);

// One block under a prepared key, as a session's records run them.
void BM_AesBlockPrepared(benchmark::State& state) {
  OpensslCrypto crypto;
  const auto key = crypto.PrepareKey(kKey);
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    key->AesEncryptBlocks(block, block, 1);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_AesBlockPrepared);

// A record tag's MAC (label, direction, sequence number, ciphertext) under a prepared key.
void BM_HmacPrepared(benchmark::State& state) {
  OpensslCrypto crypto;
  const auto key = crypto.PrepareKey(kKey);
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)) + 6, 0x5A);
  const tarvex::platform::HmacPart parts[] = {
      {data.data(), 1},
      {data.data() + 1, 1},
      {data.data() + 2, 4},
      {data.data() + 6, static_cast<uint32_t>(data.size() - 6)}};
  uint8_t mac[32];
  for (auto _ : state) {
    key->HmacSha256(parts, mac);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_HmacPrepared)->Arg(5)->Arg(243);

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

// Under a key given with the call: what every record cost before keys were prepared.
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

// The device core's side (device/crypto): the same primitives and records as the firmware runs
// them, here on the host.
// One block under the key expanded once per session; two, as the sliced AES runs them.
void BM_DeviceAesBlocks(benchmark::State& state) {
  tarvex::device::Aes128Key key;
  tarvex::device::Aes128ExpandKey(kKey, key);
  uint8_t blocks[32] = {1, 2, 3};
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    tarvex::device::Aes128EncryptBlocks(key, blocks, blocks, count);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_DeviceAesBlocks)->Arg(1)->Arg(2);

// One block under a key used once: the expansion and the block.
void BM_DeviceAesBlockOneShot(benchmark::State& state) {
  uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) {
    tarvex::device::Aes128EncryptBlock(kKey, block, block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_DeviceAesBlockOneShot);

// What a session key costs once: the AES key schedule and the HMAC pad states.
void BM_DevicePrepareKey(benchmark::State& state) {
  tarvex::device::DevicePrimitives primitives;
  for (auto _ : state) {
    primitives.PrepareKey(kKey);
    benchmark::DoNotOptimize(&primitives);
  }
}
BENCHMARK(BM_DevicePrepareKey);

// Four keystream blocks of a record.
void BM_DeviceCtr4Blocks(benchmark::State& state) {
  tarvex::device::DevicePrimitives primitives;
  primitives.PrepareKey(kKey);
  uint8_t data[64] = {};
  for (auto _ : state) {
    tarvex::wire::CtrTransform(primitives, kKey, tarvex::wire::DirDeviceToHost, 7, data, data,
                               sizeof data);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_DeviceCtr4Blocks);

void BM_DeviceRecordTag(benchmark::State& state) {
  tarvex::device::DevicePrimitives primitives;
  primitives.PrepareKey(kKey);
  const std::vector<uint8_t> ciphertext(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t tag[8];
  for (auto _ : state) {
    tarvex::wire::ComputeRecordTag(primitives, kKey, tarvex::wire::DirDeviceToHost, 7,
                                   ciphertext.data(), static_cast<uint32_t>(ciphertext.size()),
                                   tag);
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_DeviceRecordTag)->Arg(5);

void BM_DeviceSealRecord(benchmark::State& state) {
  tarvex::device::DevicePrimitives primitives;
  primitives.PrepareKey(kKey);
  const std::vector<uint8_t> text(static_cast<size_t>(state.range(0)), 'C');
  uint8_t record[tarvex::wire::kMaxRecordSize];
  for (auto _ : state) {
    tarvex::wire::SealRecord(primitives, kKey, tarvex::wire::kDeviceRecord,
                             tarvex::wire::DirDeviceToHost, 7, text.data(),
                             static_cast<uint32_t>(text.size()), record);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceSealRecord)->Arg(5)->Arg(243);

void BM_DeviceOpenRecord(benchmark::State& state) {
  tarvex::device::DevicePrimitives primitives;
  primitives.PrepareKey(kKey);
  const std::vector<uint8_t> text(static_cast<size_t>(state.range(0)), 'D');
  uint8_t record[tarvex::wire::kMaxRecordSize];
  tarvex::wire::SealRecord(primitives, kKey, tarvex::wire::kHostRecord,
                           tarvex::wire::DirHostToDevice, 7, text.data(),
                           static_cast<uint32_t>(text.size()), record);
  uint8_t opened[tarvex::wire::kMaxRecordText];
  for (auto _ : state) {
    uint32_t openedLength = 0;
    if (!tarvex::wire::OpenRecord(primitives, kKey, tarvex::wire::DirHostToDevice, record, 7,
                                  opened, openedLength)) {
      state.SkipWithError("record refused");
      break;
    }
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceOpenRecord)->Arg(5)->Arg(243);

// The device's side of one exchange: a command opened, an answer of the same length sealed. Arg
// 1 names the answer's first counter block before the command is opened, as the responder does.
void BM_DeviceExchange(benchmark::State& state) {
  namespace wire = tarvex::wire;
  tarvex::device::DevicePrimitives primitives;
  primitives.PrepareKey(kKey);
  const uint8_t command[] = "0105\r";
  const uint8_t answer[] = "41 05 7B\r\r>";
  constexpr uint32_t kCommands = 256;
  std::vector<std::vector<uint8_t>> commands(kCommands);
  for (uint32_t i = 0; i < kCommands; ++i) {
    commands[i].resize(sizeof command - 1 + wire::kRecordOverhead);
    wire::SealRecord(primitives, kKey, wire::kHostRecord, wire::DirHostToDevice, i, command,
                     sizeof command - 1, commands[i].data());
  }
  uint8_t reply[wire::kMaxRecordSize];
  uint8_t opened[wire::kMaxRecordText];
  uint32_t sequence = 0;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      uint8_t counter[16];
      wire::BuildCounterBlock(wire::DirDeviceToHost, sequence, 0, counter);
      primitives.ExpectBlock(counter);
    }
    uint32_t openedLength = 0;
    wire::OpenRecord(primitives, kKey, wire::DirHostToDevice, commands[sequence].data(), sequence,
                     opened, openedLength);
    wire::SealRecord(primitives, kKey, wire::kDeviceRecord, wire::DirDeviceToHost, sequence, answer,
                     sizeof answer - 1, reply);
    benchmark::DoNotOptimize(reply);
    sequence = (sequence + 1) % kCommands;
  }
  state.SetLabel(state.range(0) != 0 ? "block ahead" : "none ahead");
}
BENCHMARK(BM_DeviceExchange)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
