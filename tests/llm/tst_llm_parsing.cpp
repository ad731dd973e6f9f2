/*
 * Checks the functions that interpret names, program output and streamed bytes, without starting a
 * server or a process. Most tests come in pairs: the `_data` function fills a table, and the
 * function of the same name runs once for each row, fetching the columns by name. The rows mark
 * out boundaries and precedence, so a changed expectation there means changed behaviour for the
 * callers. The last test builds a request body and parses it again to see which members were
 * written.
 */
#include "llm/LLMManager.h"
#include "llm/LiteLLMService.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelNames.h"
#include "llm/ServerSentEvents.h"

#include <QJsonDocument>
#include <QtTest>

// The texts the back ends read from the model server and the cloud endpoint.
class LlmParsingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The accepted rows show the allowed shape: a name, optionally with a namespace before a slash
    // and one tag after a colon.
    void modelNamesReachingACommandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "llama3" << true;
        QTest::newRow("tagged") << "llama3.2:3b-instruct_q4" << true;
        QTest::newRow("namespaced") << "library/phi3:mini" << true;
        // A name that starts with a dash would be read as an option by the program it is passed
        // to.
        QTest::newRow("option") << "-rf" << false;
        QTest::newRow("long option") << "--format=json" << false;
        // In a Modelfile the text after the line break would count as an instruction of its own.
        QTest::newRow("Modelfile line break") << "llama3\nADAPTER /etc/passwd" << false;
        QTest::newRow("path escape") << "../../x" << false;
        QTest::newRow("space") << "llama 3" << false;
        QTest::newRow("two tags") << "a:b:c" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("too long") << QString(257, u'a') << false;
    }
    void modelNamesReachingACommandLine()
    {
        // QFETCH finds a column by the variable's name and type, so both must match the
        // addColumn() call.
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(ModelNames::isValid(name), valid);
    }

    // A name without a tag means the tag "latest", on either side: "llama3" finds "llama3:latest",
    // and a listed "phi3" is found as "phi3:latest". It does not stand for other tags, so "m"
    // misses "m:7b".
    void installedModelsMatchByTag_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        // "NAME" is the heading that parseModelList() leaves in its result (see listOutput()); it
        // must not disturb the search.
        const QStringList listed{QStringLiteral("NAME"), QStringLiteral("llama3:latest"),
                                 QStringLiteral("m:7b")};
        QTest::newRow("untagged finds latest") << listed << "llama3" << true;
        QTest::newRow("exact") << listed << "llama3:latest" << true;
        QTest::newRow("other tag") << listed << "m:13b" << false;
        QTest::newRow("untagged is not another tag") << listed << "m" << false;
        QTest::newRow("listed untagged") << QStringList{QStringLiteral("phi3")} << "phi3:latest" << true;
        QTest::newRow("empty list") << QStringList() << "llama3" << false;
    }
    void installedModelsMatchByTag()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QCOMPARE(ModelNames::contains(installed, name), found);
    }

    void visionModels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("vision");
        // Letter case is ignored, and the tag after the colon does not prevent a match.
        QTest::newRow("llava upper case") << "LLaVA:7b" << true;
        QTest::newRow("bakllava") << "bakllava" << true;
        QTest::newRow("llama vision") << "llama3.2-vision:11b" << true;
        // The family's name is not enough: "llama3.2-vision" takes images, "llama3.2" does not.
        QTest::newRow("only the family's start") << "llama3.2" << false;
        QTest::newRow("minicpm") << "MiniCPM-V" << true;
        QTest::newRow("text model") << "mistral" << false;
    }
    void visionModels()
    {
        QFETCH(QString, name);
        QFETCH(bool, vision);
        QCOMPARE(ModelNames::supportsImages(name), vision);
    }

    // The percentage becomes a fraction, so "45%" gives 0.45. A chunk is output as it was read and
    // may hold several lines or none with a percentage.
    void downloadProgress_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<double>("progress"); // -1: unchanged
        QTest::newRow("second line") << "pulling manifest\npulling 1a2b 45% 1.2 GB" << 0.45;
        QTest::newRow("hundred") << "pulling 1a2b 100% 4.7 GB" << 1.0;
        // The first percentage in the chunk is taken, 10% here, although the later one is more
        // recent.
        QTest::newRow("carriage returns") << "pulling 1a2b 10%\rpulling 1a2b 11%" << 0.10;
        // The number must touch the sign; a "%" standing alone has no digits to read.
        QTest::newRow("space before sign") << "45 %" << -1.0;
        // The search stops at the first line with a percent sign, even when it yields no number,
        // so the 50% after it is not used.
        QTest::newRow("first line decides") << "ratio %\nnext 50%" << -1.0;
        QTest::newRow("no percent") << "verifying sha256 digest" << -1.0;
        QTest::newRow("not a number") << "pulling x% done" << -1.0;
    }
    void downloadProgress()
    {
        QFETCH(QString, chunk);
        QFETCH(double, progress);
        const std::optional<double> parsed = ModelDownloader::parseProgress(chunk);
        // -1 stands for "no value" in the table, since a column of type double cannot be empty;
        // real progress is never negative.
        if (progress < 0)
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed.value_or(-1), progress);
    }

    // The first word of each line is kept, whatever the indentation, and blank lines are dropped.
    // The heading is not recognized as such, so "NAME" stays in the list.
    void listOutput()
    {
        QCOMPARE(LLMManager::parseModelList(
                     QStringLiteral("NAME ID SIZE\nllama3:latest a 4GB\n\n   phi3:mini b c\n  \n")),
                 (QStringList{QStringLiteral("NAME"), QStringLiteral("llama3:latest"),
                              QStringLiteral("phi3:mini")}));
    }

    void failureReasons_data()
    {
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "Unknown error";
        QTest::newRow("refused") << "connect: connection refused\n"
                                 << "Connection to Ollama server refused";
        // When several known texts occur, the order of the checks decides: a refused connection
        // comes before a missing model.
        QTest::newRow("refused before not found") << "connection refused; not found"
                                                  << "Connection to Ollama server refused";
        // This text does not contain "not found", so it needs a check of its own and gets a
        // different reason.
        QTest::newRow("model file") << "open x: no such file or directory"
                                    << "Model file not found";
        QTest::newRow("not found") << "Error: model \"m\" not found"
                                   << "Model not found";
        QTest::newRow("memory") << "cuda: out of memory"
                                << "Out of memory";
        // Output without a known text is reported by its first line alone.
        QTest::newRow("first line") << "a\nb"
                                    << "a";
        // Empty lines are skipped, but a line of spaces is not empty and comes back untrimmed, so
        // the result is two spaces and not "b".
        QTest::newRow("first non-empty line") << "\n\n  \nb"
                                              << "  ";
        QTest::newRow("only line breaks") << "\n\n"
                                          << "Unknown error";
        // The known texts are matched with their exact case. This one matches none, so it is
        // returned as the first line.
        QTest::newRow("case matters") << "Connection Refused"
                                      << "Connection Refused";
    }
    void failureReasons()
    {
        QFETCH(QString, errors);
        QFETCH(QString, reason);
        QCOMPARE(ModelInference::failureReason(errors), reason);
    }

    // The gate opens for a greeting within the text or for more than 50 characters. A bare "Hi"
    // does neither, while "Well, Hi there" opens it at 14 characters.
    void outputGate_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("opens");
        QTest::newRow("short") << "Hi" << false;
        QTest::newRow("greeting") << "Hello" << true;
        QTest::newRow("greeting inside") << "Well, Hi there" << true;
        QTest::newRow("lower case") << "hello" << false;
        // Together with the next row this fixes the limit: 50 characters stay closed, 51 open.
        QTest::newRow("fifty") << QString(50, u'x') << false;
        QTest::newRow("fifty-one") << QString(51, u'x') << true;
        // Each emoji takes two UTF-16 units, so the QString has size 60, yet it must count as 30
        // and stay below the limit.
        QTest::newRow("thirty emoji are thirty characters")
            << QString(QStringLiteral("😀")).repeated(30) << false;
        QTest::newRow("fifty-one emoji") << QString(QStringLiteral("😀")).repeated(51) << true;
        // Each letter is an "e" followed by a separate accent: 80 code points but 40 visible
        // characters, so counting code points would open the gate wrongly.
        QTest::newRow("letters with combining accents")
            << QString(QStringLiteral("e\u0301")).repeated(40) << false;
    }
    void outputGate()
    {
        QFETCH(QString, output);
        QFETCH(bool, opens);
        QCOMPARE(ModelInference::outputGateOpens(output), opens);
    }

    void serverSentEvents_data()
    {
        QTest::addColumn<QList<QByteArray>>("feeds");
        QTest::addColumn<QList<QByteArray>>("events");
        // A blank line ends an event. "[DONE]" is handed on like other data, so it is the reader
        // of the events who has to recognize it.
        QTest::newRow("two events and done")
            << QList<QByteArray>{"data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n"}
            << QList<QByteArray>{"{\"a\":1}", "{\"b\":2}", "[DONE]"};
        QTest::newRow("text holding data: stays whole")
            << QList<QByteArray>{"data: {\"c\":\"use data: urls\"}\n\n"}
            << QList<QByteArray>{"{\"c\":\"use data: urls\"}"};
        // The cuts fall inside the field name, inside the JSON and between the two bytes of a line
        // ending. The parser must keep the incomplete rest until the next feed().
        QTest::newRow("split across reads, CRLF")
            << QList<QByteArray>{"da", "ta: {\"a\"", ":1}\r", "\n\r\n"} << QList<QByteArray>{"{\"a\":1}"};
        // A line that starts with a colon is a comment. The space after "data:" is optional, and
        // two data lines of one event are joined by a line break.
        QTest::newRow("lines joined, comments skipped")
            << QList<QByteArray>{": keep-alive\ndata: one\ndata:two\n\n"} << QList<QByteArray>{"one\ntwo"};
        // Without a closing blank line the event is still pending after feed(); finish() has to
        // deliver it.
        QTest::newRow("last event without blank line")
            << QList<QByteArray>{"data: last"} << QList<QByteArray>{"last"};
    }
    void serverSentEvents()
    {
        QFETCH(QList<QByteArray>, feeds);
        QFETCH(QList<QByteArray>, events);
        // One parser serves all feeds of a row, as it carries unfinished input from one to the
        // next.
        ServerSentEvents parser;
        QList<QByteArray> seen;
        for (const QByteArray& bytes : feeds)
            seen += parser.feed(bytes);
        seen += parser.finish();
        QCOMPARE(seen, events);
    }

    void requestBodyCarriesOnlyGivenMembers()
    {
        LiteLLMService::Options options;
        // Set without any functions, so it must not show up in the first body; the second adds
        // functions, and then it does.
        options.functionCall = QJsonObject{{QStringLiteral("name"), QStringLiteral("f")}};
        const QJsonObject plain =
            QJsonDocument::fromJson(LiteLLMService::requestBody({}, QStringLiteral("m"), 0.7, true, options))
                .object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
        // order of writing.
        QCOMPARE(plain.keys(), (QStringList{QStringLiteral("messages"), QStringLiteral("model"),
                                            QStringLiteral("stream"), QStringLiteral("temperature")}));

        options.maxTokens = 5;
        options.functions = QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("f")}}};
        // A format that is given but empty must still be written as an object: being set decides,
        // not having content.
        options.responseFormat = QMap<QString, QString>();
        const QJsonObject full =
            QJsonDocument::fromJson(LiteLLMService::requestBody({}, QStringLiteral("m"), 0.2, false, options))
                .object();
        QCOMPARE(full.value(QLatin1String("max_tokens")).toInt(), 5);
        QVERIFY(full.value(QLatin1String("function_call")).isObject());
        QVERIFY(full.value(QLatin1String("response_format")).isObject());
        // Tools were not given in either case, so the member must be absent rather than empty or
        // null.
        QVERIFY(!full.contains(QLatin1String("tools")));
    }
};

QTEST_GUILESS_MAIN(LlmParsingTest)
#include "tst_llm_parsing.moc"
