// SPDX-License-Identifier: MIT
// The widget layer's own failures. what() is the text the user sees (UTF-8).
//
// id                 | text                                          | raised when
// PictureUnreadable  | "Cannot read the picture %1"                  | a stored picture's file or resource cannot be read
// PictureNotJpeg     | "The picture %1 is not a readable JPEG image: %2" | the JPEG decoder refuses the data (%2: its words)
// NoDefaultPrinter   | "There is no default printer currently selected" | a form is printed and the system has no default printer
// PrinterNotValid    | "Printer selected is not valid"               | the printer's device cannot be opened for a job
// PrintImageFailed   | "Cannot make an image of the window %1"       | the window's client area gives no image (%1: its caption)
// PrintJobFailed     | "The print job could not be handed to the printer %1" | ending the job fails (%1: the printer)
#pragma once

#include <QString>

#include <stdexcept>

namespace ui {

enum class UiMessage {
    PictureUnreadable,
    PictureNotJpeg,
    NoDefaultPrinter,
    PrinterNotValid,
    PrintImageFailed,
    PrintJobFailed,
};

class UiError : public std::runtime_error {
public:
    // The message of id with %1, %2 filled from the arguments.
    static UiError create(UiMessage id, const QString &arg1 = {}, const QString &arg2 = {});

    UiMessage id() const noexcept { return m_id; }

private:
    UiError(UiMessage id, const QString &text);
    UiMessage m_id;
};

} // namespace ui
