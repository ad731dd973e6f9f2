/*
 * Splits source text into coloured tokens, whitespace and plain runs in one left-to-right pass,
 * handing them to a builder in source order. A cursor moves through the text: run() looks at the
 * character under it and picks a rule, and that rule consumes at least one character, so the loop
 * ends. Uncoloured text gathers in a buffer that must be flushed before any other piece goes out,
 * or the pieces would arrive out of order. What is remembered about the last "." decides how the
 * name after it is coloured.
 */
#include "chat_ui/CodeTokenizer.h"

#include <QSet>

namespace {

const QSet<QString>& keywords()
{
    // One set serves every language, and matching is case-sensitive. Capitalised entries such as
    // "None" and "True" have to be listed, or identifier() would take them for types.
    static const QSet<QString> words{
        "abstract",  "and",        "as",       "async",      "auto",      "await",       "break",
        "case",      "catch",      "chan",     "class",      "const",     "continue",    "def",
        "default",   "defer",      "del",      "delete",     "do",        "elif",        "else",
        "enum",      "except",     "export",   "extends",    "extension", "false",       "final",
        "finally",   "fn",         "for",      "from",       "func",      "function",    "go",
        "guard",     "if",         "impl",     "implements", "import",    "in",          "inline",
        "interface", "is",         "lambda",   "let",        "loop",      "match",       "mod",
        "mut",       "namespace",  "new",      "nil",        "None",      "not",         "null",
        "nullptr",   "operator",   "or",       "override",   "package",   "pass",        "private",
        "protected", "protocol",   "pub",      "public",     "raise",     "return",      "self",
        "Self",      "static",     "struct",   "super",      "switch",    "template",    "this",
        "throw",     "throws",     "trait",    "true",       "True",      "False",       "try",
        "type",      "typedef",    "typename", "typeof",     "union",     "unsafe",      "use",
        "using",     "val",        "var",      "virtual",    "void",      "volatile",    "where",
        "while",     "with",       "yield",    "int",        "long",      "short",       "char",
        "float",     "double",     "bool",     "unsigned",   "signed",    "sizeof",      "elseif",
        "end",       "then",       "local",    "goto",       "extern",    "constexpr",   "noexcept",
        "of",        "instanceof", "select",   "internal",   "open",      "fileprivate",
    };
    return words;
}

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$';
}

bool isIdentifierPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

class Scanner
{
public:
    Scanner(const QString& code, TextOutputFormat::Builder& builder)
        : m_code(code)
        , m_builder(builder)
    {}

    void run()
    {
        while (m_pos < m_code.size()) {
            const QChar c = m_code.at(m_pos);
            if (c.isSpace())
                whitespace();
            else if (atPathStart())
                path();
            else if (startsWith(u"//"))
                token(lineEnd(m_pos), TokenCategory::Comment);
            else if (startsWith(u"/*"))
                blockComment();
            else if (c == u'#' && atLineStart())
                token(lineEnd(m_pos), TokenCategory::Preprocessing);
            else if (c == u'@' && m_pos + 1 < m_code.size() && isIdentifierStart(m_code.at(m_pos + 1)))
                token(identifierEnd(m_pos + 1), TokenCategory::Preprocessing);
            else if (c == u'"' || c == u'\'' || c == u'`')
                string(c);
            else if (c.isDigit() || (c == u'.' && m_pos + 1 < m_code.size() &&
                                     m_code.at(m_pos + 1).isDigit() && !afterOperand()))
                number();
            else if (isIdentifierStart(c))
                identifier();
            else
                punctuation();
        }
        // Text that ends in plain characters, such as "a;", has no later token to push the buffer
        // out.
        flushPlain();
    }

private:
    bool startsWith(QStringView text) const { return QStringView(m_code).mid(m_pos).startsWith(text); }

    qsizetype lineEnd(qsizetype from) const
    {
        // The line break stays out of the token and is emitted as whitespace afterwards.
        const qsizetype end = m_code.indexOf(u'\n', from);
        return end < 0 ? m_code.size() : end;
    }

    qsizetype identifierEnd(qsizetype from) const
    {
        qsizetype end = from;
        while (end < m_code.size() && isIdentifierPart(m_code.at(end)))
            ++end;
        return end;
    }

    // Indentation before the position is allowed, so an indented "#if" counts, while the "#" in "a
    // #b" does not.
    bool atLineStart() const
    {
        for (qsizetype i = m_pos - 1; i >= 0; --i) {
            const QChar c = m_code.at(i);
            if (c == u'\n')
                return true;
            if (!c.isSpace())
                return false;
        }
        return true;
    }

    // Whether the last non-space text before the current position ends something a "." can follow.
    bool afterOperand() const
    {
        for (qsizetype i = m_pos - 1; i >= 0; --i) {
            const QChar c = m_code.at(i);
            if (c.isSpace())
                continue;
            // In "x = .5" the last text is "=", so ".5" is a number; in "a.b" it is "a", so b
            // becomes a property.
            return isIdentifierPart(c) || c == u')' || c == u']' || c == u'"' || c == u'\'';
        }
        return false;
    }

    void flushPlain()
    {
        if (!m_plain.isEmpty())
            m_builder.addPlainText(m_plain);
        m_plain.clear();
    }

    // Emits the text from the cursor up to but not including end, then moves the cursor there.
    void token(qsizetype end, TokenCategory category)
    {
        flushPlain();
        m_builder.addToken(m_code.mid(m_pos, end - m_pos), category);
        m_pos = end;
    }

    // Leaves m_afterDot as it is, so a name still counts as following a "." when spaces or a line
    // break lie between them.
    void whitespace()
    {
        flushPlain();
        qsizetype end = m_pos;
        while (end < m_code.size() && m_code.at(end).isSpace())
            ++end;
        m_builder.addWhitespace(m_code.mid(m_pos, end - m_pos));
        m_pos = end;
    }

    void blockComment()
    {
        const qsizetype close = m_code.indexOf(QLatin1String("*/"), m_pos + 2);
        token(close < 0 ? m_code.size() : close + 2, TokenCategory::Comment);
    }

    // A file path as a shell command line writes it ("/usr/bin", "~/.local", "./build", "../x") after a
    // space, an "=" or at the start of a line: it is one plain piece, whatever names or "/*" it holds.
    bool atPathStart() const
    {
        // A slash directly after a name, as in "a/b", does not start a path.
        if (m_pos > 0) {
            const QChar before = m_code.at(m_pos - 1);
            if (!before.isSpace() && before != u'=')
                return false;
        }
        const QStringView rest = QStringView(m_code).mid(m_pos);
        if (rest.startsWith(u"~/") || rest.startsWith(u"./") || rest.startsWith(u"../"))
            return true;
        return rest.size() > 1 && rest.at(0) == u'/' &&
               (rest.at(1).isLetterOrNumber() || rest.at(1) == u'_' || rest.at(1) == u'.');
    }

    qsizetype pathEnd(qsizetype from) const
    {
        // Quotes, brackets and separators end a path, so "./a;ls" gives "./a".
        static const QString stops = QStringLiteral("\"'`;|&<>()[]{},");
        qsizetype end = from;
        while (end < m_code.size() && !m_code.at(end).isSpace() && !stops.contains(m_code.at(end)))
            ++end;
        return end;
    }

    void path()
    {
        const qsizetype end = pathEnd(m_pos);
        m_plain += m_code.mid(m_pos, end - m_pos);
        m_pos = end;
        m_afterDot = false;
    }

    void string(QChar quote)
    {
        // A triple-quoted string runs over its lines to the closing three quotes.
        if (quote != u'`' && startsWith(QString(3, quote))) {
            const qsizetype close = m_code.indexOf(QString(3, quote), m_pos + 3);
            token(close < 0 ? m_code.size() : close + 3, TokenCategory::String);
            return;
        }
        qsizetype end = m_pos + 1;
        while (end < m_code.size()) {
            const QChar c = m_code.at(end);
            if (c == u'\\') {
                end += 2;
                continue;
            }
            // Advancing before the test puts the closing quote, or the line break that ends an
            // unclosed string, inside the token.
            ++end;
            // Only template strings run over line ends; an unclosed quote ends with its line.
            if (c == quote || (c == u'\n' && quote != u'`'))
                break;
        }
        token(std::min(end, m_code.size()), TokenCategory::String);
    }

    void number()
    {
        // Letters cover suffixes and hex digits, and a "." belongs only if a digit follows:
        // "3.14f" is taken whole, while "1.max" stops after the 1.
        qsizetype end = m_pos;
        while (end < m_code.size()) {
            const QChar c = m_code.at(end);
            if (!(c.isLetterOrNumber() || c == u'_' ||
                  (c == u'.' && end + 1 < m_code.size() && m_code.at(end + 1).isDigit())))
                break;
            ++end;
        }
        token(end, TokenCategory::Number);
    }

    void identifier()
    {
        const qsizetype end = identifierEnd(m_pos);
        const QString word = m_code.mid(m_pos, end - m_pos);
        // A shell variable that starts a path ("$HOME/.config") is part of it.
        if (word.startsWith(u'$') && end < m_code.size() && m_code.at(end) == u'/') {
            m_plain += m_code.mid(m_pos, pathEnd(end) - m_pos);
            m_pos = pathEnd(end);
            m_afterDot = false;
            return;
        }
        // Only spaces and tabs are skipped, so "f (x)" is a call but a "(" on the next line does
        // not make one.
        qsizetype next = end;
        while (next < m_code.size() && (m_code.at(next) == u' ' || m_code.at(next) == u'\t'))
            ++next;
        const bool called = next < m_code.size() && m_code.at(next) == u'(';
        TokenCategory category = TokenCategory::Custom;
        bool coloured = true;
        // Tested before the keywords, so the name in "x.default" is a property. Keywords in turn
        // come before calls, which keeps "if (" a keyword.
        if (m_afterDot) {
            category = called ? TokenCategory::Call
                              : (m_dotHasOperand ? TokenCategory::Property : TokenCategory::DotAccess);
        } else if (keywords().contains(word)) {
            category = TokenCategory::Keyword;
        } else if (called) {
            category = TokenCategory::Call;
        } else if (word.at(0).isUpper()) {
            // The word has at least one character, because run() checked that an identifier starts
            // here.
            category = TokenCategory::Type;
        } else {
            coloured = false;
        }
        m_afterDot = false;
        if (coloured) {
            token(end, category);
        } else {
            m_plain += word;
            m_pos = end;
        }
    }

    void punctuation()
    {
        const QChar c = m_code.at(m_pos);
        if (c == u'.') {
            // Has to run before the cursor moves on, since afterOperand() looks back from the "."
            // and would otherwise find the "." itself.
            m_dotHasOperand = afterOperand();
            m_afterDot = true;
        } else {
            m_afterDot = false;
        }
        // A character stored as a surrogate pair arrives here as two halves, which join again in
        // the buffer because nothing flushes between them.
        m_plain += c;
        ++m_pos;
    }

    // Both references are borrowed, so the text and the builder must outlive the scanner.
    const QString& m_code;
    TextOutputFormat::Builder& m_builder;
    qsizetype m_pos = 0;
    // Uncoloured text already passed by the cursor but not yet given to the builder.
    QString m_plain;
    bool m_afterDot = false;
    // Read only while m_afterDot is set: true makes an uncalled name a property, false a dot
    // access.
    bool m_dotHasOperand = false;
};

} // namespace

// Each call gets a fresh scanner, so no state carries over between texts; empty code adds no
// pieces.
void CodeTokenizer::tokenize(const QString& code, TextOutputFormat::Builder& builder)
{
    Scanner(code, builder).run();
}
