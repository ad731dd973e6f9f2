#pragma once

#include <HttpFake.h>
#include <TestServices.h>

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

// Fields of web pages in Chromium, each page in an app window of its own. The pages come from a loopback
// server and post to it when their field has the keyboard focus and what the field holds after every
// change, so reading them back needs nothing from the browser. The browser starts with the first page;
// later pages are handed to it by a second invocation, which opens them as new windows and quits.
class BrowserTarget
{
public:
    // `exposePages`: the pages' elements are put on the accessibility bus. Chromium does not do it merely
    // because the bus is switched on: it shows its own window there, but not the page in it.
    explicit BrowserTarget(const QString& profileDir, bool exposePages)
        : m_arguments({QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + profileDir,
                       QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                       QStringLiteral("--password-store=basic")})
    {
        if (exposePages)
            m_arguments << QStringLiteral("--force-renderer-accessibility");
        m_server.route("GET", QStringLiteral("/*"), [](const HttpFake::Request& request) {
            auto page = HttpFake::Response::text(pageWith(request.path.mid(1).toUtf8()));
            page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            return page;
        });
        m_server.route("POST", QStringLiteral("/*"), HttpFake::Response::text({}));
    }

    ~BrowserTarget()
    {
        for (const auto& handOver : m_handOvers) {
            if (!handOver->waitForFinished(5000))
                handOver->kill();
        }
        m_browser.terminate();
        if (!m_browser.waitForFinished(10000))
            m_browser.kill();
        m_browser.waitForFinished(1000);
    }

    // Opens the page whose field is `field` ("input", "textarea" or "password") and waits until that field
    // has the keyboard focus and keys pressed reach it.
    bool open(const QString& field)
    {
        if (m_server.port() == 0 && !m_server.start())
            return false;
        QProcess* process = &m_browser;
        if (m_browser.state() != QProcess::NotRunning) {
            m_handOvers.push_back(std::make_unique<QProcess>());
            process = m_handOvers.back().get();
        }
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral("chromium"),
                       QStringList(m_arguments)
                           << QStringLiteral("--app=") + m_server.url(QLatin1Char('/') + field).toString());
        if (!process->waitForStarted(5000))
            return false;
        const auto reported = [this, field](const char* what) {
            return !m_server.requests(QLatin1Char('/') + field + QLatin1Char('/') + QLatin1String(what))
                        .isEmpty();
        };
        QElapsedTimer clock;
        clock.start();
        // A cold start under load takes several seconds.
        while (!reported("focused") && clock.elapsed() < 60000 && m_browser.state() == QProcess::Running)
            QTest::qWait(20);
        // Just started, the window can say it has the focus a moment before keys reach the page. Shift
        // changes no field.
        while (reported("focused") && !reported("key") && clock.elapsed() < 60000) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift")});
            QTest::qWait(100);
        }
        return reported("key");
    }

    // What the field of that page holds, by its latest report.
    QString text(const QString& field) const
    {
        int latest = 0;
        QString text;
        for (const HttpFake::Request& report :
             m_server.requests(QLatin1Char('/') + field + QStringLiteral("/value"))) {
            const int number = report.query.queryItemValue(QStringLiteral("n")).toInt();
            if (number > latest) {
                latest = number;
                text = QString::fromUtf8(report.body);
            }
        }
        return text;
    }

    qint64 pid() const { return m_browser.processId(); }

private:
    static QByteArray pageWith(const QByteArray& field)
    {
        const QByteArray element = field == "textarea" ? "<textarea id=field aria-label=Notes></textarea>"
                                   : field == "password"
                                       ? "<input id=field type=password aria-label=Password>"
                                       : "<input id=field aria-label=Name>";
        // The reports are numbered: two of them can arrive in either order.
        return "<!doctype html><meta charset=utf-8><title>Field</title>" + element + R"(
<script>
const field = document.getElementById('field');
let sent = 0;
const report = (what, body) =>
    fetch(location.pathname + '/' + what + '?n=' + ++sent, {method: 'POST', body});
field.addEventListener('input', () => report('value', field.value));
field.addEventListener('keydown', () => report('key', ''));
const focused = () => {
    if (document.hasFocus() && document.activeElement === field)
        report('focused', '');
};
addEventListener('focus', focused);
field.focus();
focused();
</script>)";
    }

    QStringList m_arguments;
    HttpFake m_server;
    QProcess m_browser;
    // The invocations that handed a page to the running browser; each quits once it has.
    std::vector<std::unique_ptr<QProcess>> m_handOvers;
};
