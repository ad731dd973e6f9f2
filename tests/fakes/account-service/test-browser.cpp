// A stand-in for the user's web browser (set BROWSER to it): fetches the page it is given, follows its web
// redirects and hands the first address of another scheme to xdg-open, as a browser hands a link of a
// registered scheme to its handler. Exit code: xdg-open's, or 3 when the page led nowhere else.
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: test-browser <url>\n");
        return 2;
    }
    QNetworkAccessManager network;
    QUrl url(args[1]);
    for (int hop = 0; hop < 10; ++hop) {
        if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
            std::fprintf(stderr, "test-browser: handing a %s: address to xdg-open\n",
                         qPrintable(url.scheme()));
            return QProcess::execute(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(10000);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        reply->deleteLater();
        std::fprintf(stderr, "test-browser: GET %s -> %d\n",
                     qPrintable(url.adjusted(QUrl::RemoveQuery).toString()), status);
        if (status < 300 || status > 399 || location.isEmpty())
            return 3;
        url = url.resolved(QUrl::fromEncoded(location));
    }
    return 3;
}
