// SPDX-License-Identifier: MIT
// The widget layer's own failures and their texts (see UiError.h).
#include "UiError.h"

namespace ui {

namespace {

// Turns a UiMessage and its arguments into an exception: create() looks up the English template
// here, fills in the placeholders and passes the text to the private constructor, so a UiError
// made by it always carries a matching id and text.
const char *messageText(UiMessage id)
{
    switch (id) {
    case UiMessage::PictureUnreadable: return "Cannot read the picture %1";
    case UiMessage::PictureNotJpeg: return "The picture %1 is not a readable JPEG image: %2";
    case UiMessage::NoDefaultPrinter: return "There is no default printer currently selected";
    case UiMessage::PrinterNotValid: return "Printer selected is not valid";
    case UiMessage::PrintImageFailed: return "Cannot make an image of the window %1";
    case UiMessage::PrintJobFailed: return "The print job could not be handed to the printer %1";
    }
    return "";
}

} // namespace

UiError UiError::create(UiMessage id, const QString &arg1, const QString &arg2)
{
    QString text = QString::fromLatin1(messageText(id));
    // A template without a placeholder ignores that argument: NoDefaultPrinter uses neither.
    text.replace(QLatin1String("%1"), arg1);
    text.replace(QLatin1String("%2"), arg2);
    return UiError(id, text);
}

UiError::UiError(UiMessage id, const QString &text)
    : std::runtime_error(text.toStdString())
    , m_id(id)
{
}

} // namespace ui
