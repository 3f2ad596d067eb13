/*
 * Wraps QTextDocument::find with the two dialog options; an empty search gives a null cursor and a
 * negative start is clamped to zero.
 */
#include "host/view_find.h"

#include <QTextDocument>

namespace lt {

QTextCursor find_in_view(const QTextDocument& doc, int from, const QString& text, bool whole_word, bool match_case) {
    if (text.isEmpty()) return {};
    QTextDocument::FindFlags flags;
    if (whole_word) flags |= QTextDocument::FindWholeWords;
    if (match_case) flags |= QTextDocument::FindCaseSensitively;
    return doc.find(text, std::max(0, from), flags);
}

}  // namespace lt
