// The second terminal model's texts, which begin with "MQ": its orders (MQDC) arrive packed with LZMA and
// its MQZD/MQZT replies are sent with the body packed; other "MQ" texts pass through byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radiomanager {

bool IsSecondModelText(std::string_view text);

// The request file's text for a request beginning with "MQ": an MQDC order is "MQDC" and the unpacked
// order (an empty text when the block does not unpack: the back office is still told); any other "MQ"
// text stays whole.
std::string SecondModelRequestText(std::string_view text);

// The page file for a reply whose first line begins with "MQ" (nullopt for any other reply): for MQZD and
// MQZT the first line with its line end, then the rest of the reply (at most 5000 bytes) packed, or the
// first line alone when it does not pack within 5000 bytes; for other "MQ" replies the reply unchanged.
std::optional<std::string> SecondModelPageFile(std::string_view reply);

// Page 1 of a page file whose line 1 begins with "MQ" (nullopt for other files): the 4-byte head and,
// after line 1, the packed body (MQZD, MQZT) or the following lines with their line ends, at most 5000
// bytes.
std::optional<std::vector<std::uint8_t>> SecondModelFirstPage(std::string_view page_file, int kind);

}  // namespace radiomanager
