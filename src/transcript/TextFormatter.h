#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// Prepares transcript text for insertion: cleans a final segment and fixes its first letter against the text
// inserted before it, trims interim segments that repeat what was already seen, and compares texts.
//
// Characters are user-perceived characters (grapheme clusters); two of them are equal when they are
// canonically equivalent, so "e" + U+0301 equals "é" and both count as one character.
class TextFormatter
{
public:
    // The object whose last inserted text a formatted segment replaces (the text-insertion service).
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void setLastInsertedText(const QString& text) = 0;
    };

    static constexpr int maxTrackedSegments = 5;

    // Cleans one final segment, fixes the case of its first letter and drops a word repeated across the
    // boundary with `previousText`. A non-empty cleaned result is also stored as the owner's last inserted
    // text.
    QString formatSegment(const QString& text, const QString& previousText, bool isNewRecordingSession,
                          Owner* owner);

    // Removes from an interim segment what the last few segments already held; survivors are tracked.
    QString deduplicateSegment(const QString& text);

    QStringList trackedSegments() const { return m_trackedSegments; }
    void clearTrackedSegments() { m_trackedSegments.clear(); }

    static int levenshteinDistance(const QString& a, const QString& b);
    // 1 - distance / longer length; 1.0 for two empty texts, 0.0 when only one is empty.
    static double calculateSimilarity(const QString& a, const QString& b);
    // (common prefix taken from a, rest of b after it)
    static std::pair<QString, QString> splitCommonPrefix(const QString& a, const QString& b);

    // The user-perceived characters of a text, each in canonical composed form.
    static QStringList characters(const QString& text);
    static qsizetype characterCount(const QString& text);
    // What a transcript keeps: letters with their marks, digits, punctuation, spaces and tabs.
    static bool isAllowedCharacter(char32_t scalar);

private:
    static QString removeDisallowedCharacters(const QString& text);
    static QString capitalizeFirst(const QString& text);

    QStringList m_trackedSegments;
};
