// SPDX-License-Identifier: MIT
// The web addresses of an issue's document and of the article table's two files (see Addresses.h).
#include "online/Addresses.h"

namespace online {

namespace {

// Builds the addresses from fixed parts around the publisher host. Year and month come from table
// data and pass through percentEncode, while the two file names are constants and go in unchanged.
bool keptAsIs(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string httpsTableAddress(std::string_view fileName)
{
    std::string address = "https://";
    address += kPublisherHost;
    address += "/corvanet/";
    address += fileName;
    return address;
}

} // namespace

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the unsigned cast, a byte above 7F could be negative and index outside kHex. E9
        // splits into 14 and 9, giving %E9.
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string issueDocumentAddress(std::string_view year, std::string_view mo)
{
    std::string address = "http://";
    address += kPublisherHost;
    address += "/corvanet/pdf/";
    address += percentEncode(year);
    // Added unencoded; an underscore inside year or mo becomes %5F.
    address += '_';
    address += percentEncode(mo);
    address += ".pdf";
    return address;
}

std::string tableFileAddress()
{
    return httpsTableAddress(kTableFileName);
}

std::string indexFileAddress()
{
    return httpsTableAddress(kIndexFileName);
}

} // namespace online
