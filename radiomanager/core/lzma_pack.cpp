/*
 * Packs and unpacks single LZMA blocks in memory by pairing a hand-built 13-byte header with
 * liblzma's raw coder, which knows nothing of that header. Encoding writes the header first and
 * lets the coder append behind it; decoding reads the coder settings and the size back from it and
 * accepts only a result of exactly that size. No state outlives a call.
 */
#include "radiomanager/core/lzma_pack.h"

#include <lzma.h>

#include <algorithm>

namespace radiomanager {

namespace {

// (pb * 5 + lp) * 9 + lc = (2 * 5 + 0) * 9 + 3 = 93. It must match what the preset in
// LzmaEncodeMemory sets.
constexpr std::uint8_t kDefaultProperties = 0x5D;  // lc 3, lp 0, pb 2
constexpr std::uint32_t kDefaultDictionary = 1u << 24;
constexpr std::uint32_t kMinDictionary = 4096;
constexpr std::uint32_t kMaxDecodeDictionary = 1u << 20;
constexpr std::uint32_t kPreset = 5;

std::uint64_t ReadLe(std::string_view bytes, std::size_t count) {
  std::uint64_t value = 0;
  // Runs from the last byte down, so 00 10 00 00 reads as 4096. The caller makes sure `count`
  // bytes are there.
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

void AppendLe(std::string& out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string LzmaHeader(std::uint64_t size) {
  std::string out(1, static_cast<char>(kDefaultProperties));
  AppendLe(out, kDefaultDictionary, 4);
  AppendLe(out, size, 8);
  return out;
}

std::optional<std::string> LzmaEncodeMemory(std::string_view input, std::size_t max_output) {
  if (max_output < kLzmaHeaderBytes) return std::nullopt;
  lzma_options_lzma options{};
  // Returns true on failure, unlike most calls.
  if (lzma_lzma_preset(&options, kPreset)) return std::nullopt;
  options.dict_size = std::max<std::uint32_t>(
      kMinDictionary, static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), kDefaultDictionary)));
  options.ext_flags = 0;  // no end marker: the header holds the size
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::string out = LzmaHeader(input.size());
  out.resize(max_output);
  // The coder writes from this offset and advances it, so at the end it counts header and data
  // together. Output that does not fit comes back as an error.
  std::size_t written = kLzmaHeaderBytes;
  const lzma_ret ret =
      lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(input.data()),
                             input.size(), reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size());
  if (ret != LZMA_OK) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> LzmaDecodeMemory(std::string_view block, std::size_t max_output) {
  if (block.size() < kLzmaHeaderBytes) return std::nullopt;
  const std::uint8_t properties = static_cast<std::uint8_t>(block[0]);
  const std::uint64_t size = ReadLe(block.substr(5), 8);
  // Checked before the output is allocated, so the header alone cannot demand a huge buffer.
  if (size > max_output) return std::nullopt;

  lzma_options_lzma options{};
  // The largest valid byte is 224: pb 4, lp 4, lc 8.
  if (properties >= 9 * 5 * 5) return std::nullopt;
  options.lc = properties % 9;
  options.lp = (properties / 9) % 5;
  options.pb = properties / 45;
  const std::uint64_t dictionary = ReadLe(block.substr(1), 4);
  // 1 MiB is enough for the default output limit, as no match reaches back further than the output
  // is long. Raising that limit means raising this one.
  options.dict_size =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(dictionary, kMinDictionary, kMaxDecodeDictionary));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::string_view data = block.substr(kLzmaHeaderBytes);
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  // One call suffices, because all the input and the whole output buffer are already in place.
  lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  const bool whole = ret == LZMA_STREAM_END && stream.total_out == size;
  lzma_end(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace radiomanager
