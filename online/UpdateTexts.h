// SPDX-License-Identifier: MIT
// The texts of the archive update: its question and the report of each download.
//
//   id               | text                                               | shown when
//   UpdateQuestion   | "Do you wish to Update the Corvane Archive now?    | before the update
//                    |  You must have Internet Connection." (two blanks   |
//                    |  after the question mark)                          |
//   DownloadComplete | "Download complete for " + address                 | a good file arrived
//   DownloadError    | "Error while downloading" + address (no blank)     | anything else
#pragma once

#include <string>

namespace online {

enum class UpdateText { UpdateQuestion, DownloadComplete, DownloadError };

// The fixed text of id (for the two reports, the part before the address).
const char *updateText(UpdateText id);

// The report of one download: DownloadComplete or DownloadError followed directly by address.
std::string downloadReport(const std::string &address, bool succeeded);

} // namespace online
