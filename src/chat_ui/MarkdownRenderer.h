#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One piece of a rendered message: one block of prose as rich text, or one fenced code block with its
// language.
struct MarkdownSegment
{
    enum class Kind
    {
        Prose,
        Code,
    };

    Kind kind = Kind::Prose;
    QString html;                    // prose only
    QString code;                    // code only: the block's text without its last line break
    std::optional<QString> language; // code only: the first word after the opening fence

    friend bool operator==(const MarkdownSegment&, const MarkdownSegment&) = default;
};

// Turns the Markdown of a message (GitHub flavour: tables, strikethrough, autolinks, task lists) into
// segments for the message view. Raw HTML is left out, images show their alternative text (nothing is
// fetched), and only http, https and mailto links stay links; any other link shows as its text.
class MarkdownRenderer
{
public:
    static QList<MarkdownSegment> render(const QString& markdown);
    static bool isOpenableLink(const QUrl& url);
};
