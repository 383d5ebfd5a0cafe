#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvane {

// File names on Linux are bytes; QString holds Unicode text. Qt's own
// QFile::decodeName turns bytes that are not UTF-8 into U+FFFD, so such a
// file could never be opened again. These two keep every byte instead:
// valid UTF-8 reads as its text, and each byte that is not part of valid
// UTF-8 reads as a private-use character U+EF80 + (byte - 0x80). A name that
// genuinely holds one of those 128 characters reads as the escapes of its own
// bytes, so EncodeFileName(DecodeFileName(b)) == b for every b.
//
// The escapes are ordinary characters, so a path survives the project file
// (UTF-8 text) and JSON unchanged; names that are valid UTF-8 are written
// there exactly as before.
QString DecodeFileName(QByteArrayView bytes);
QByteArray EncodeFileName(const QString& name);

} // namespace korvane
