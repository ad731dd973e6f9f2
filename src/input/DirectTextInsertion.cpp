/*
 * Writes dictated phrases into Qt text controls and works out the finalized text that goes with
 * them. The insert methods run later, through the scheduler, and put a phrase in; the replace
 * methods run at once and swap a temporary phrase for its final wording. Both extend the finalized
 * text by the same joining rule and hand it back through a callback. Where a swap would repeat
 * text, or repetition is already severe, the control is rebuilt from the finalized text and the
 * new phrase.
 */
#include "input/DirectTextInsertion.h"

#include "input/InsertionLog.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"
#include "transcript/TextFormatter.h"

#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>

TALVO_LOGGING_CATEGORY(lcDirectTextInsertion, "DirectTextInsertion")

namespace {

// a, then b, with one space between them unless a is empty or the join already has one: a final phrase
// ends with its own space, and a second one there would show as a gap.
QString joined(const QString& a, const QString& b)
{
    // "Hi" and "there" give "Hi there"; "Hi " and "there" are simply put together. Any whitespace
    // ending a counts, a line break too, but at the start of b only a plain space does.
    if (a.isEmpty() || a.back().isSpace() || b.startsWith(QLatin1Char(' ')))
        return a + b;
    return a + QLatin1Char(' ') + b;
}

// The field's own commit signal stands for the action a field sends after each change.
void sendAction(QLineEdit* field)
{
    // setText does not emit editingFinished by itself, so code waiting for the commit signal would
    // miss the change.
    Q_EMIT field->editingFinished();
}

// A final text this close to the temporary one it replaces leaves the text as it is.
bool isCloseEnoughToKeep(const QString& oldText, const QString& newText)
{
    const double similarity = TextFormatter::calculateSimilarity(oldText, newText);
    Log::console(lcDirectTextInsertion(),
                 QStringLiteral("🔄 Text similarity: ") +
                     QString::number(similarity, 'g', QLocale::FloatingPointShortest));
    // The bound is strict: exactly 0.9 still leads to a replacement. On a match the control keeps
    // oldText, while the callers still add newText to the finalized text.
    const bool close = similarity > 0.9;
    if (close)
        Log::console(lcDirectTextInsertion(),
                     QStringLiteral("🔄 Texts are very similar, skipping replacement"));
    return close;
}

void finishReplacement(const QString& newText, const QString& finalizedText,
                       const UpdateFinalizedText& update)
{
    const QString finalized = DirectTextInsertion::extendedFinalizedText(finalizedText, newText);
    if (update)
        update(finalized);
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Updated finalized text: "), finalized);
}

} // namespace

// The finalized text grows by the same spacing rule as the control's text, which is what lets a
// later insertion find it at the start of the control.
QString DirectTextInsertion::extendedFinalizedText(const QString& finalizedText, const QString& text)
{
    return joined(finalizedText, text);
}

QString DirectTextInsertion::resetText(const QString& newText, const QString& finalizedText)
{
    // Whether or not the part after the finalized text still holds the old text, the new text follows the
    // finalized text: it must not vanish from the control while it is counted as finalized.
    if (finalizedText.isEmpty())
        return newText;
    return joined(finalizedText, newText);
}

void DirectTextInsertion::insertIntoTextField(const QString& text, QLineEdit* textField, bool isTemporary,
                                              const QString& finalizedText,
                                              UpdateFinalizedText updateFinalizedText,
                                              UpdateStreamingPosition updateStreamingPosition)
{
    if (!textField)
        return;
    QPointer<QLineEdit> field(textField);
    // The closure holds copies of the strings and callbacks, as the caller's references may be
    // gone by the time it runs. The QPointer turns null if the field is destroyed in between, and
    // then nothing is written or reported.
    Scheduler::shared().after(0, textField, [=] {
        if (!field)
            return;
        const QString current = field->text();
        if (isTemporary) {
            if (updateStreamingPosition)
                updateStreamingPosition(int(current.size()), int(text.size()));
            // With "Hello" finalized, the field showing "Hello wor" and "world" arriving, the
            // field becomes "Hello world": whatever follows the finalized part is dropped, so
            // temporary phrases do not pile up. An empty finalized text must not take this branch,
            // because any string starts with it and the field's whole content would be lost.
            if (!finalizedText.isEmpty() && current.startsWith(finalizedText)) {
                field->setText(joined(finalizedText, text));
                Log::console(lcDirectTextInsertion(),
                             QStringLiteral("🔄 Preserved finalized text and appended temporary text"));
            } else {
                field->setText(joined(current, text));
            }
        } else {
            const QString finalized = extendedFinalizedText(finalizedText, text);
            if (updateFinalizedText)
                updateFinalizedText(finalized);
            field->setText(joined(current, text));
            InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Updated finalized text: "),
                                   finalized);
        }
        sendAction(field);
    });
}

void DirectTextInsertion::insertIntoTextView(const QString& text, QTextEdit* textView, bool isTemporary,
                                             const QString& finalizedText,
                                             UpdateFinalizedText updateFinalizedText,
                                             UpdateStreamingPosition updateStreamingPosition)
{
    if (!textView)
        return;
    QPointer<QTextEdit> view(textView);
    Scheduler::shared().after(0, textView, [=] {
        if (!view)
            return;
        // This copy of the cursor carries the view's selection, so inserting through it replaces
        // the selected text.
        QTextCursor cursor = view->textCursor();
        const int selectionStart = cursor.selectionStart();
        const QString current = view->toPlainText();
        // The piece gets a space in front when the character before the caret or selection is not
        // whitespace. At position 0 there is no such character, and the upper bound keeps at()
        // inside the string.
        const bool leadingSpace = selectionStart > 0 && selectionStart <= current.size() &&
                                  !current.at(selectionStart - 1).isSpace();
        const QString piece = leadingSpace ? QLatin1Char(' ') + text : text;
        const bool startsWithFinalized = !finalizedText.isEmpty() && current.startsWith(finalizedText);

        auto insertAt = [&](int position) {
            QTextCursor at(view->document());
            // The clamp matters when the view holds exactly the finalized text: for "Hello" the
            // temporary branch asks for 5 + 1 = 6, which becomes 5, because setPosition rejects a
            // position past the end.
            at.setPosition(std::min<int>(position, int(current.size())));
            at.insertText(piece);
        };
        if (isTemporary) {
            if (updateStreamingPosition)
                updateStreamingPosition(selectionStart, int(piece.size()));
            if (startsWithFinalized) {
                insertAt(int(finalizedText.size()) + (leadingSpace ? 1 : 0));
                Log::console(lcDirectTextInsertion(),
                             QStringLiteral("🔄 Preserved finalized text and appended temporary text"));
            } else {
                cursor.insertText(piece);
            }
        } else {
            const QString finalized = extendedFinalizedText(finalizedText, text);
            if (updateFinalizedText)
                updateFinalizedText(finalized);
            if (startsWithFinalized)
                insertAt(int(current.size()));
            else
                cursor.insertText(piece);
            InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Updated finalized text: "),
                                   finalized);
        }
    });
}

// Falls back in steps: wording that is close enough leaves the field alone, a missing oldText
// sends the new text to the end, and a swap that would repeat text rebuilds the field. Whichever
// way is taken, newText joins the finalized text exactly once. A null field returns before any of
// this, without a callback.
void DirectTextInsertion::replaceTemporaryTextInTextField(const QString& oldText, const QString& newText,
                                                          QLineEdit* textField, const QString& finalizedText,
                                                          const CheckRepetition& checkRepetition,
                                                          const SplitCommonPrefix& splitCommonPrefix,
                                                          const UpdateFinalizedText& updateFinalizedText)
{
    if (!textField)
        return;
    const QString current = textField->text();
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Current text from text field: "),
                           current);
    if (isCloseEnoughToKeep(oldText, newText)) {
        finishReplacement(newText, finalizedText, updateFinalizedText);
        return;
    }
    // indexOf finds an empty string at position 0, so an empty oldText has to count as missing, or
    // newText would land at the front of the field.
    const qsizetype found = oldText.isEmpty() ? -1 : current.indexOf(oldText);
    if (found < 0) {
        Log::console(lcDirectTextInsertion(),
                     QStringLiteral("⚠️ Couldn't find exact temporary text, appending final text"));
        textField->setText(joined(current, newText));
        sendAction(textField);
        finishReplacement(newText, finalizedText, updateFinalizedText);
        return;
    }
    const auto [prefix, rest] = splitCommonPrefix ? splitCommonPrefix(oldText, newText)
                                                  : std::pair<QString, QString>{QString(), newText};
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Common prefix: "), prefix);
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Replacement text: "), rest);
    QString updated = current;
    // Only the part after the shared beginning is exchanged. If "hello wrld" is split into the
    // prefix "hello w" and the rest "orld", the last 10 - 7 = 3 characters, "rld", give way to
    // "orld". When the prefix is empty or covers all of oldText, newText goes in whole.
    if (!prefix.isEmpty() && prefix.size() < oldText.size())
        updated.replace(found + prefix.size(), oldText.size() - prefix.size(), rest);
    else
        updated.replace(found, oldText.size(), newText);

    if (checkRepetition && checkRepetition(current, updated)) {
        Log::console(lcDirectTextInsertion(),
                     QStringLiteral("⚠️ Replacement would cause repetition, using reset approach"));
        const QString reset = resetText(newText, finalizedText);
        InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Setting text field to: "), reset);
        textField->setText(reset);
    } else {
        InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Setting text field to: "), updated);
        textField->setText(updated);
    }
    sendAction(textField);
    finishReplacement(newText, finalizedText, updateFinalizedText);
}

// Takes the same steps as the line edit version, but edits through a QTextCursor where it can,
// which leaves the rest of the document and its undo history in place. oldText is exchanged whole,
// as no prefix splitter is passed in.
void DirectTextInsertion::replaceTemporaryTextInTextView(const QString& oldText, const QString& newText,
                                                         QTextEdit* textView, const QString& finalizedText,
                                                         const CheckRepetition& checkRepetition,
                                                         const UpdateFinalizedText& updateFinalizedText)
{
    if (!textView)
        return;
    const QString current = textView->toPlainText();
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Current text from text view: "),
                           current);
    if (isCloseEnoughToKeep(oldText, newText)) {
        finishReplacement(newText, finalizedText, updateFinalizedText);
        return;
    }
    const qsizetype found = oldText.isEmpty() ? -1 : current.indexOf(oldText);
    if (found < 0) {
        Log::console(lcDirectTextInsertion(),
                     QStringLiteral("⚠️ Couldn't find exact temporary text, appending final text"));
        QTextCursor end(textView->document());
        end.movePosition(QTextCursor::End);
        // Only the separator and the new text are inserted: for "Hi" and "there", joined gives "Hi
        // there" and mid(2) leaves " there".
        end.insertText(joined(current, newText).mid(current.size()));
        finishReplacement(newText, finalizedText, updateFinalizedText);
        return;
    }
    QString updated = current;
    updated.replace(oldText, newText);
    if (checkRepetition && checkRepetition(current, updated)) {
        Log::console(lcDirectTextInsertion(),
                     QStringLiteral("⚠️ Replacement would cause repetition, using reset approach"));
        const QString reset = resetText(newText, finalizedText);
        InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Setting text view to: "), reset);
        textView->setPlainText(reset);
    } else {
        Log::console(lcDirectTextInsertion(), QStringLiteral("🔄 Replacing characters in text view"));
        QTextCursor range(textView->document());
        // The first call sets anchor and position together, the second moves just the position,
        // which selects oldText: found at 6 with 3 characters, it selects 6 to 9. insertText then
        // replaces that selection.
        range.setPosition(int(found));
        range.setPosition(int(found + oldText.size()), QTextCursor::KeepAnchor);
        range.insertText(newText);
    }
    finishReplacement(newText, finalizedText, updateFinalizedText);
}

// The line edit wins when both controls are given. A widget of another class gives false, just as
// no control does, and nothing is written.
bool DirectTextInsertion::resetForSevereRepetition(const QString& text, QLineEdit* textField,
                                                   QWidget* textView, const QString& finalizedText)
{
    Log::console(lcDirectTextInsertion(),
                 QStringLiteral("🧹 Completely resetting text field due to severe repetition"));
    QString value = text;
    if (!finalizedText.isEmpty()) {
        InsertionLog::withText(lcDirectTextInsertion(),
                               QStringLiteral("🔄 Preserving existing finalized text: "), finalizedText);
        // A phrase that the finalized text already contains is not added again: "Hello world" and
        // "world" leave "Hello world". An empty phrase counts as contained.
        value = finalizedText.contains(text) ? finalizedText : joined(finalizedText, text);
    }
    InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Updated finalized text: "), value);
    if (textField) {
        InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Resetting text field with: "),
                               value);
        textField->setText(value);
        sendAction(textField);
        return true;
    }
    auto* richView = qobject_cast<QTextEdit*>(textView);
    auto* plainView = qobject_cast<QPlainTextEdit*>(textView);
    if (richView || plainView) {
        InsertionLog::withText(lcDirectTextInsertion(), QStringLiteral("🔄 Resetting text view with: "),
                               value);
        if (richView)
            richView->setPlainText(value);
        else
            plainView->setPlainText(value);
        return true;
    }
    // Never rewrite another application's whole field from here.
    return false;
}
