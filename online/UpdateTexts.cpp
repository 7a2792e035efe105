// SPDX-License-Identifier: MIT
// The texts of the archive update (see UpdateTexts.h).
#include "online/UpdateTexts.h"

namespace online {

const char *updateText(UpdateText id)
{
    switch (id) {
    case UpdateText::UpdateQuestion:
        return "Do you wish to Update the Corvane Archive now?  You must have Internet Connection.";
    case UpdateText::DownloadComplete:
        return "Download complete for ";
    case UpdateText::DownloadError:
        return "Error while downloading";
    }
    // Reached only by a value outside the enumerators, since each case returns; the caller then
    // gets an empty string, never null.
    return "";
}

std::string downloadReport(const std::string &address, bool succeeded)
{
    // updateText gives a plain char pointer; address being a std::string makes this + a
    // concatenation.
    return updateText(succeeded ? UpdateText::DownloadComplete : UpdateText::DownloadError) +
           address;
}

} // namespace online
