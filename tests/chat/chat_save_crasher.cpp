// Saves a chat file and dies between writing the new content and putting it in place, as a crash or a kill
// would. Usage: chat-save-crasher <data folder> <chat id>
#include "chat/ChatData.h"
#include "chat/ChatStorage.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    AppPaths::setRoots({args.at(1), args.at(1), args.at(1)});
    ChatData data;
    data.id = args.at(2);
    data.name = QStringLiteral("after the crash");
    data.modelName = QStringLiteral("m");
    data.createdAt = QDateTime::currentDateTimeUtc();
    ChatStorage::setBeforeCommitHook([](const QString&) { std::_Exit(9); });
    const auto written = ChatStorage::writeChatFile(data);
    return written ? 0 : 1;
}
