// The settings the gateway core reads, taken once at start from vyqen.ini section MORLUND (the loader lives
// with the settings window). A plain snapshot: copy it into GatewayContext before the server starts.
#pragma once

#include <string>

namespace gateway {

// Default of the scrambler's key text shared with the tablet applications (key `ScrambleKey`). Changing it
// breaks every tablet that still holds the old text.
inline constexpr const char* kDefaultScrambleKey = "Pivorad.Morlund/7990";

// Default of the 11-character key argument under which report pages (htmcx) are scrambled (key
// `HtmcxKey`); the handheld applications hold the same text.
inline constexpr const char* kDefaultHtmcxKey = "Pivorad.Htm";

struct GatewaySettings {
  // YES/NO keys of MORLUND (true only for the exact text "YES").
  bool debug = false;             // DEBUG: detail log and canned <cmd>_R1.TXT replies
  bool auto_read_r1 = false;      // AUTOREADR1: short back-office waits
  bool old_version = false;       // OldVersion: declaration put in front of requests without one
  bool long_socket = false;       // LongSocket
  bool del_send = false;          // DelSend
  bool send_close = false;        // SendClose
  bool only_one_user = false;     // OnlyOneUser
  std::string scale_mid = "1";    // ScaleMid
  std::string scale_large = "1";  // ScaleLarge
  std::string default_printer;    // DefaultPrinter
  bool has_title = false;         // TITLE exists
  std::string title;              // TITLE (GBK)

  // The edition and the keys the README lists beside the usual ones.
  bool tablet_edition = false;  // tablet edition: port 7992 instead of 7990
  int tcp_port = 7990;
  long long account = 0;  // restaurant account number (device list file name, tablet login key)
  std::string scramble_key = kDefaultScrambleKey;  // ScrambleKey: key text of ScrambleText/UnscrambleText
  std::string htmcx_key = kDefaultHtmcxKey;        // HtmcxKey: the key argument of the report pages

  // The rest of MORLUND (core/settings_store.cpp holds the key table with the defaults).
  bool manual = false;              // MANUAL (kept; nothing depends on it)
  bool keydcp = false;              // KEYDCP (kept; nothing depends on it)
  bool new_add_dish = false;        // NewAddDish: surcharge(6) + second quantity(3) in dish lines
  bool set_heads_as_dishes = true;  // 套餐头: set heads are sent as dish lines
  bool new_zengs = false;           // NewZengs: long give-free line
  int idle_to_back = 60;            // IdleToBack: seconds
  int bill_timeout = 15;            // BillTimeOut: minutes
  int self_order_dish = 0;          // SelfOrderDish: 0, 1 or 2
  std::string pad_phone;            // PadPhone (GBK)
  std::string pad_weixin;           // PadWeiXin (GBK)
  bool show_detail_price = true;    // ShowDetailPrice
  bool enable_decimal_qty = false;  // EnableDecimalQty
  int cate_level = 0;               // CateLevel
  std::string order_title;          // OrderTitle (GBK)
  std::string local_shopid;         // LocalShopid
  std::string ali_shop_id;          // AliShopID
  std::string ali_shop_key;         // AliShopKey, plain (stored protected; never logged)
  std::string wx_shop_id;           // WXShopID
  std::string wx_shop_key;          // WXShopKey, plain (stored protected; never logged)
  std::string wx_app_id;            // WXAPPID
  int pic_size = 1024;              // PICSIZE
  int small_pic = 266;              // SMALLPIC
  std::string payment_address;      // PayAddress: the payment web service's base address (no default)
};

}  // namespace gateway
