// The LZW coder and the packed download files: bits the terminals read, the reset rule, the 10-bit end,
// corrupt streams, and the segment layout with its fallback sizes.
#include "radiomanager/core/lzw_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "radiomanager/core/lzw_swap_file.h"
#include "testsupport/temp_folder.h"

namespace radiomanager {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::optional<Bytes> Decode(const Bytes& stream, std::size_t capacity = 1 << 16) {
  Bytes out(capacity);
  const auto length = LzwDecode(stream, out);
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

// The codes of a stream read back at 9 bits, up to the end code.
std::vector<int> Codes(const Bytes& stream) {
  std::vector<int> codes;
  std::uint64_t bits = 0;
  int held = 0;
  for (std::uint8_t b : stream) {
    bits = (bits << 8) | b;
    held += 8;
    while (held >= 9) {
      codes.push_back(static_cast<int>((bits >> (held - 9)) & 0x1FF));
      held -= 9;
      if (codes.back() == kLzwEnd) return codes;
    }
  }
  return codes;
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(LzwCodec, ThreeBytesGiveTheFixedStream) {
  EXPECT_EQ(LzwEncode(B("abc")), (Bytes{0x30, 0x98, 0x8C, 0x70, 0x10, 0x00, 0x00}));
  EXPECT_EQ(Decode(LzwEncode(B("abc"))), B("abc"));
}

TEST(LzwCodec, RoundTrips) {
  const std::vector<Bytes> inputs = {B(""),
                                     B("a"),
                                     B("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                                     B("abababababababababab"),
                                     Bytes(3000, 'x'),
                                     Random(3000, 1),
                                     Random(6144, 2),
                                     B(std::string(2000, 'q') + "tail")};
  for (const Bytes& input : inputs) {
    const Bytes stream = LzwEncode(input);
    EXPECT_LE(stream.size(), LzwEncodeBound(input.size()));
    EXPECT_EQ(Decode(stream), input) << input.size();
  }
}

TEST(LzwCodec, IncompressibleInputResetsAndCompressibleInputDoesNot) {
  const auto resets = [](const Bytes& input) {
    int n = 0;
    for (int code : Codes(LzwEncode(input))) n += code == kLzwReset;
    return n;
  };
  // Random bytes cost more than 8 bits each once the dictionary is full: a reset at a checkpoint.
  EXPECT_GT(resets(Random(3000, 7)), 0);
  EXPECT_EQ(resets(Bytes(3000, 'x')), 0);
  Bytes text;
  for (int i = 0; i < 300; ++i)
    text.insert(text.end(), {'d', 'i', 's', 'h', static_cast<std::uint8_t>('0' + i % 10)});
  EXPECT_EQ(resets(text), 0);
}

TEST(LzwCodec, WorstCaseFitsTheBound) {
  // Many resets: the output area must hold them and the wide end, not just 9/8 of the input plus 5.
  for (unsigned seed = 0; seed < 20; ++seed) {
    const Bytes input = Random(3072, seed);
    Bytes out(LzwEncodeBound(input.size()));
    EXPECT_LE(LzwEncode(input, out), out.size());
  }
}

TEST(LzwCodec, DictionaryEndingAt511WritesTheEndTenBitsWideAndDoesNotDecode) {
  Bytes input;
  for (int b = 0; b <= 0xFD; ++b) input.push_back(static_cast<std::uint8_t>(b));
  const Bytes stream = LzwEncode(input);
  // 254 codes of 9 bits, then the end and three zeros of 10 bits: 2326 bits, 290 whole bytes.
  EXPECT_EQ(stream.size(), (254 * 9 + 4 * 10) / 8);
  EXPECT_FALSE(Decode(stream));
  // One byte fewer keeps the end 9 bits wide.
  input.pop_back();
  EXPECT_EQ(Decode(LzwEncode(input)), input);
}

TEST(LzwCodec, CorruptStreamsFail) {
  const Bytes good = LzwEncode(B("abcabcabcabc"));
  EXPECT_FALSE(Decode(good, 11)) << "output bound";
  EXPECT_TRUE(Decode(good, 12));
  EXPECT_FALSE(Decode(Bytes(good.begin(), good.begin() + 3))) << "no end code";
  EXPECT_FALSE(Decode({})) << "empty";
  // First code 258 (1 0000 0010), then 257.
  EXPECT_FALSE(Decode({0x81, 0x40, 0x40, 0x00, 0x00})) << "first code above 255";
  // 'a' then code 300 while the next code is 258.
  EXPECT_FALSE(Decode({0x30, 0xCB, 0x04, 0x04, 0x00, 0x00})) << "code above the next code";
  // Reset then a first code of 256 again is fine; reset then 258 is not.
  EXPECT_FALSE(Decode({0x80, 0x40, 0xA0, 0x20, 0x00, 0x00, 0x00}));
}

TEST(LzwCodec, DecodesEveryCorruptionOfAStreamWithoutOverrun) {
  const Bytes good = LzwEncode(Random(500, 3));
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x5A;
    Bytes out(600);
    const auto n = LzwDecode(bad, out);
    if (n) {
      EXPECT_LE(*n, out.size());
    }
  }
}

TEST(LzwSwapFile, SegmentSizeFromSettings) {
  EXPECT_EQ(ClampSegmentSize(5000), 3000);
  EXPECT_EQ(ClampSegmentSize(1024), 1024);
  EXPECT_EQ(ClampSegmentSize(3072), 3072);
  EXPECT_EQ(ClampSegmentSize(1023), 3000);
}

TEST(LzwSwapFile, SegmentsOfACompressibleAndARawPiece) {
  std::string records(3000, 'a');
  const Bytes noise = Random(3000, 9);
  records.append(noise.begin(), noise.end());
  records += std::string(1000, 'b');
  const auto file = SwapFileBytes(PackSegments(records, 3000, true), 50);
  ASSERT_TRUE(file);
  const auto segments = ReadSwapSegments(*file);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*segments)[i].count, 3);
    EXPECT_EQ((*segments)[i].number, i + 1);
  }
  EXPECT_EQ((*segments)[0].kind, 1);
  EXPECT_LT((*segments)[0].data.size(), 100u);
  EXPECT_EQ((*segments)[1].kind, 0);
  EXPECT_EQ((*segments)[1].data, records.substr(3000, 3000));
  Bytes out(3000);
  const auto n = LzwDecode(B((*segments)[2].data), out);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(out.begin(), out.begin() + *n), std::string(1000, 'b'));
}

TEST(LzwSwapFile, VerificationFailureRestartsWithTheNextSize) {
  // Find a 3000-byte piece that fails its check (its end went out 10 bits wide).
  Bytes first;
  // Random bytes fill the dictionary at a steady pace; a run of one byte in front shifts where it ends.
  for (std::size_t run = 0; run < 600 && first.empty(); ++run) {
    Bytes candidate(run, 'z');
    const Bytes noise = Random(3000 - run, 1);
    candidate.insert(candidate.end(), noise.begin(), noise.end());
    Bytes out(3000);
    if (!LzwDecode(LzwEncode(candidate), out)) first = candidate;
  }
  ASSERT_FALSE(first.empty());
  std::string records(first.begin(), first.end());
  records += std::string(4000, 'c');
  const auto segments = ReadSwapSegments(*SwapFileBytes(PackSegments(records, 3000, true), 100));
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 4u);
  EXPECT_EQ((*segments)[0].count, 4);
  EXPECT_EQ((*segments)[3].number, 4);
}

TEST(LzwSwapFile, AStreamThatNeverDecodesIsStoredRaw) {
  std::string records;
  for (int b = 0; b <= 0xFD; ++b) records += static_cast<char>(b);
  const auto segments = ReadSwapSegments(*SwapFileBytes(PackSegments(records, 3000, true), 254));
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].kind, 0);
  EXPECT_EQ((*segments)[0].data, records);
}

TEST(LzwSwapFile, PackFileLayout) {
  testsupport::TempFolder temp;
  const auto table = temp.path() / "t.TXT";
  const auto packed = temp.path() / "p";
  // 70 lines of 100 bytes (7000 record bytes), one short line padded.
  std::string text;
  for (int i = 0; i < 70; ++i)
    text += std::string(i == 5 ? 40 : 100, static_cast<char>('A' + i % 26)) + "\r\n";
  ASSERT_TRUE(platform::WriteFileAtomic(table, text));
  ASSERT_TRUE(LzwPackFile(table, packed, 3000));
  const std::string file = *platform::ReadWholeFile(packed);
  EXPECT_EQ(static_cast<std::uint8_t>(file[2]), 100);
  EXPECT_EQ((file.size() - 3) % 100, 0u);
  const auto segments = ReadSwapSegments(file);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 3u);
  std::string records;
  for (const auto& s : *segments) {
    if (s.kind == 0) {
      records += s.data;
      continue;
    }
    Bytes out(3000);
    records.append(out.begin(), out.begin() + *LzwDecode(B(s.data), out));
  }
  ASSERT_EQ(records.size(), 7000u);
  EXPECT_EQ(records.substr(500, 100), std::string(40, 'F') + std::string(60, ' '));
  EXPECT_EQ(*platform::ReadWholeFile(table), text) << "the table stays as it was";

  // Empty table: an empty packed file. First line empty or over 255 bytes: refused.
  ASSERT_TRUE(platform::WriteFileAtomic(table, ""));
  EXPECT_TRUE(LzwPackFile(table, packed, 3000));
  EXPECT_EQ(*platform::ReadWholeFile(packed), "");
  ASSERT_TRUE(platform::WriteFileAtomic(table, "\r\nabc\r\n"));
  EXPECT_FALSE(LzwPackFile(table, packed, 3000));
  ASSERT_TRUE(platform::WriteFileAtomic(table, std::string(256, 'x') + "\r\n"));
  EXPECT_FALSE(LzwPackFile(table, packed, 3000));
  EXPECT_FALSE(LzwPackFile(temp.path() / "missing", packed, 3000));
}

TEST(LzwSwapFile, PicturePacking) {
  testsupport::TempFolder temp;
  const Bytes picture = Random(7000, 4);
  ASSERT_TRUE(platform::WriteFileAtomic(temp.path() / "boot", std::string(picture.begin(), picture.end())));
  ASSERT_TRUE(PackPictureFile(temp.path() / "boot", temp.path() / "p"));
  const std::string file = *platform::ReadWholeFile(temp.path() / "p");
  EXPECT_EQ(static_cast<std::uint8_t>(file[2]), 100);
  const auto segments = ReadSwapSegments(file);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 3u);
  EXPECT_EQ((*segments)[2].data.size(), 7000u - 6144u);
}

}  // namespace
}  // namespace radiomanager
