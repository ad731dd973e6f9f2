#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <functional>

// Each type logs under its own category "talvo.<Type>":
//   TALVO_LOGGING_CATEGORY(lcAudioManager, "AudioManager")   in the .cpp
// Console lines whose wording is fixed go through Log::console() so tests can read them back exactly.
#define TALVO_LOGGING_CATEGORY(name, type) Q_LOGGING_CATEGORY(name, "talvo." type)

namespace Log {

// Writes one console line exactly as given.
void console(const QLoggingCategory& category, const QString& line);
void warning(const QLoggingCategory& category, const QString& line);

// Lines that carry user content (transcripts, selected text, prompts, clipboard) are written only when the
// user default "verboseLogging" is on.
bool verbose();
void userContent(const QLoggingCategory& category, const QString& line);
// A text of the user's (a prompt, the name of a chat, a note or a meeting note) as a log line may carry it:
// the text itself with verbose logging on, otherwise only its length, "<12 characters>".
QString userText(const QString& text);

// A URL without its query, fragment and user info, safe to log.
QString redactedUrl(const QUrl& url);

// Tests observe every line written through this namespace; pass an empty function to stop.
using Sink = std::function<void(const QString& category, const QString& line)>;
void setSink(Sink sink);

} // namespace Log
