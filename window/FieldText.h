#pragma once
// What a field lets into its text, whichever way the text comes (typed,
// pasted, dropped, set by the program): the book keeps one line of at most
// 255 Windows-1252 bytes per field.
//
// - A tab or a line break (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029)
//   becomes one blank; every other C0 control and DEL is dropped.
// - The text is composed (Unicode NFC), so that an accent typed or pasted
//   as a letter and a combining mark becomes the one character the book has.
// - A text with a character that Windows-1252 still cannot hold is refused
//   whole: the field keeps what it had.
// - Past 255 characters the text is cut, at the end of what was put in: the
//   characters just before the cursor.

#include <QString>
#include <QStringList>

namespace fieldtext {

// The most characters (one byte each in the book) a field holds.
inline constexpr qsizetype MaxLength = 255;

struct Cleaned {
    QString text;
    qsizetype cursor = 0;
    // The characters the book cannot hold, each once; the text is refused
    // when there is one.
    QStringList refused;
    // Whether characters were cut to keep within MaxLength.
    bool cut = false;
};

// The text a field may hold in place of text, with the cursor at cursor.
Cleaned clean(const QString& text, qsizetype cursor);

// A refused character as the user is shown it: itself when it can be seen,
// else its code, as in "U+200B".
QString shown(const QString& character);

} // namespace fieldtext
