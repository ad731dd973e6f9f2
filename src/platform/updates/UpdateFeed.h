#pragma once

#include "Error.h"
#include "updates/UpdateItem.h"

#include <QByteArray>
#include <QList>

// The update feed: an RSS 2.0 document whose items describe releases. Talvo's own elements live in the
// namespace "https://talvo.com/xmlns/updates":
//
//   <item>
//     <title>Talvo 1.4</title>
//     <description>What changed, as plain text</description>          (optional)
//     <talvo:version>1.4.0</talvo:version>
//     <talvo:shortVersionString>1.4</talvo:shortVersionString>
//     <talvo:channel>release</talvo:channel>                      (optional)
//     <enclosure url="https://..." length="123" type="..." talvo:edSignature="base64"/>
//   </item>
class UpdateFeed
{
public:
    static inline const QString kNamespace = QStringLiteral("https://talvo.com/xmlns/updates");

    static Result<QList<UpdateItem>> parse(const QByteArray& document);
    // Orders dotted versions numerically part by part ("1.10" > "1.9", "1.4" == "1.4.0"); parts that are
    // not numbers compare as text.
    static int compareVersions(const QString& a, const QString& b);
};
