#include "input/TextInsertionService.h"

#include "input/InsertionLog.h"
#include "log/Log.h"

#include <QStringView>

TALVO_LOGGING_CATEGORY(lcTextInsertionService, "TextInsertionService")

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

TextInsertionService::TextInsertionService(KeyInjector& keys)
    : clipboardTextInsertion(keys)
    , accessibilityTextInsertion(directTextInsertion, clipboardTextInsertion)
    , repetitionHandler(directTextInsertion, textFormatter)
    , m_self(std::make_shared<TextInsertionService*>(this))
{}

TextInsertionService::~TextInsertionService() = default;

UpdateFinalizedText TextInsertionService::updateFinalizedText() const
{
    std::weak_ptr<TextInsertionService*> weak = m_self;
    // A phrase still on its way when a new speaking session began does not carry the old text into it.
    return [weak, session = m_session](const QString& text) {
        if (auto self = weak.lock(); self && (*self)->m_session == session)
            (*self)->finalizedText = text;
    };
}

UpdateStreamingPosition TextInsertionService::updateStreamingPosition() const
{
    std::weak_ptr<TextInsertionService*> weak = m_self;
    return [weak](int start, int length) {
        if (auto self = weak.lock()) {
            (*self)->streamingInsertionStart = start;
            (*self)->streamingInsertedLength = length;
        }
    };
}

CheckRepetition TextInsertionService::checkRepetition() const
{
    std::weak_ptr<TextInsertionService*> weak = m_self;
    return [weak](const QString& previousText, const QString& updatedText) {
        auto self = weak.lock();
        return self ? (*self)->repetitionHandler.isRepetitionOfPreviousText(previousText, updatedText)
                    : false;
    };
}

SplitCommonPrefix TextInsertionService::splitCommonPrefix() const
{
    std::weak_ptr<TextInsertionService*> weak = m_self;
    return [weak](const QString& oldText, const QString& newText) {
        if (auto self = weak.lock())
            return (*self)->textFormatter.splitCommonPrefix(oldText, newText);
        return std::pair<QString, QString>{QString(), newText};
    };
}

QString TextInsertionService::cleanedTemporaryText(const QString& text)
{
    QString kept;
    for (char32_t c : QStringView(text).toUcs4()) {
        if (TextFormatter::isAllowedCharacter(c))
            kept += QString::fromUcs4(&c, 1);
    }
    while (kept.contains(QLatin1String("  ")))
        kept.replace(QLatin1String("  "), QLatin1String(" "));
    qsizetype start = 0;
    qsizetype end = kept.size();
    while (start < end && isSpaceOrTab(kept.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(kept.at(end - 1)))
        --end;
    return kept.mid(start, end - start);
}

void TextInsertionService::resetSegmentTracking()
{
    textFormatter.clearTrackedSegments();
    Log::console(lcTextInsertionService(), QStringLiteral("🧹 Reset segment tracking state"));
}

void TextInsertionService::resetAllState()
{
    lastInsertedText.clear();
    isNewRecordingSession = true;
    streamingInsertionStart = 0;
    streamingInsertedLength = 0;
    streamingInsertedText.clear();
    finalizedText.clear();
    ++m_session;
    accessibilityTextInsertion.beginSession();
    resetSegmentTracking();
    Log::console(lcTextInsertionService(), QStringLiteral("🧹 Reset all text insertion state"));
}

void TextInsertionService::beginRecording()
{
    accessibilityTextInsertion.beginRecording();
    resetAllState();
}

void TextInsertionService::processTranscription(const QString& text, bool isFinal)
{
    InsertionLog::withText(lcTextInsertionService(),
                           isFinal ? QStringLiteral("✅ Final transcription: ")
                                   : QStringLiteral("🔄 Interim transcription: "),
                           text);
    if (text.isEmpty()) {
        Log::console(lcTextInsertionService(), QStringLiteral("⚠️ Empty transcription, ignoring"));
        return;
    }
    if (isFinal) {
        InsertionLog::withText(lcTextInsertionService(), QStringLiteral("✅ Processing final transcription: "),
                               text);
        if (repetitionHandler.fixRepetitionInActiveField(activeTextField, activeTextView, finalizedText)) {
            Log::console(lcTextInsertionService(), QStringLiteral("🧹 Applied repetition fix"));
        } else {
            const QString formatted =
                textFormatter.formatSegment(text, lastInsertedText, isNewRecordingSession, this);
            if (!formatted.isEmpty()) {
                if (!streamingInsertedText.isEmpty()) {
                    InsertionLog::withTexts(
                        lcTextInsertionService(), QStringLiteral("🔄 Replacing temporary text: "),
                        streamingInsertedText, QStringLiteral(" with finalized: "), formatted);
                    replaceTemporaryText(streamingInsertedText, formatted);
                } else {
                    InsertionLog::withText(lcTextInsertionService(),
                                           QStringLiteral("🔄 Inserting final text: "), formatted);
                    insertText(formatted, false);
                }
            }
        }
        streamingInsertedText.clear();
        isNewRecordingSession = false;
        resetSegmentTracking();
        return;
    }

    InsertionLog::withText(lcTextInsertionService(), QStringLiteral("🔄 Processing temporary transcription: "),
                           text);
    const QString deduplicated = textFormatter.deduplicateSegment(cleanedTemporaryText(text));
    if (deduplicated.isEmpty())
        return;
    if (!streamingInsertedText.isEmpty()) {
        InsertionLog::withTexts(lcTextInsertionService(),
                                QStringLiteral("🔄 Replacing previous temporary text: "),
                                streamingInsertedText, QStringLiteral(" with: "), deduplicated);
        replaceTemporaryText(streamingInsertedText, deduplicated);
    } else {
        InsertionLog::withText(lcTextInsertionService(), QStringLiteral("🔄 Inserting temporary text: "),
                               deduplicated);
        insertText(deduplicated, true);
    }
    streamingInsertedText = deduplicated;
}

void TextInsertionService::insertText(const QString& text, bool isTemporary)
{
    const QString piece = isTemporary ? text : text + QLatin1Char(' ');
    InsertionLog::withText(lcTextInsertionService(),
                           isTemporary ? QStringLiteral("🔄 Inserting temporary text: ")
                                       : QStringLiteral("🔄 Inserting final text: "),
                           piece);
    if (activeTextField) {
        directTextInsertion.insertIntoTextField(piece, activeTextField, isTemporary, finalizedText,
                                                updateFinalizedText(), updateStreamingPosition());
    } else if (activeTextView) {
        directTextInsertion.insertIntoTextView(piece, activeTextView, isTemporary, finalizedText,
                                               updateFinalizedText(), updateStreamingPosition());
    } else {
        accessibilityTextInsertion.insertText(piece, isTemporary, finalizedText, updateFinalizedText());
    }
}

void TextInsertionService::replaceTemporaryText(const QString& oldText, const QString& newText)
{
    const QString spaced = newText + QLatin1Char(' ');
    InsertionLog::withTexts(lcTextInsertionService(), QStringLiteral("🔄 Replacing temporary text: "), oldText,
                            QStringLiteral(" with "), spaced);
    if (activeTextField) {
        directTextInsertion.replaceTemporaryTextInTextField(oldText, spaced, activeTextField, finalizedText,
                                                            checkRepetition(), splitCommonPrefix(),
                                                            updateFinalizedText());
    } else if (activeTextView) {
        directTextInsertion.replaceTemporaryTextInTextView(oldText, spaced, activeTextView, finalizedText,
                                                           checkRepetition(), updateFinalizedText());
    } else {
        accessibilityTextInsertion.replaceTemporaryText(oldText, spaced, finalizedText,
                                                        updateFinalizedText());
    }
}
