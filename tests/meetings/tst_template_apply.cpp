// Applying a template: the prompt, and the answer or error that the local model run gives.
#include "../chat/ChatFakes.h"
#include "../chat/ChatTestEnvironment.h"
#include "chat/LocalLLMChatService.h"
#include "meetings/TemplateApplyCoordinator.h"
#include "meetings/TemplatePrompt.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Checks how a template, a note's content and its transcript become a prompt, and how the answer
// or failure of a model run comes back through TemplateApplyCoordinator. The prompt tests call the
// TemplatePrompt functions directly. The apply tests wire a coordinator to a real
// LocalLLMChatService over a fake loader and fake inference: a request is queued, the event loop
// is settled so that it reaches the fake, and the test then answers the recorded run by hand.
// Publication is read from the coordinator's state and its signals.
TemplatePrompt::Template tmpl(const QString& name, const QString& context,
                              const QList<TemplatePrompt::Section>& sections)
{
    // Filled by position: name and context are both strings, so swapping them would still compile.
    return TemplatePrompt::Template{name, context, sections};
}

} // namespace

class TemplateApplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void instructionsAreTheFixedBlock()
    {
        // The length is counted in UTF-16 units here and in UTF-8 bytes below. The two differ by
        // 2, so the block is not pure ASCII, and replacing a special character with a plain one
        // shows in the byte count even if the length stays the same.
        QCOMPARE(TemplatePrompt::instructions.size(), 526);
        QCOMPARE(TemplatePrompt::instructions.toUtf8().size(), 528);
    }

    void systemAndContextTexts_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("firstDescription");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("contextText");
        // The system text and the context text fall back separately: here the description gives
        // one and the context the other.
        QTest::newRow("first section's description") << "ctx"
                                                     << "first"
                                                     << "first"
                                                     << "ctx";
        QTest::newRow("empty description: the context") << "ctx"
                                                        << ""
                                                        << "ctx"
                                                        << "ctx";
        // With the context empty too, both texts end at the template's name, so neither is left
        // blank.
        QTest::newRow("nothing: the name") << ""
                                           << ""
                                           << "Standup"
                                           << "Standup";
    }
    void systemAndContextTexts()
    {
        QFETCH(QString, context);
        QFETCH(QString, firstDescription);
        // The second section always has a description. In the rows where the first one is empty,
        // "later" must not be picked up in its place.
        const auto t =
            tmpl(QStringLiteral("Standup"), context,
                 {{QStringLiteral("A"), firstDescription}, {QStringLiteral("B"), QStringLiteral("later")}});
        QTEST(TemplatePrompt::systemText(t), "system");
        QTEST(TemplatePrompt::contextText(t), "contextText");
    }

    void promptHoldsEveryPieceInOrder()
    {
        const auto t =
            tmpl(QStringLiteral("N"), QStringLiteral("C"),
                 {{QStringLiteral("Goals"), QStringLiteral("g")}, {QStringLiteral("Risks"), QString()}});
        // The context follows the instructions directly because the block ends with its own
        // context heading. Sections are joined by a blank line, and one without a description
        // keeps its heading and an empty line: "## Risks\n", nothing, then "\n\n" gives the three
        // line breaks before "Only respond".
        QCOMPARE(TemplatePrompt::build(t, QStringLiteral("notes"), QStringLiteral("said")),
                 TemplatePrompt::instructions +
                     QStringLiteral(
                         "C\n\n## Meeting Note Content\nnotes\n\n## Transcript\nsaid\n\n---\n\nNow, rewrite "
                         "and summarize the conversation into the following structured Markdown format, "
                         "strictly following the sections and using their descriptions as guidance.\n\n"
                         "## Goals\ng\n\n## Risks\n\n\nOnly respond with a structured Markdown summary. "
                         "Make it clear, polished, and professional."));
        // Empty parts keep their headings, so the prompt's shape does not depend on what the note
        // holds. The context falls back to the name "N", and no sections at all leave four line
        // breaks after "guidance.".
        const QString bare = TemplatePrompt::build(tmpl(QStringLiteral("N"), {}, {}), {}, {});
        QVERIFY(
            bare.contains(QStringLiteral("## Meeting Template Context\nN\n\n## Meeting Note Content\n\n\n## "
                                         "Transcript\n\n\n---")));
        QVERIFY(bare.endsWith(
            QStringLiteral("guidance.\n\n\n\nOnly respond with a structured Markdown summary. Make "
                           "it clear, polished, and professional.")));
    }

    void answersAndErrorsArePublished()
    {
        // Declaration order matters: locals are destroyed in reverse, so the coordinator goes
        // before the service it points to, and the service before its two fakes.
        ChatTestEnvironment env(QStringLiteral("template-apply"));
        FakeModelLoader loader;
        FakeInference inference;
        LocalLLMChatService service(&loader, &inference);
        TemplateApplyCoordinator coordinator(&service, {});
        const auto t =
            tmpl(QStringLiteral("N"), QStringLiteral("C"), {{QStringLiteral("S"), QStringLiteral("sys")}});

        QSignalSpy finished(&coordinator, &TemplateApplyCoordinator::finished);
        coordinator.applyTemplate(t, QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("llama3"));
        // True as soon as the call returns, before the event loop has run.
        QVERIFY(coordinator.isApplying());
        env.settle();
        QCOMPARE(inference.runs.size(), 1);
        QCOMPARE(inference.runs.first().request.modelName, QStringLiteral("llama3"));
        // The service wraps the built prompt as a chat turn. "sys" in front is the system text,
        // taken from the first section's description.
        QCOMPARE(inference.runs.first().request.prompt,
                 QStringLiteral("sys\n\nUser: ") +
                     TemplatePrompt::build(t, QStringLiteral("c"), QStringLiteral("t")) +
                     QStringLiteral("\n\nAssistant:"));
        inference.runs.first().done(QStringLiteral("## S\nRewritten"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(coordinator.result(), QStringLiteral("## S\nRewritten"));
        QVERIFY(!coordinator.error());
        QVERIFY(!coordinator.isApplying());

        // A failed run after a good one: the old answer is gone, the error is there.
        coordinator.applyTemplate(t, {}, {}, QStringLiteral("llama3"));
        // Checked before settling: the old answer is cleared by the request itself, not by the
        // failure that follows.
        QVERIFY(!coordinator.result());
        env.settle();
        inference.runs.last().done(makeError(QStringLiteral("LocalLLMChatService"), 1,
                                             QStringLiteral("Model llama3 failed to load")));
        // The count runs on from the first request, so a failed run emits finished just as a good
        // one does.
        QTRY_COMPARE(finished.count(), 2);
        QVERIFY(!coordinator.result());
        // Only the message is published, without the source name and code that came with it.
        QCOMPARE(coordinator.error(), QStringLiteral("Model llama3 failed to load"));

        // An empty answer is an error too, so nothing replaces the note's content.
        coordinator.applyTemplate(t, {}, {}, QStringLiteral("llama3"));
        QVERIFY(!coordinator.error());
        env.settle();
        // Spaces alone count as empty.
        inference.runs.last().done(QStringLiteral("   "));
        QTRY_COMPARE(finished.count(), 3);
        QVERIFY(!coordinator.result());
        QVERIFY(coordinator.error());
    }

    // A default model that is no longer installed is not fetched: Apply says where the default model is
    // chosen, or downloaded, since a note's page has no model menu.
    void aMissingDefaultModelNamesTheSettings()
    {
        ChatTestEnvironment env(QStringLiteral("template-apply-missing"));
        FakeModelLoader loader;
        FakeInference inference;
        LocalLLMChatService service(&loader, &inference);
        TemplateApplyCoordinator coordinator(&service, {});
        QSignalSpy finished(&coordinator, &TemplateApplyCoordinator::finished);
        coordinator.applyTemplate(tmpl(QStringLiteral("N"), QStringLiteral("C"), {}), QStringLiteral("c"),
                                  QStringLiteral("t"), QStringLiteral("qwen2.5:3b"));
        QTRY_COMPARE(finished.count(), 1);
        // The request ends before inference, and the loader is not asked for a load that would
        // download.
        QVERIFY(inference.runs.isEmpty());
        QVERIFY(loader.downloadingLoads.isEmpty());
        QVERIFY(!coordinator.result());
        QCOMPARE(coordinator.error(),
                 QStringLiteral("qwen2.5:3b is not installed. Choose another default model in Settings > LLM "
                                "Settings, or download it there."));
    }

    // A request made while another still runs replaces it: only the newer one's answer is published, even
    // when the older one's answer comes after it was replaced.
    void aNewerRequestReplacesARunningOne()
    {
        ChatTestEnvironment env(QStringLiteral("template-apply-newer"));
        FakeModelLoader loader;
        FakeInference inference;
        LocalLLMChatService service(&loader, &inference);
        TemplateApplyCoordinator coordinator(&service, {});
        const auto t =
            tmpl(QStringLiteral("N"), QStringLiteral("C"), {{QStringLiteral("S"), QStringLiteral("sys")}});
        QSignalSpy finished(&coordinator, &TemplateApplyCoordinator::finished);
        QSignalSpy results(&coordinator, &TemplateApplyCoordinator::resultChanged);
        QSignalSpy errors(&coordinator, &TemplateApplyCoordinator::errorChanged);

        coordinator.applyTemplate(t, QStringLiteral("first"), {}, QStringLiteral("llama3"));
        env.settle();
        // The first run must already be with the inference before the second request, or its late
        // answer would not be tested.
        QCOMPARE(inference.runs.size(), 1);
        coordinator.applyTemplate(t, QStringLiteral("second"), {}, QStringLiteral("llama3"));
        env.settle();
        QVERIFY(coordinator.isApplying());
        // Answers the replaced run; the checks below show that it changes nothing and that the
        // newer request is still pending.
        inference.runs.first().done(QStringLiteral("## S\nFrom the first"));
        env.settle();
        QCOMPARE(finished.count(), 0);
        QVERIFY(!coordinator.result());
        QVERIFY(!coordinator.error());
        QVERIFY(coordinator.isApplying());

        // Waited for only now, so the test holds whether the second run starts beside the first or
        // after it.
        QTRY_COMPARE(inference.runs.size(), 2);
        QVERIFY(inference.runs.last().request.prompt.contains(QStringLiteral("second")));
        inference.runs.last().done(QStringLiteral("## S\nFrom the second"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(coordinator.result(), QStringLiteral("## S\nFrom the second"));
        // One change in all: neither the replaced answer nor clearing an already empty result
        // emits the signal. Being replaced is not reported as an error either.
        QCOMPARE(results.count(), 1);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!coordinator.isApplying());
    }
};

// Runs with a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TemplateApplyTest)
#include "tst_template_apply.moc"
