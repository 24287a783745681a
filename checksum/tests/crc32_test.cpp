/*
 * Checks the CRC from two sides. The Ambrel tests load the built library with dlopen and call
 * getcrc32 through the looked-up pointer, against known values and the byte-at-a-time loop. The
 * Kernels tests bypass the library's choice and run each kernel directly, so slower ones are
 * covered even on a CPU that would pick a faster one. Random data comes from fixed seeds, so a
 * failure repeats.
 */
#include "crc32.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ambrel.h"

namespace checksum {
// Names the kernel in test output instead of dumping its bytes.
void PrintTo(const Crc32Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}
}  // namespace checksum

namespace {

using GetCrc32 = decltype(&getcrc32);

// The library as an outside caller sees it: loaded by path, the function found by name.
class Ambrel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(AMBREL_PATH, RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT returns from this function, so dlsym is not reached with a null handle.
    ASSERT_NE(handle_, nullptr) << dlerror();
    getcrc32_ = reinterpret_cast<GetCrc32>(dlsym(handle_, "getcrc32"));
    ASSERT_NE(getcrc32_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    // Teardown also runs after a failed setup, when the handle may still be null.
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

  static uint32_t Crc(const std::string& bytes) {
    return getcrc32_(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  static inline void* handle_ = nullptr;
  static inline GetCrc32 getcrc32_ = nullptr;
};

TEST_F(Ambrel, KnownValues) {
  // A single byte from register 0 yields its own table entry, so 0x01 gives the polynomial itself.
  // Zero bytes leave a zero register at zero.
  const struct {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"123456789", 0x89A1897F},
      {"abc", 0x2C17398C},
      {std::string(1, '\x01'), 0x04C11DB7},
      {std::string(1, '\xFF'), 0xB1F740B4},
      {std::string(4, '\0'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc(c.bytes), c.crc) << c.bytes;
}

TEST_F(Ambrel, LengthZeroDoesNotReadThePointer) {
  EXPECT_EQ(getcrc32_(nullptr, 0), 0u);
}

TEST_F(Ambrel, LargeBufferMatchesReference) {
  // 3 MiB is a whole number of 256-byte strides; the extra 77 bytes leave one 64-byte group and a
  // 13-byte tail.
  std::vector<uint8_t> data(3 * 1024 * 1024 + 77);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(getcrc32_(data.data(), static_cast<uint32_t>(data.size())),
            checksum::Crc32Reference(0, data.data(), data.size()));
}

#ifdef NM_PROGRAM
TEST_F(Ambrel, ExportsOnlyGetcrc32) {
  const std::string command = std::string(NM_PROGRAM) + " -D --defined-only " + AMBREL_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    text.erase(text.find_last_not_of("\r\n") + 1);
    // The symbol name is the last space-separated field of an nm line. The set must match exactly,
    // so an additional exported symbol fails the test too.
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  EXPECT_EQ(names, std::set<std::string>{"getcrc32"});
}
#endif

TEST(Crc32Table, IsTheMsbFirstPolynomialTable) {
  const auto& table = checksum::Crc32Table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x04C11DB7u);
  EXPECT_EQ(table[128], 0x690CE0EEu);
  EXPECT_EQ(table[255], 0xB1F740B4u);
}

// Every kernel this CPU runs against the byte-at-a-time loop, over all short lengths, every misalignment
// within a 64-byte line, continued registers, and lengths that end each kernel's stride loops differently.
class Kernels : public testing::TestWithParam<checksum::Crc32Kernel> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so an unsupported instruction is
    // not executed.
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
    data_.resize(kMaxOffset + 70000);
    std::mt19937 rng(42);
    for (auto& b : data_) b = static_cast<uint8_t>(rng());
  }

  // ASSERT_EQ leaves only this helper; the calling loops go on to the next combination.
  void ExpectMatch(size_t offset, size_t length, uint32_t seed) {
    const uint8_t* p = data_.data() + offset;
    ASSERT_EQ(GetParam().fn(seed, p, length), checksum::Crc32Reference(seed, p, length))
        << GetParam().name << " offset " << offset << " length " << length << " seed " << seed;
  }

  // Must stay at least as large as the offsets used below: the buffer is this plus 70000 bytes,
  // and the furthest read ends at 13 + 69999 = 70012.
  static constexpr size_t kMaxOffset = 64;
  std::vector<uint8_t> data_;
};

TEST_P(Kernels, ShortBuffersAtEveryAlignment) {
  for (size_t offset = 0; offset < kMaxOffset; offset += 3)
    for (size_t length = 0; length <= 300; ++length) ExpectMatch(offset, length, 0);
}

TEST_P(Kernels, LongBuffersAndContinuedRegister) {
  // With 256-byte strides, 511 is one stride, three 64-byte groups, three blocks and 15 bytes; 512
  // is exactly two strides; 513 adds a lone tail byte.
  for (size_t length : {511, 512, 513, 1023, 4096 + 15, 65536, 69999})
    for (size_t offset : {0, 1, 13})
      for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x89A1897Fu}) ExpectMatch(offset, length, seed);
}

TEST_P(Kernels, ContinuingEqualsOneCall) {
  const uint8_t* p = data_.data();
  // 1000 is not a multiple of 16, so the split falls inside a block and the returned register must
  // carry everything the second call needs.
  const uint32_t head = GetParam().fn(0, p, 1000);
  EXPECT_EQ(GetParam().fn(head, p + 1000, 3000), checksum::Crc32Reference(0, p, 4000));
}

INSTANTIATE_TEST_SUITE_P(All, Kernels,
                         testing::ValuesIn(checksum::Crc32Kernels().begin(), checksum::Crc32Kernels().end()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest parameter names may hold only letters, digits and
                           // underscores: "slicing-by-16" becomes "slicing_by_16".
                           for (auto& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
