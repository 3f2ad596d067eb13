// Finding text in the vocabulary view's document (the window's find dialog
// and the headless host's find lines): forward from a position, without
// wrapping at the end, with the whole-word and match-case options.
#pragma once

#include <QString>
#include <QTextCursor>

class QTextDocument;

namespace lt {

// The match after position `from` (a cursor selecting it), or a null cursor.
QTextCursor find_in_view(const QTextDocument& doc, int from, const QString& text, bool whole_word, bool match_case);

}  // namespace lt
