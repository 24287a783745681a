/*
 * Checks packing and unpacking of LZMA blocks and the requests and replies of the second terminal
 * model that carry them. The helpers build readable text that packs well, raw byte strings, and a
 * block closed by an end marker; blocks are then changed in the header or cut short to see what
 * the decoder refuses. The model tests put such a block behind a four-letter tag for an order, or
 * behind the first line for a reply, and follow the reply from page file to first page.
 */
#include "radiomanager/core/second_model.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <string>

#include "radiomanager/core/lzma_pack.h"

namespace radiomanager {
namespace {

// Built from numbers because a string literal passed as a C string would end at its first zero
// byte, and the headers compared here are mostly zeros.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string Sample(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "鱼香肉丝 " + std::to_string(i % 97) + "\r\n";
  // Trims to the exact size, which may split a character; the coder sees only bytes. For size 0
  // the loop does not run and the text is empty.
  out.resize(size);
  return out;
}

// A block written with an end marker, as a terminal's coder may do.
std::string WithEndMarker(std::string_view input) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 5);
  options.dict_size = 1u << 16;
  // This flag makes the raw encoder close the data with an end marker.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out = LzmaHeader(input.size());
  out.resize(input.size() + 1024);
  // The raw encoder writes no header, so its output starts right after the one already in `out`,
  // and `written` ends up as the length of both.
  std::size_t written = kLzmaHeaderBytes;
  EXPECT_EQ(
      lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(input.data()),
                             input.size(), reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()),
      LZMA_OK);
  out.resize(written);
  return out;
}

TEST(LzmaPack, HeaderHoldsTheDefaultPropertiesAndTheSize) {
  const auto block = LzmaEncodeMemory("abcabcabc");
  ASSERT_TRUE(block);
  // 0x5D is lc 3, lp 0, pb 2. The next four bytes are the dictionary size with the low byte first,
  // 0x01000000 or 16 MiB, and the last eight hold the input's length of 9.
  EXPECT_EQ(block->substr(0, kLzmaHeaderBytes), Bytes({0x5D, 0, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LzmaPack, RoundTrips) {
  for (std::size_t size : {0u, 1u, 100u, 4999u, 20000u}) {
    const std::string input = Sample(size);
    const auto block = LzmaEncodeMemory(input, 1 << 20);
    ASSERT_TRUE(block) << size;
    EXPECT_EQ(LzmaDecodeMemory(*block), input) << size;
  }
}

TEST(LzmaPack, DecodesWithAndWithoutEndMarker) {
  const std::string input = Sample(3000);
  EXPECT_EQ(LzmaDecodeMemory(WithEndMarker(input)), input);
  EXPECT_EQ(LzmaDecodeMemory(*LzmaEncodeMemory(input)), input);
}

TEST(LzmaPack, EncoderRefusesAResultAboveTheOutputRoom) {
  std::string noise;
  // The upper bits of a simple number generator give bytes that hardly repeat, so the block comes
  // out about as long as the input: too long for the default room, but within 8000.
  for (unsigned x = 1; noise.size() < 6000; x = x * 1103515245u + 12345u) noise += static_cast<char>(x >> 16);
  EXPECT_FALSE(LzmaEncodeMemory(noise));
  EXPECT_TRUE(LzmaEncodeMemory(noise, 8000));
}

TEST(LzmaPack, DecoderRefusesBadBlocks) {
  const std::string input = Sample(2000);
  std::string block = *LzmaEncodeMemory(input);
  // One byte short of the 13-byte header.
  EXPECT_FALSE(LzmaDecodeMemory(block.substr(0, 12))) << "short header";
  EXPECT_FALSE(LzmaDecodeMemory(block.substr(0, block.size() - 5))) << "cut data";

  // The packed data is unchanged and only the size in the header differs, first 2 MiB and then all
  // ones, the format's mark for an unknown size.
  std::string announced_large = LzmaHeader(2u << 20) + block.substr(kLzmaHeaderBytes);
  EXPECT_FALSE(LzmaDecodeMemory(announced_large)) << "2 MiB announced";
  std::string unknown_size = LzmaHeader(~0ull) + block.substr(kLzmaHeaderBytes);
  EXPECT_FALSE(LzmaDecodeMemory(unknown_size));

  std::string bad_properties = block;
  // The properties byte is (pb * 5 + lp) * 9 + lc, at most 224, so 225 is the first value that
  // means nothing.
  bad_properties[0] = static_cast<char>(225);
  EXPECT_FALSE(LzmaDecodeMemory(bad_properties));
}

TEST(LzmaPack, AHugeDictionaryFieldIsNoReasonToRefuse) {
  const std::string input = Sample(5000);
  // Bytes 1 to 4 hold the dictionary size. 5000 bytes of output need no larger window than that,
  // so neither extreme in the field may stop the decoder.
  std::string block = *LzmaEncodeMemory(input);
  block.replace(1, 4, "\xFF\xFF\xFF\xFF");  // 4 GiB
  EXPECT_EQ(LzmaDecodeMemory(block), input);
  block.replace(1, 4, std::string(4, '\0'));  // below the smallest dictionary
  EXPECT_EQ(LzmaDecodeMemory(block), input);
}

TEST(LzmaPack, UnpacksAnOrderOfOneMebibyte) {
  // Exactly the largest order allowed. One byte more in the header is refused in the next test.
  const std::string input = Sample(kMaxUnpackedOrderBytes);
  const auto block = LzmaEncodeMemory(input, 1 << 21);
  ASSERT_TRUE(block);
  EXPECT_EQ(LzmaDecodeMemory(*block), input);
}

TEST(SecondModel, OrdersUnpackIntoTheRequestText) {
  const std::string order = "A01 2 鱼香肉丝\r\n";
  EXPECT_EQ(SecondModelRequestText("MQDC" + *LzmaEncodeMemory(order)), "MQDC" + order);
  // An empty text stands for an order that cannot be unpacked, here for an announced size over the
  // limit and below for a missing block. A tag without packed content passes through as it is.
  EXPECT_EQ(SecondModelRequestText("MQDC" + LzmaHeader(kMaxUnpackedOrderBytes + 1) + "xx"), "");
  EXPECT_EQ(SecondModelRequestText("MQDC"), "");
  EXPECT_EQ(SecondModelRequestText("MQXX 001\r\nraw"), "MQXX 001\r\nraw");
}

TEST(SecondModel, PackedReplyReachesTheTerminalAsHeadAndBody) {
  const std::string body = "line one\r\nline two\r\n第三行\r\n";
  const auto page_file = SecondModelPageFile("MQZT 001\r\n" + body);
  ASSERT_TRUE(page_file);
  ASSERT_TRUE(page_file->starts_with("MQZT 001\r\n"));
  const auto page = SecondModelFirstPage(*page_file, 7);
  ASSERT_TRUE(page);
  ASSERT_GE(page->size(), 4u);
  EXPECT_EQ((*page)[0], 'U');
  EXPECT_EQ((*page)[1], 7);
  EXPECT_EQ((*page)[3], 1);
  // The first page leaves out the head line, so the packed body starts right after the four bytes
  // of the page head.
  const std::string packed(page->begin() + 4, page->end());
  EXPECT_EQ(LzmaDecodeMemory(packed), body);
}

TEST(SecondModel, ABodyThatDoesNotPackLeavesTheFirstLineAlone) {
  std::string noise;
  for (unsigned x = 7; noise.size() < 5000; x = x * 1103515245u + 12345u) noise += static_cast<char>(x >> 16);
  // The head still goes to the terminal when the body is too large once packed, so the reply is
  // shortened rather than lost.
  EXPECT_EQ(SecondModelPageFile("MQZD 002\r\n" + noise), "MQZD 002\r\n");
}

TEST(SecondModel, OtherRepliesPassUnchanged) {
  const std::string reply = "MQAB 003\r\nfirst\r\nsecond\r\n";
  EXPECT_EQ(SecondModelPageFile(reply), reply);
  const auto page = SecondModelFirstPage(reply, 3);
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin() + 4, page->end()), "first\r\nsecond\r\n");
  // A reply to an ordinary request such as DL has no second-model form, and both functions return
  // nothing for it.
  EXPECT_FALSE(SecondModelPageFile("DL   003\r\n1 Wang\r\n"));
  EXPECT_FALSE(SecondModelFirstPage("DL   003\r\n", 1));
  // A copy of more lines than 255 pages hold announces 255 (the count is one byte).
  std::string long_reply = "MQAB 003\r\n";
  for (int i = 0; i < 3000; ++i) long_reply += "x\r\n";
  EXPECT_EQ(SecondModelFirstPage(long_reply, 3)->at(2), 255);
}

}  // namespace
}  // namespace radiomanager
