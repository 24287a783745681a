// The reply path to a terminal: the back office's reply cut into the terminal's page file
// SWAP\Swap<t>.txt (ReplyToSwapFile), and reply pages 'U' of up to 7 lines of 20 bytes (SendReplyPage).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radiomanager {

namespace fs = std::filesystem;

class DeviceSdk;

inline constexpr std::size_t kPageLineBytes = 20;
inline constexpr int kLinesPerPage = 7;
// A terminal asks for a page by a one-byte number, and the page count travels in one byte.
inline constexpr int kMaxPages = 255;
// The head line and the lines of kMaxPages pages: all of a page file that a terminal can reach.
inline constexpr std::size_t kMaxPageFileLines = 1 + kMaxPages * kLinesPerPage;

fs::path SwapFolder(const fs::path& exchange_folder);              // TXT\SWAP
fs::path PageFile(const fs::path& exchange_folder, int terminal);  // Swap<t>.txt, t in decimal

// The page file's text for a reply: every line cut into 20-byte pieces (at byte 20, whatever the
// character: the terminals count bytes), the last piece blank-filled, CR LF after each; at most
// kMaxPageFileLines lines. `lines`, when given, receives the number of lines of the whole reply's text.
std::string ReplyToPageText(const std::vector<std::string>& reply_lines, std::size_t* lines = nullptr);
// Converts a reply (R<n>.TXT's bytes) into the terminal's page file, written whole. The number of pages
// the reply makes (above kMaxPages the file holds the first kMaxPages), or nullopt when the file cannot be
// written.
std::optional<int> ReplyToSwapFile(const fs::path& exchange_folder, std::string_view reply, int terminal);

// Pages of a page file of `lines` lines: 1 up to 8 lines, else (lines - 2) / 7 + 1.
int PageCount(std::size_t lines);
// Reply page `page` (from 1) of the page file's lines: 'U', kind, page count (at most kMaxPages), page,
// then the page's lines; nullopt when there is no such page.
std::optional<std::vector<std::uint8_t>> BuildReplyPage(const std::vector<std::string>& page_lines, int page,
                                                        int kind);
// Sends page `page` of the terminal's page file through its station; a failed send is not repeated.
// False when nothing was sent.
bool SendReplyPage(DeviceSdk& sdk, const fs::path& exchange_folder, int page, int base_id, int terminal,
                   int kind);
// The page file's lines (each without its CR LF); empty when there is none.
std::vector<std::string> ReadPageLines(const fs::path& exchange_folder, int terminal);

}  // namespace radiomanager
