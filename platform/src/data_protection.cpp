/*
 * Encrypts short secrets for storage as text, using libsodium's secretbox and a key kept in a
 * file. Protect creates the key file on first use and yields a marker followed by base64;
 * Unprotect looks for the marker, decodes and decrypts. Both fetch the key from the file on each
 * call and wipe their copy afterwards. Text that cannot be opened comes back from Unprotect as it
 * was given.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "fd_util.h"
#include "path_override.h"
#include "platform/base64.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr std::string_view kMarker = "sbx1:";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

detail::PathOverride path_override;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<Key> ReadKey(const fs::path& path) {
  // A file longer than a key fails the read limit and a shorter one fails the size check, so a
  // partial key is never used.
  const auto bytes = ReadWholeFile(path, crypto_secretbox_KEYBYTES);
  if (!bytes || bytes->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Writes a fresh key under a temporary name and links it into place, so that two processes making the key
// at once end up with the same one.
std::optional<Key> MakeKey(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  Key key;
  randombytes_buf(key.data(), key.size());
  fs::path temp = path;
  temp += ".new" + std::to_string(::getpid());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  // The bytes must be on disk before the link gives them the final name, or a crash could leave a
  // key file with missing content.
  const bool written =
      ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.get()) == 0;
  fd.Reset();
  // link fails when the path exists, so unlike a rename it cannot replace a key that another
  // process has already used for encryption.
  if (written) ::link(temp.c_str(), path.c_str());
  ::unlink(temp.c_str());
  sodium_memzero(key.data(), key.size());
  if (!written) return std::nullopt;  // linked, or another process linked its key first
  // Read back instead of returning the local key, because the file may hold the key of the process
  // that linked first.
  return ReadKey(path);
}

std::optional<Key> MachineKey(bool create) {
  if (!SodiumReady()) return std::nullopt;
  const fs::path path = MachineKeyPath();
  if (auto key = ReadKey(path)) return key;
  // Decryption passes false: a newly made key could not open anything encrypted earlier.
  if (!create) return std::nullopt;
  return MakeKey(path);
}

}  // namespace

fs::path MachineKeyPath() {
  if (auto path = path_override.Get()) return *path;
  if (const char* file = std::getenv("MACHINE_KEY_FILE"); file && *file) return file;
  return detail::UserConfigFolder() / "restaurant-ordering" / "machine.key";
}

void SetMachineKeyPathForTesting(const fs::path& path) {
  path_override.Set(path);
}

bool IsProtected(std::string_view stored) {
  return stored.substr(0, kMarker.size()) == kMarker;
}

std::optional<std::string> Protect(std::string_view plain) {
  // Empty text stays empty and needs no key.
  if (plain.empty()) return std::string();
  auto key = MachineKey(true);
  if (!key) return std::nullopt;
  // Layout is nonce, then MAC and ciphertext. Five plain bytes give 24 + 16 + 5 = 45 bytes, hence
  // 60 base64 characters after the marker.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // A fresh random nonce for each call: the same text encrypts differently each time, and one key
  // must not reuse a nonce.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key->data());
  sodium_memzero(key->data(), key->size());
  return std::string(kMarker) + Base64Encode(box);
}

std::string ProtectSecret(std::string_view plain) {
  std::optional<std::string> stored = Protect(plain);
  if (!stored) throw std::runtime_error("machine key unavailable: " + MachineKeyPath().string());
  return *stored;
}

std::string Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  const auto box = Base64Decode(stored.substr(kMarker.size()));
  // Checked first because the size subtraction below would wrap around on a shorter box.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::string(stored);
  auto key = MachineKey(false);
  if (!key) return std::string(stored);
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  std::string plain(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const bool opened = crypto_secretbox_open_easy(
                          reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                          box->size() - crypto_secretbox_NONCEBYTES, nonce, key->data()) == 0;
  sodium_memzero(key->data(), key->size());
  return opened ? plain : std::string(stored);
}

}  // namespace platform
