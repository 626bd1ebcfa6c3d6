#pragma once
// --help's layout: the options in one column, their descriptions beside them, wrapped to the
// terminal's 80 cells by the line-breaking rules of the text's language.

#include <QString>
#include <utility>
#include <vector>

// The terminal cells text takes: two for each wide character of Japanese text.
qsizetype cellsOf(const QString& text);

// text in lines of at most width cells (a piece wider than that stands alone), each after indent
// blanks but the first. Lines break at blanks; in Japanese text also between two characters
// where its rules allow: never before closing punctuation, a small kana, 「ー」 or an iteration
// mark, never after opening punctuation, never inside a word of katakana, and never between a
// number and the counter behind it.
QString wrapped(const QString& text, qsizetype indent, qsizetype width);

// The whole help: head as it is, then each option's spelling and its wrapped description.
QString helpLayout(const QString& head, const std::vector<std::pair<QString, QString>>& options);
