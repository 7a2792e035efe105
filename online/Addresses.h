// SPDX-License-Identifier: MIT
// The web addresses of the online layer: an issue's PDF document and the two files of the
// article table, all on the one publisher host. Text in and out is ANSI (Windows-1252) bytes.
#pragma once

#include <string>
#include <string_view>

namespace online {

// The publisher host: a name under a domain reserved for examples, so that no stranger's server
// is ever contacted while the real host is unknown.
inline constexpr std::string_view kPublisherHost = "corvane.example.com";

// Local names of the article table and its production index, as the table is opened.
inline constexpr char kTableFileName[] = "RAZADADE.DBF";
inline constexpr char kIndexFileName[] = "RAZADADE.MDX";

// "http://<host>/corvanet/pdf/" + year + "_" + mo + ".pdf". year and mo are used as given (no
// trimming, no zero filling); every byte other than an ASCII letter or digit is written as
// %XX, so a value from the table cannot change the address's path, query or fragment.
std::string issueDocumentAddress(std::string_view year, std::string_view mo);

// "https://<host>/corvanet/RAZADADE.DBF" and "https://<host>/corvanet/RAZADADE.MDX".
std::string tableFileAddress();
std::string indexFileAddress();

// Writes every byte of text except ASCII letters and digits as "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text);

} // namespace online
