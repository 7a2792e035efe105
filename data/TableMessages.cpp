// SPDX-License-Identifier: MIT
// The table layer's message texts, and filling in their arguments.
#include "TableMessages.h"

#include <corvane/message_places.h>

#include <array>
#include <cstdio>

namespace data {

namespace {

struct MessageEntry
{
    TableMessage id;
    const char *text;
};

// Entries are found by id, so their order is free, but a new TableMessage needs one here or its
// text comes out empty. Callers pass arguments by position, so moving a "%s" changes which one
// lands there.
constexpr std::array kMessages{
    MessageEntry{TableMessage::ClosedDataset, "Cannot perform this operation on a closed dataset"},
    MessageEntry{TableMessage::NotEditing, "Dataset not in edit or insert mode"},
    MessageEntry{TableMessage::ReadOnlyDataset, "Cannot modify a read-only dataset"},
    MessageEntry{TableMessage::EmptyDataset, "Cannot perform this operation on an empty dataset"},
    MessageEntry{TableMessage::FieldNotFound, "Field '%s' not found"},
    MessageEntry{TableMessage::TypeMismatch,
                 "Type mismatch for field '%s', expecting: %s actual: %s"},
    MessageEntry{TableMessage::IndexNotFound, "Index does not exist. Index: %s"},
    MessageEntry{TableMessage::CharacterNotStorable,
                 "Character cannot be stored in the table's code page: %s in field %s"},
    MessageEntry{TableMessage::Prefixed, "%s: %s"},
    MessageEntry{TableMessage::EngineStart,
                 "An error occurred while attempting to initialize the Borland Database Engine "
                 "(error $%s)"},
    MessageEntry{TableMessage::EngineCode, "BDE error $%s"},
};

// The pointer returned is to a string literal, so it stays valid for the whole run.
const char *messageText(TableMessage id)
{
    for (const MessageEntry &entry : kMessages) {
        if (entry.id == id)
            return entry.text;
    }
    return "";
}

} // namespace

// With EngineCode and the text "002A" the result is "BDE error $002A".
std::string formatMessage(TableMessage id, std::initializer_list<std::string_view> args)
{
    return corvane::fillPlaces(messageText(id), args);
}

// Only the low 16 bits are written: 0x2A gives "002A", and 0x12A05 gives "2A05".
std::string engineCodeText(unsigned code)
{
    // The mask below limits the text to four digits, so with its NUL it takes five of these bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%.4X", code & 0xFFFFu);
    return buf;
}

} // namespace data
